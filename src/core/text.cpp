// Bounded text helpers.
#include "core/text.h"

#include <cctype>
#include <cstring>

// FieldLen: length of a fixed field up to its first NUL, never above n.
size_t FieldLen(const char *src, size_t n) {
    if (src == nullptr) return 0;
    const void *nul = std::memchr(src, '\0', n);
    return nul ? static_cast<size_t>(static_cast<const char *>(nul) - src) : n;
}

// CopyField: copies at most n bytes of src into dst (dstSize > 0), stopping
// at a NUL or at the first byte that is one of stopChars (may be null);
// the copy is cut to dstSize-1 and always terminated.
void CopyField(char *dst, size_t dstSize, const char *src, size_t n, const char *stopChars) {
    if (dst == nullptr || dstSize == 0) return;
    size_t i = 0;
    if (src != nullptr && stopChars == nullptr) {
        // Nothing but a NUL ends the copy: one search and one block copy.
        i = FieldLen(src, n < dstSize - 1 ? n : dstSize - 1);
        std::memcpy(dst, src, i);
    } else if (src != nullptr) {
        // The bytes that end the copy, as a table: one look per byte.
        bool stops[256] = {};
        stops[0] = true;
        for (const unsigned char *s = reinterpret_cast<const unsigned char *>(stopChars); *s; ++s) stops[*s] = true;
        const size_t max = n < dstSize - 1 ? n : dstSize - 1;
        while (i < max && !stops[static_cast<unsigned char>(src[i])]) ++i;
        std::memcpy(dst, src, i);
    }
    dst[i] = '\0';
}

// CopyText: bounded copy of a terminated text; returns 1 when it fitted,
// 0 when it was cut.
int CopyText(char *dst, size_t dstSize, const char *src) {
    if (dst == nullptr || dstSize == 0) return 0;
    if (src == nullptr) src = "";
    size_t len = std::strlen(src);
    if (len < dstSize) {
        std::memcpy(dst, src, len + 1);
        return 1;
    }
    std::memcpy(dst, src, dstSize - 1);
    dst[dstSize - 1] = '\0';
    return 0;
}

// AppendText: appends src to the terminated text in dst when the whole of
// it fits; returns 1, or 0 and leaves dst unchanged when it does not.
int AppendText(char *dst, size_t dstSize, const char *src) {
    if (dst == nullptr || dstSize == 0) return 0;
    if (src == nullptr) return 1;
    size_t have = FieldLen(dst, dstSize);
    if (have >= dstSize) return 0;  // not terminated: refuse to touch it
    size_t add = std::strlen(src);
    if (have + add >= dstSize) return 0;
    std::memcpy(dst + have, src, add + 1);
    return 1;
}

// rlnts: n less the blanks that end the first n characters; 0 for a null
// text or a negative n. Only blanks count, not other white space.
int rlnts(int length, const char *text) {
    if (text == nullptr || length <= 0) return 0;
    while (length > 0 && text[length - 1] == ' ') --length;
    return length;
}

// Strip: removes trailing white space in place and returns a pointer to
// the first character that is not white space; null gives null.
char *Strip(char *text) {
    if (text == nullptr) return nullptr;
    size_t n = 0;
    while (text[n]) ++n;
    while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    return text;
}

// i_strupr: upper-cases text in place; returns it.
char *i_strupr(char *text) {
    if (text == nullptr) return nullptr;
    for (char *p = text; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return text;
}

size_t JoinText(char *dst, size_t dstSize, std::initializer_list<const char *> texts) {
    if (dst == nullptr || dstSize == 0) return 0;
    size_t at = 0;
    for (const char *t : texts) {
        if (t == nullptr) continue;
        const size_t len = std::strlen(t);
        const size_t take = len < dstSize - 1 - at ? len : dstSize - 1 - at;
        std::memcpy(dst + at, t, take);
        at += take;
    }
    dst[at] = '\0';
    return at;
}

size_t AppendDecimal(char *dst, size_t at, size_t dstSize, long value, int width, char fill) {
    if (dst == nullptr || dstSize == 0 || at >= dstSize) return at;
    // The digits from the last, into a buffer that holds any long.
    char digits[24];
    size_t n = 0;
    const bool negative = value < 0;
    unsigned long v = negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    const size_t used = n + (negative ? 1 : 0);
    size_t pad = width > 0 && static_cast<size_t>(width) > used ? static_cast<size_t>(width) - used : 0;
    auto put = [&](char c) {
        if (at + 1 < dstSize) dst[at++] = c;
    };
    // As printf: blanks go before the sign, zeros after it.
    if (fill != '0')
        for (; pad > 0; --pad) put(' ');
    if (negative) put('-');
    for (; pad > 0; --pad) put('0');
    while (n > 0) put(digits[--n]);
    dst[at] = '\0';
    return at;
}

// ListWalk::Next: the item from the walk's position to the next separator
// or the end of the list; the position moves past that separator.
bool ListWalk::Next(ListItem *item) {
    if (done_) return false;
    const char *stop = at_;
    while (stop < end_ && *stop != sep1_ && *stop != sep2_) ++stop;
    item->text = at_;
    item->length = static_cast<size_t>(stop - at_);
    item->last = stop == end_;
    if (item->last) done_ = true;
    else at_ = stop + 1;
    return true;
}
