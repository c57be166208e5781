// Bounded text helpers. Every copy into a fixed buffer of the exit goes
// through one of these, so no field of a record, however filled, can run
// past its destination.
#pragma once

#include <cstddef>

// Copies at most n bytes of a fixed field into dst (size dstSize), stopping
// at the first NUL or at any byte of stopChars; always terminates.
void CopyField(char *dst, size_t dstSize, const char *src, size_t n, const char *stopChars);
// Bounded copy of a terminated string; returns 0 when it had to cut.
int CopyText(char *dst, size_t dstSize, const char *src);
// Bounded append; returns 0 when it had to cut (dst is then left unchanged).
int AppendText(char *dst, size_t dstSize, const char *src);
// Length of a fixed field up to its first NUL, at most n.
size_t FieldLen(const char *src, size_t n);
// The first length characters of a blank-padded field without its trailing
// blanks; 0 for a null text or a negative length.
int rlnts(int length, const char *text);
// Trims white space at both ends, in place; returns the first kept byte.
char *Strip(char *text);
// Upper-cases an ASCII text in place; returns it.
char *i_strupr(char *text);
