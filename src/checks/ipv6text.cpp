// IPv6 address texts: reading one as the agent may write it, and writing
// one in the single form of RFC 5952, so that two texts of the same
// address compare equal.
#include <cstdio>
#include <cstring>

#include "checks/checks.h"

namespace {

// The longest text of an address: eight groups of four hex digits with a
// dotted IPv4 tail in place of the last two.
constexpr size_t kMaxText = 45;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A dotted IPv4 address that makes up the whole of text: four numbers up
// to 255 without leading zeros, into out (4 bytes).
bool ParseDotted(const char *text, unsigned char *out) {
    const char *p = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *p++ != '.') return false;
        if (!IsDigit(*p)) return false;
        if (*p == '0' && IsDigit(p[1])) return false;
        int value = 0;
        for (int d = 0; d < 3 && IsDigit(*p); ++d) value = value * 10 + (*p++ - '0');
        if (IsDigit(*p) || value > 255) return false;
        out[i] = static_cast<unsigned char>(value);
    }
    return *p == '\0';
}

}  // namespace

bool ParseIPv6(const char *text, unsigned char *bytes) {
    if (text == nullptr || std::strlen(text) > kMaxText) return false;
    unsigned groups[8] = {};
    int n = 0;     // groups read
    int gap = -1;  // groups before the "::", -1 without one
    const char *p = text;
    if (*p == ':') {
        if (p[1] != ':') return false;
        gap = 0;
        p += 2;
    }
    while (*p != '\0') {
        const char *start = p;
        unsigned value = 0;
        int digits = 0;
        for (int h; digits < 5 && (h = HexValue(*p)) >= 0; ++p, ++digits) value = value * 16 + static_cast<unsigned>(h);
        if (*p == '.') {
            // The dotted tail: the last 32 bits, and the end of the text.
            unsigned char v4[4];
            if (n > 6 || !ParseDotted(start, v4)) return false;
            groups[n++] = (v4[0] << 8) | v4[1];
            groups[n++] = (v4[2] << 8) | v4[3];
            break;
        }
        if (digits == 0 || digits > 4 || n == 8) return false;
        groups[n++] = value;
        if (*p == '\0') break;
        if (*p != ':') return false;
        ++p;
        if (*p == ':') {
            if (gap >= 0) return false;
            gap = n;
            ++p;
        } else if (*p == '\0') {
            return false;  // a lone ':' at the end
        }
    }
    if (gap < 0 ? n != 8 : n > 7) return false;
    // The groups after the "::" move to the end; the gap between is zero.
    unsigned full[8] = {};
    const int tail = gap < 0 ? 0 : n - gap;
    for (int i = 0; i < n - tail; ++i) full[i] = groups[i];
    for (int i = 0; i < tail; ++i) full[8 - tail + i] = groups[n - tail + i];
    for (int i = 0; i < 8; ++i) {
        bytes[2 * i] = static_cast<unsigned char>(full[i] >> 8);
        bytes[2 * i + 1] = static_cast<unsigned char>(full[i] & 0xff);
    }
    return true;
}

void FormatIPv6(const unsigned char *bytes, char *out, size_t outSize) {
    if (outSize == 0) return;
    out[0] = '\0';
    if (outSize < kIPv6TextSize) return;
    unsigned g[8];
    for (int i = 0; i < 8; ++i) g[i] = (static_cast<unsigned>(bytes[2 * i]) << 8) | bytes[2 * i + 1];
    // IPv4-mapped: the IPv4 address in its own notation.
    const bool mapped = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xffff;
    const int hexGroups = mapped ? 6 : 8;
    // The longest run of zero groups, the first of equal ones; one group
    // alone is never shortened.
    int best = -1, bestLen = 0;
    for (int i = 0; i < hexGroups;) {
        if (g[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < hexGroups && g[j] == 0) ++j;
        if (j - i > bestLen) {
            best = i;
            bestLen = j - i;
        }
        i = j;
    }
    if (bestLen < 2) best = -1;
    size_t at = 0;
    for (int i = 0; i < hexGroups; ++i) {
        if (i == best) {
            at += static_cast<size_t>(std::snprintf(out + at, outSize - at, "::"));
            i += bestLen - 1;
            continue;
        }
        const bool afterGap = best >= 0 && i == best + bestLen;
        at += static_cast<size_t>(std::snprintf(out + at, outSize - at, "%s%x", i == 0 || afterGap ? "" : ":", g[i]));
    }
    if (mapped)
        std::snprintf(out + at, outSize - at, "%s%u.%u.%u.%u", best >= 0 && best + bestLen == 6 ? "" : ":", bytes[12],
                      bytes[13], bytes[14], bytes[15]);
}

bool CanonicalIPv6(const char *conName, char *out, size_t outSize) {
    if (outSize > 0) out[0] = '\0';
    unsigned char bytes[16];
    if (!ParseIPv6(conName, bytes)) return false;
    FormatIPv6(bytes, out, outSize);
    return out[0] != '\0';
}
