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

// One item of a separated list: its first byte, its length, and whether it
// is the last (no separator ends it).
struct ListItem {
    const char *text;
    size_t length;
    bool last;
};

// The walk over a list every list of the parameter language goes through:
// the length bytes at list (never read past them) cut at each separator
// (one character, or either of two: ",;"), the items given in order, empty
// ones too. A list that ends in a separator ends in an empty last item; an
// empty list is one empty last item. Callers decide what an empty item
// means.
class ListWalk {
public:
    ListWalk(const char *list, size_t length, const char *separators)
        : at_(list),
          end_(list ? list + length : list),
          sep1_(separators[0]),
          sep2_(separators[0] != '\0' && separators[1] != '\0' ? separators[1] : separators[0]),
          done_(list == nullptr) {}

    // The next item into *item; false once the last one has been given.
    bool Next(ListItem *item);

private:
    const char *at_;
    const char *end_;
    char sep1_;
    char sep2_;
    bool done_;
};
