// The text form of a SID, for the lines about the Windows named objects'
// owners: plain bytes to text, the same on every system, so it is tested
// everywhere.
#include <cstdio>

#include "locks/locks.h"

// Returns 1 with the whole text in out, or 0 with out empty (untouched when it is null or size is
// 0); a SID is never left cut short. The bytes 01 01 00 00 00 00 00 05 12 00 00 00 give
// "S-1-5-18".
int SidToText(const unsigned char *sid, size_t length, char *out, size_t size) {
    if (out == nullptr || size == 0) return 0;
    out[0] = '\0';
    if (sid == nullptr || length < 8 || sid[0] != 1) return 0;
    const size_t count = sid[1];
    // Checked before any sub-authority is read: 8 header bytes plus 4 for each; bytes beyond those
    // are ignored.
    if (count > 15 || length < 8 + 4 * count) return 0;
    const unsigned char *a = sid + 2;
    int n;
    // The authority is big-endian, unlike the sub-authorities; it is written in decimal when it
    // fits 32 bits, else as all six bytes in hex.
    if (a[0] == 0 && a[1] == 0) {
        const unsigned long authority = (static_cast<unsigned long>(a[2]) << 24) |
                                        (static_cast<unsigned long>(a[3]) << 16) |
                                        (static_cast<unsigned long>(a[4]) << 8) | a[5];
        n = std::snprintf(out, size, "S-%lu-%lu", 1UL, authority);
    } else {
        n = std::snprintf(out, size, "S-%lu-0x%02hx%02hx%02hx%02hx%02hx%02hx", 1UL, static_cast<unsigned short>(a[0]),
                          static_cast<unsigned short>(a[1]), static_cast<unsigned short>(a[2]),
                          static_cast<unsigned short>(a[3]), static_cast<unsigned short>(a[4]),
                          static_cast<unsigned short>(a[5]));
    }
    // snprintf returns the length the full text needs, so at reaching size means truncation or an
    // error; the loop then stops before size - at can wrap.
    size_t at = n > 0 ? static_cast<size_t>(n) : size;
    for (size_t i = 0; i < count && at < size; ++i) {
        const unsigned char *s = sid + 8 + 4 * i;
        const unsigned long sub = s[0] | (static_cast<unsigned long>(s[1]) << 8) |
                                  (static_cast<unsigned long>(s[2]) << 16) | (static_cast<unsigned long>(s[3]) << 24);
        n = std::snprintf(out + at, size - at, "-%lu", sub);
        at += n > 0 ? static_cast<size_t>(n) : size;
    }
    if (at >= size) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}
