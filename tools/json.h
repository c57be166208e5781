// JSON output of the administrator tools: every string they write is valid
// JSON (RFC 8259) whatever bytes it came from. Valid UTF-8 is kept as it
// is; quotes, backslashes and control characters are escaped; each byte
// that is not part of a valid UTF-8 sequence is written as U+FFFD, and the
// field then gets a sibling "<name>_hex" with the exact bytes in hex, so
// nothing is lost and nothing breaks a reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace json {

// Utf8Length: the length of the valid UTF-8 sequence at the start of
// bytes (1 to 4), or 0 when its first byte does not begin one (a
// continuation byte, an overlong form, a surrogate, a code point over
// U+10FFFF, or a sequence cut short).
size_t Utf8Length(std::string_view bytes);

// IsValidUtf8: whether every byte of bytes belongs to a valid sequence.
bool IsValidUtf8(std::string_view bytes);

// AppendString: bytes as one JSON string, quotes included.
void AppendString(std::string &out, std::string_view bytes);

// AppendHex: bytes as lower-case hex digits, two a byte, no quotes.
void AppendHex(std::string &out, std::string_view bytes);

// AppendField: "name":"value", and ,"name_hex":"..." when the value is
// not valid UTF-8. The name is ours and written as it is.
void AppendField(std::string &out, const char *name, std::string_view bytes);

// EscapeText: bytes for a terminal or a text file: printable ASCII and
// valid UTF-8 beyond control characters kept; control characters, DEL,
// C1 characters and invalid bytes as \xNN (each byte of them).
std::string EscapeText(std::string_view bytes);

}  // namespace json
