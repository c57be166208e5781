// IPv6 address texts: any text either does not parse or comes to the one
// form, which reads back to the same bytes and is its own form.
#include <cstdint>
#include <cstring>
#include <string>

#include "checks/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    unsigned char bytes[16];
    if (!ParseIPv6(text.c_str(), bytes)) return 0;
    char form[kIPv6TextSize];
    FormatIPv6(bytes, form, sizeof form);
    if (std::strlen(form) == 0 || std::strlen(form) >= sizeof form) __builtin_trap();
    unsigned char back[16];
    if (!ParseIPv6(form, back) || std::memcmp(back, bytes, 16) != 0) __builtin_trap();
    char again[kIPv6TextSize];
    if (!CanonicalIPv6(form, again, sizeof again) || std::strcmp(again, form) != 0) __builtin_trap();
    return 0;
}
