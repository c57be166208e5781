// What tsrn-sim reads of a decision: the module's verdict text, every
// member it shows, the exact bytes of a "_hex" sibling, members of later
// versions passed over, and texts that are not a verdict refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decision.h"

using namespace tsrn_sim;

namespace {

// The sample names three rules: the top-level one, the list in "rules" and the one nested in
// "mca_user". Each must land in its own field. The unknown "later" member holds a nested array, so
// skipping it means skipping a whole value.
TEST(Decision, VerdictTextIsReadMemberByMember) {
    ModuleVerdict v;
    ASSERT_TRUE(ParseVerdict(
        "{\"version\":1,\"outcome\":\"accepted\",\"rule\":{\"filter\":\"CheckSSLList\",\"file\":\"/e/T.ini\",\"line\":4,"
        "\"text\":\"SSL=CN=a*;MCA=CN(1,8);\"},\"rules\":[{\"filter\":\"CheckCONList\",\"file\":\"/e/T.ini\",\"line\":3,"
        "\"text\":\"CON=*;*;\"},{\"filter\":\"CheckSSLList\",\"file\":\"/e/T.ini\",\"line\":4,\"text\":\"SSL=CN=a*;MCA=CN(1,"
        "8);\"}],\"mca_user\":{\"short\":\"a1\",\"long\":\"a\\ufffd\",\"long_hex\":\"61ff\",\"rule\":{\"filter\":"
        "\"CheckSSLList\",\"file\":\"/e/T.ini\",\"line\":4,\"text\":\"SSL=CN=a*;MCA=CN(1,8);\"}},\"active\":3,"
        "\"limit\":10,\"lines\":[\"one \\\"quoted\\\"\",\"tab\\u0009\"],\"later\":{\"x\":[1,true,null]}}",
        &v));
    EXPECT_EQ(v.outcome, "accepted");
    // The text has "filter" only inside rule objects. Those must not leak into the verdict's own
    // filter.
    EXPECT_TRUE(v.filter.empty());
    ASSERT_TRUE(v.hasRule);
    EXPECT_EQ(v.rule.line, 4);
    ASSERT_EQ(v.rules.size(), 2u);
    EXPECT_EQ(v.rules[0].filter, "CheckCONList");
    EXPECT_EQ(v.rules[0].text, "CON=*;*;");
    EXPECT_TRUE(v.hasMca && v.hasMcaRule);
    EXPECT_EQ(v.mcaShort, "a1");
    // In "long" the second byte is already replaced by U+FFFD, so only "long_hex" (61ff) still
    // gives 'a' and 0xff.
    EXPECT_EQ(v.mcaLong, "a\xff");  // the exact bytes, from the hex
    EXPECT_EQ(v.mcaRule.file, "/e/T.ini");
    EXPECT_EQ(v.active, 3);
    EXPECT_EQ(v.limit, 10);
    EXPECT_EQ(v.lines, (std::vector<std::string>{"one \"quoted\"", "tab\t"}));
}

TEST(Decision, OnlyAVerdictOfVersionOneIsRead) {
    ModuleVerdict v;
    // One failure per text, among them a wrong or absent version, a missing closing brace, text
    // after the object and an array at the top.
    for (const char *text : {"", "{}", "{\"version\":2,\"outcome\":\"refused\"}", "{\"outcome\":\"refused\"}",
                             "{\"version\":1,\"outcome\":\"refused\"", "{\"version\":1,\"outcome\":\"refused\"} x",
                             "[\"version\",1]"})
        EXPECT_FALSE(ParseVerdict(text, &v)) << text;
    ASSERT_TRUE(ParseVerdict("{\"version\":1,\"outcome\":\"refused\",\"filter\":\"CheckCONList\",\"rules\":[],"
                             "\"lines\":[]}",
                             &v));
    // The same v went through the failed parses above, and an empty "rules" list must not set
    // hasRule.
    EXPECT_FALSE(v.hasRule || v.hasMca);
    EXPECT_EQ(FilterShown(v.filter), "CheckCONList (CON= rules)");
    // A filter name without a description comes back unchanged.
    EXPECT_EQ(FilterShown("Future"), "Future");
}

}  // namespace
