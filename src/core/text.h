// Bounded text helpers. Every copy into a fixed buffer of the exit goes
// through one of these, so no field of a record, however filled, can run
// past its destination.
#pragma once

#include <cstddef>
#include <initializer_list>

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
// The texts one after another into dst (dstSize > 0), cut at dstSize - 1
// and always terminated, as snprintf with "%s%s..." leaves them, without
// its cost on the hot path; a null text counts as empty. Returns the
// length written.
size_t JoinText(char *dst, size_t dstSize, std::initializer_list<const char *> texts);
// Appends value in decimal at dst + at (dst holds dstSize bytes), right
// aligned in at least width characters filled with fill ('0' or ' '), as
// "%0*ld" or "%*ld" would, cut at dstSize - 1 and terminated. Returns the
// new length.
size_t AppendDecimal(char *dst, size_t at, size_t dstSize, long value, int width, char fill);
