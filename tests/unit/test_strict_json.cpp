// The strict JSON check that the tests of the tools' --json answers lean on:
// it takes every valid document and refuses each kind of fault a tool could
// write, so that a passing tool test means a machine can read the answer.
#include <gtest/gtest.h>

#include <string>

#include "strict_json.h"

namespace {

TEST(StrictJson, TakesValidDocumentsAndRefusesEachFault) {
    const struct {
        const char *what;
        std::string doc;
        bool valid;
    } cases[] = {
        {"object, array, words and blanks", " {\"a\":[true,false,null,{}],\"b\":\"\"}\n", true},
        {"numbers of the grammar", "[0,-0,12,1.5,-2e10,3E+2,4e-2]", true},
        {"UTF-8 of two to four bytes", "\"\xc3\xb8\xe2\x82\xac\xf0\x9f\x94\x92\"", true},
        {"escapes and a surrogate pair", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\"", true},
        {"a Latin-1 byte (the old tsrn-table answer)", "{\"channel\":\"A\xe9\"}", false},
        {"a lone continuation byte", "\"a\x80\"", false},
        {"an overlong form", "\"\xc0\xaf\"", false},
        {"an overlong form of three bytes", "\"\xe0\x80\xaf\"", false},
        {"a surrogate in UTF-8", "\"\xed\xa0\x80\"", false},
        {"beyond U+10FFFF", "\"\xf4\x90\x80\x80\"", false},
        {"a sequence cut short", "\"\xe2\x82\"", false},
        {"a raw control character", "\"a\x1b[2J\"", false},
        {"a raw tab", "\"a\tb\"", false},
        {"an unknown escape", "\"\\x41\"", false},
        {"a short \\u escape", "\"\\u12\"", false},
        {"a lone high surrogate escape", "\"\\ud800\"", false},
        {"a lone low surrogate escape", "\"\\udc00\"", false},
        {"a leading zero", "[01]", false},
        {"a minus alone", "[-]", false},
        {"a fraction without digits", "[1.]", false},
        {"a trailing comma", "{\"a\":1,}", false},
        {"a name that is no string", "{a:1}", false},
        {"an unterminated string", "\"abc", false},
        {"text after the document", "{}{}", false},
        {"nothing", "", false},
        {"nesting past 64 levels", std::string(70, '[') + std::string(70, ']'), false},
    };
    for (const auto &c : cases) {
        std::string why;
        EXPECT_EQ(strict_json::Valid(c.doc, &why), c.valid) << c.what << ": " << why;
    }
}

}  // namespace
