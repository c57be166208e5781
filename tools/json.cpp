/*
 * Appends JSON by letting a Writer fill the end of a std::string: the string first grows by the
 * worst-case size of the output and is then cut back to what was written. EscapeText goes another
 * way, walking its input one UTF-8 character at a time and copying or escaping each.
 */
#include "json.h"

#include <cstring>

namespace json {

namespace {

const char kHexDigits[] = "0123456789abcdef";

unsigned char Byte(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

void AppendEscapedByte(std::string &out, unsigned char c) {
    out += "\\x";
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0xF];
}

// Grows out by the most that bound characters can take, lets the writer
// fill that room, and keeps what it wrote.
template <class Fill>
void AppendWritten(std::string &out, size_t bound, Fill fill) {
    // Kept as an offset, since the resize below may move the string's buffer.
    const size_t at = out.size();
    out.resize(at + bound + 1);
    Writer w(&out[at], bound + 1);
    fill(w);
    out.resize(at + w.size());
}

}  // namespace

void AppendString(std::string &out, std::string_view bytes) {
    AppendWritten(out, StringBound(bytes.size()), [&](Writer &w) { w.String(bytes); });
}

void AppendHex(std::string &out, std::string_view bytes) {
    AppendWritten(out, 2 * bytes.size(), [&](Writer &w) { w.Hex(bytes); });
}

void AppendField(std::string &out, const char *name, std::string_view bytes) {
    AppendWritten(out, FieldBound(std::strlen(name), bytes.size()), [&](Writer &w) { w.Field(name, bytes); });
}

std::string EscapeText(std::string_view bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = Utf8Length(bytes.substr(i));
        const unsigned char c = Byte(bytes, i);
        // C1 controls are U+0080..U+009F, encoded as C2 80..C2 9F.
        const bool c1 = n == 2 && c == 0xC2 && Byte(bytes, i + 1) < 0xA0;
        // A backslash is doubled so that a literal \x41 in the input cannot be taken for an
        // escaped byte in the output.
        if (n == 0 || c1 || (n == 1 && (c < 0x20 || c == 0x7F)) || c == '\\') {
            // An invalid byte is escaped alone, so decoding starts afresh at the very next byte.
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
