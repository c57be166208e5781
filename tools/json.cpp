#include "json.h"

#include <cstdio>

namespace json {

namespace {

const char kHexDigits[] = "0123456789abcdef";

unsigned char Byte(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point of the valid sequence of n bytes at the start of s.
unsigned long CodePoint(std::string_view s, size_t n) {
    if (n == 1) return Byte(s, 0);
    unsigned long cp = Byte(s, 0) & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (Byte(s, i) & 0x3F);
    return cp;
}

void AppendEscapedByte(std::string &out, unsigned char c) {
    out += "\\x";
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0xF];
}

}  // namespace

size_t Utf8Length(std::string_view bytes) {
    if (bytes.empty()) return 0;
    const unsigned char c = Byte(bytes, 0);
    size_t n;
    unsigned long min;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (bytes.size() < n) return 0;
    for (size_t i = 1; i < n; ++i)
        if (!Continuation(Byte(bytes, i))) return 0;
    const unsigned long cp = CodePoint(bytes, n);
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

bool IsValidUtf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = Utf8Length(bytes.substr(i));
        if (n == 0) return false;
        i += n;
    }
    return true;
}

void AppendString(std::string &out, std::string_view bytes) {
    out += '"';
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = Utf8Length(bytes.substr(i));
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        const unsigned char c = Byte(bytes, i);
        if (n > 1) {
            out.append(bytes.data() + i, n);
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        } else {
            out += static_cast<char>(c);
        }
        i += n;
    }
    out += '"';
}

void AppendHex(std::string &out, std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        out += kHexDigits[Byte(bytes, i) >> 4];
        out += kHexDigits[Byte(bytes, i) & 0xF];
    }
}

void AppendField(std::string &out, const char *name, std::string_view bytes) {
    out += '"';
    out += name;
    out += "\":";
    AppendString(out, bytes);
    if (IsValidUtf8(bytes)) return;
    out += ",\"";
    out += name;
    out += "_hex\":\"";
    AppendHex(out, bytes);
    out += '"';
}

std::string EscapeText(std::string_view bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = Utf8Length(bytes.substr(i));
        const unsigned char c = Byte(bytes, i);
        // C1 controls are U+0080..U+009F, encoded as C2 80..C2 9F.
        const bool c1 = n == 2 && c == 0xC2 && Byte(bytes, i + 1) < 0xA0;
        if (n == 0 || c1 || (n == 1 && (c < 0x20 || c == 0x7F)) || c == '\\') {
            const size_t len = n == 0 ? 1 : n;
            for (size_t k = 0; k < len; ++k) {
                if (c == '\\') {
                    out += "\\\\";
                } else {
                    AppendEscapedByte(out, Byte(bytes, i + k));
                }
            }
            i += len;
            continue;
        }
        out.append(bytes.data() + i, n);
        i += n;
    }
    return out;
}

}  // namespace json
