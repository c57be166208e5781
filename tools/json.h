// JSON output of the administrator tools, into a std::string, through the
// exit's own JSON writer (core/json.h): every string they write is valid
// JSON (RFC 8259) whatever bytes it came from, and the tools write exactly
// what the exit writes into its audit records.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.h"

namespace json {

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
