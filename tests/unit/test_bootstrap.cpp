// The Windows bootstrap's text work, which is the same on every platform:
// the text form of a SID.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "locks/locks.h"

namespace {

// A SID's bytes: revision 1, the count, six bytes of authority, then the
// sub-authorities least significant byte first.
std::vector<unsigned char> Sid(std::vector<unsigned char> authority, std::vector<unsigned long> subs) {
    std::vector<unsigned char> b;
    b.push_back(1);
    b.push_back(static_cast<unsigned char>(subs.size()));
    for (unsigned char a : authority) b.push_back(a);
    for (unsigned long s : subs)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(s >> (8 * i)));
    return b;
}

std::string Text(const std::vector<unsigned char> &sid, size_t size = 200) {
    std::vector<char> out(size + 1, 'z');
    if (!SidToText(sid.data(), sid.size(), out.data(), size)) return "fail:" + std::string(out.data());  // the output is left empty
    return out.data();
}

}  // namespace

TEST(SidToText, KnownSids) {
    const std::vector<unsigned char> nt = {0, 0, 0, 0, 0, 5};
    EXPECT_EQ(Text(Sid(nt, {32, 544})), "S-1-5-32-544");  // administrators
    EXPECT_EQ(Text(Sid(nt, {11})), "S-1-5-11");           // authenticated users
    EXPECT_EQ(Text(Sid({0, 0, 0, 0, 0, 1}, {0})), "S-1-1-0");
    EXPECT_EQ(Text(Sid(nt, {21, 4294967295UL, 1, 3000000000UL, 1001})), "S-1-5-21-4294967295-1-3000000000-1001");
    EXPECT_EQ(Text(Sid(nt, {})), "S-1-5");
    // The four low bytes of the authority are one decimal number...
    EXPECT_EQ(Text(Sid({0, 0, 1, 2, 3, 4}, {7})), "S-1-16909060-7");
    // ...and with a high byte set all six are written in hex.
    EXPECT_EQ(Text(Sid({0, 1, 0, 0, 0, 0xab}, {7})), "S-1-0x0001000000ab-7");
}

TEST(SidToText, RefusesWhatIsNoSidOrDoesNotFit) {
    const std::vector<unsigned char> nt = {0, 0, 0, 0, 0, 5};
    std::vector<unsigned char> sid = Sid(nt, {32, 544});
    auto revision2 = sid;
    revision2[0] = 2;
    EXPECT_EQ(Text(revision2), "fail:");
    auto shortByOne = sid;
    shortByOne.pop_back();
    EXPECT_EQ(Text(shortByOne), "fail:");  // the count promises more than there is
    EXPECT_EQ(Text(std::vector<unsigned char>(sid.begin(), sid.begin() + 7)), "fail:");
    auto tooMany = Sid(nt, std::vector<unsigned long>(16, 1));
    EXPECT_EQ(Text(tooMany), "fail:");
    // "S-1-5-32-544" is 12 characters: 13 bytes fit it, 12 do not, and a
    // cut text is never handed on.
    EXPECT_EQ(Text(sid, 13), "S-1-5-32-544");
    EXPECT_EQ(Text(sid, 12), "fail:");
    EXPECT_EQ(Text(sid, 5), "fail:");
}
