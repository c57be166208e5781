/*
 * Appends JSON pieces to a caller's buffer and sorts their bytes into valid UTF-8 and stray bytes
 * on the way. Utf8Length makes that decision for validating, measuring and writing alike. Each
 * piece asks Room for its whole length first and then writes without further checks, leaving the
 * terminator at len_. Nothing resets full_, so a caller can compose a whole record and test full()
 * once at the end.
 */
#include "core/json.h"

namespace json {

namespace {

const char kHexDigits[] = "0123456789abcdef";

unsigned char Byte(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point of the valid sequence of n bytes at the start of s.
unsigned long CodePoint(std::string_view s, size_t n) {
    if (n == 1) return Byte(s, 0);
    // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. E2 82 AC gives 2, then 0x82, then 0x20AC.
    unsigned long cp = Byte(s, 0) & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (Byte(s, i) & 0x3F);
    return cp;
}

// The bytes of s from i on.
std::string_view From(std::string_view s, size_t i) { return std::string_view(s.data() + i, s.size() - i); }

size_t EscapedLength(std::string_view bytes);

}  // namespace

size_t Utf8Length(std::string_view bytes) {
    if (bytes.empty()) return 0;
    const unsigned char c = Byte(bytes, 0);
    size_t n;
    unsigned long min;
    if (c < 0x80) return 1;
    // C0 and C1 could only begin overlong forms, and bytes above F4 only code points past
    // U+10FFFF.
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
    // Must come before the loop, which reads n bytes.
    if (bytes.size() < n) return 0;
    for (size_t i = 1; i < n; ++i)
        if (!Continuation(Byte(bytes, i))) return 0;
    const unsigned long cp = CodePoint(bytes, n);
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below min, ED A0 80 to
    // the surrogate D800, and F4 90 80 80 to 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

bool IsValidUtf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = Utf8Length(From(bytes, i));
        if (n == 0) return false;
        i += n;
    }
    return true;
}

namespace {

// The characters Writer::String writes for bytes, quotes included.
size_t EscapedLength(std::string_view bytes) {
    size_t need = 2;
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = Utf8Length(From(bytes, i));
        const unsigned char c = Byte(bytes, i);
        if (n == 0) {
            need += 6;
            // Only one byte is skipped, as the next may begin a valid sequence. E2 82 41 measures
            // 2 + 6 + 6 + 1 = 15.
            ++i;
            continue;
        }
        if (n > 1) need += n;
        else if (c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t') need += 2;
        else if (c < 0x20 || c == 0x7F) need += 6;
        else need += 1;
        i += n;
    }
    return need;
}

}  // namespace

Writer::Writer(char *buf, size_t cap) : buf_(buf), cap_(cap) {
    if (buf_ == nullptr || cap_ == 0) {
        // Starting full keeps every later piece away from a buffer that cannot hold even a
        // terminator.
        full_ = true;
        cap_ = 0;
    } else {
        buf_[0] = '\0';
    }
}

// Room: whether n more characters and the terminator fit; marks the writer
// full when not.
bool Writer::Room(size_t n) {
    // len_ stays below cap_ while the writer is not full, so the subtraction cannot wrap. With
    // cap_ 8 and len_ 5, two characters fit and three do not.
    if (full_ || n >= cap_ - len_) {
        full_ = true;
        return false;
    }
    return true;
}

void Writer::Raw(std::string_view text) {
    if (!Room(text.size())) return;
    for (size_t i = 0; i < text.size(); ++i) buf_[len_++] = text[i];
    buf_[len_] = '\0';
}

void Writer::Number(long long value) {
    char digits[24];
    size_t n = 0;
    // Negating as unsigned keeps the lowest long long defined, whose magnitude has no positive
    // signed counterpart.
    unsigned long long v = value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0) digits[n++] = '-';
    if (!Room(n)) return;
    while (n > 0) buf_[len_++] = digits[--n];
    buf_[len_] = '\0';
}

void Writer::String(std::string_view bytes) {
    // Written whole or not at all: the bound is measured first, the exact
    // length only when the bound does not fit.
    const size_t bound = StringBound(bytes.size());
    // A full writer passes the bound so that Room refuses without a scan. Ten plain letters have a
    // bound of 62 but need 12, so with 20 bytes left the exact count lets them in.
    if (!Room(full_ || bound < cap_ - len_ ? bound : EscapedLength(bytes))) return;
    buf_[len_++] = '"';
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = Utf8Length(From(bytes, i));
        const unsigned char c = Byte(bytes, i);
        if (n == 0) {
            for (const char *e = "\\ufffd"; *e; ++e) buf_[len_++] = *e;
            ++i;
            continue;
        }
        if (n > 1) {
            for (size_t k = 0; k < n; ++k) buf_[len_++] = bytes[i + k];
        } else if (c == '"' || c == '\\') {
            buf_[len_++] = '\\';
            buf_[len_++] = static_cast<char>(c);
        } else if (c == '\n' || c == '\r' || c == '\t') {
            buf_[len_++] = '\\';
            buf_[len_++] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
        } else if (c < 0x20 || c == 0x7F) {
            for (const char *e = "\\u00"; *e; ++e) buf_[len_++] = *e;
            buf_[len_++] = kHexDigits[c >> 4];
            buf_[len_++] = kHexDigits[c & 0xF];
        } else {
            buf_[len_++] = static_cast<char>(c);
        }
        i += n;
    }
    buf_[len_++] = '"';
    buf_[len_] = '\0';
}

void Writer::Hex(std::string_view bytes) {
    if (!Room(2 * bytes.size())) return;
    for (size_t i = 0; i < bytes.size(); ++i) {
        buf_[len_++] = kHexDigits[Byte(bytes, i) >> 4];
        buf_[len_++] = kHexDigits[Byte(bytes, i) & 0xF];
    }
    buf_[len_] = '\0';
}

void Writer::Field(const char *name, std::string_view bytes) {
    Raw("\"");
    Raw(name);
    Raw("\":");
    String(bytes);
    if (IsValidUtf8(bytes)) return;
    Raw(",\"");
    Raw(name);
    Raw("_hex\":\"");
    Hex(bytes);
    Raw("\"");
}

}  // namespace json
