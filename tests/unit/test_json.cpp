// JSON strings of the tools stay valid whatever bytes they came from.
#include <gtest/gtest.h>

#include <string>

#include "json.h"

namespace {

// Checks how raw bytes are made fit for output: AppendField writes a named JSON field, EscapeText
// a readable text. Each case pairs input bytes with the exact output expected.
struct JsonCase {
    const char *what;
    std::string bytes;
    const char *json;     // the field as written
};

TEST(Json, FieldIsValidWhateverTheBytes) {
    const JsonCase cases[] = {
        {"plain", "APP1.SVRCONN", R"("n":"APP1.SVRCONN")"},
        {"quote and backslash", "a\"b\\c", R"("n":"a\"b\\c")"},
        {"control characters", std::string("a\x01\n\t\x1f\x7f", 6), R"("n":"a\u0001\n\t\u001f\u007f")"},
        {"NUL", std::string("a\0b", 3), R"("n":"a\u0000b")"},
        {"two-byte UTF-8 kept", "K\xc3\xb8" "benhavn", "\"n\":\"K\xc3\xb8" "benhavn\""},
        {"four-byte UTF-8 kept", "\xf0\x9f\x94\x92", "\"n\":\"\xf0\x9f\x94\x92\""},
        {"lone continuation byte", "a\x80z", R"("n":"a\ufffdz","n_hex":"61807a")"},
        {"Latin-1 byte", "\xe9t\xe9", R"("n":"\ufffdt\ufffd","n_hex":"e974e9")"},
        {"overlong slash", "\xc0\xaf", R"("n":"\ufffd\ufffd","n_hex":"c0af")"},
        {"surrogate", "\xed\xa0\x80", R"("n":"\ufffd\ufffd\ufffd","n_hex":"eda080")"},
        {"sequence cut short", "ab\xe2\x82", R"("n":"ab\ufffd\ufffd","n_hex":"6162e282")"},
        {"beyond U+10FFFF", "\xf5\x80\x80\x80", R"("n":"\ufffd\ufffd\ufffd\ufffd","n_hex":"f5808080")"},
    };
    for (const JsonCase &c : cases) {
        std::string out;
        json::AppendField(out, "n", c.bytes);
        EXPECT_EQ(out, c.json) << c.what;
    }
}

TEST(Json, TextViewEscapesControlAndC1) {
    EXPECT_EQ(json::EscapeText("APP1"), "APP1");
    EXPECT_EQ(json::EscapeText(std::string("a\x1b[2Jb", 6)), "a\\x1b[2Jb");
    // c2 9b is valid UTF-8, but for a control character, so both bytes are escaped.
    EXPECT_EQ(json::EscapeText("c1\xc2\x9b" "x"), "c1\\xc2\\x9bx");
    EXPECT_EQ(json::EscapeText("\xc3\xb8 \xff"), "\xc3\xb8 \\xff");
    // Doubling the backslash keeps a literal \x41 distinct from an escaped byte.
    EXPECT_EQ(json::EscapeText("a\\x41"), "a\\\\x41");
}

}  // namespace
