// JSON strings that stay valid (RFC 8259) whatever bytes they came from,
// written into a buffer of the caller's with no allocation, so that the
// exit's audit records and the tools' output share one implementation.
// Valid UTF-8 is kept as it is; quotes, backslashes and control characters
// are escaped; each byte that is not part of a valid UTF-8 sequence is
// written as U+FFFD, and a field then gets a sibling "<name>_hex" with the
// exact bytes in hex, so nothing is lost and nothing breaks a reader.
#pragma once

#include <cstddef>
#include <string_view>

namespace json {

// Utf8Length: the length of the valid UTF-8 sequence at the start of
// bytes (1 to 4), or 0 when its first byte does not begin one (a
// continuation byte, an overlong form, a surrogate, a code point over
// U+10FFFF, or a sequence cut short).
size_t Utf8Length(std::string_view bytes);

// IsValidUtf8: whether every byte of bytes belongs to a valid sequence.
bool IsValidUtf8(std::string_view bytes);

// The most characters AppendString writes for n bytes (a byte is at most
// six: "\u0001", "\ufffd"; the two quotes), and AppendField for a name of
// nameLen characters and n bytes (with its "_hex" sibling).
constexpr size_t StringBound(size_t n) { return 6 * n + 2; }
constexpr size_t FieldBound(size_t nameLen, size_t n) { return 2 * nameLen + 13 + StringBound(n) + 2 * n; }

// Writer: appends to buf (cap bytes, always terminated) and never past it.
// A piece that does not fit whole is not written and marks the writer
// full, after which nothing more is written: the caller then drops what
// it was composing rather than hand on a cut document.
class Writer {
public:
    Writer(char *buf, size_t cap);
    // text as it is (ours: names, punctuation, numbers).
    void Raw(std::string_view text);
    // A decimal number.
    void Number(long long value);
    // bytes as one JSON string, quotes included.
    void String(std::string_view bytes);
    // bytes as lower-case hex digits, two a byte, no quotes.
    void Hex(std::string_view bytes);
    // "name":"value", and ,"name_hex":"..." when the value is not valid
    // UTF-8. The name is ours and written as it is.
    void Field(const char *name, std::string_view bytes);
    size_t size() const { return len_; }
    bool full() const { return full_; }

private:
    bool Room(size_t n);
    char *buf_;
    size_t cap_;
    size_t len_ = 0;
    bool full_ = false;
};

}  // namespace json
