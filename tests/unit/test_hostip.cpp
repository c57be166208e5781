// GetHostIP against the tests' own hosts file (test_hosts.h): the first
// IPv4 address of a name, the answers that do not fit the first work
// buffer, names that do not resolve, and lookups on many threads at once;
// for IPv6 connections every IPv6 address of a name, and the one text
// form two writings of an address are compared in.
#include <arpa/inet.h>

#include <atomic>
#include <random>
#include <thread>

#include "ws_fixture.h"

namespace {

// Runs host name lookups on a fixed set of names and checks return codes, address texts and log
// lines. GetHostIP gives one IPv4 address as text. ResolveHostPattern fills a HostAddresses in the
// family that the connection name calls for, and HostAddressMatch then looks a connection name up
// in that result, so the resolve has to come first. The fixture's work storage carries the trace
// level into these calls, and Texts() reads back what they logged. The thread tests call the plat
// lookups directly, and the IPv6 text tests need no work storage at all.
class HostIPTest : public WorkStorageTest {};

struct HostCase {
    const char *name;
    // 0 when an address was found, 1 when not; with 1 the address is expected to be the empty
    // string.
    int rc;
    const char *address;
    const char *line;  // a line the call writes at trace level 1
};

TEST_F(HostIPTest, NamesResolveToTheirFirstIPv4AddressOrToNothing) {
    const HostCase cases[] = {
        {"peer.tsrn.test", 0, "10.1.2.3",
         "GetHostIP(): Entered with [peer.tsrn.test] IP Address was found [10.1.2.3] registered name [peer.tsrn.test]"},
        // An alias gives the official name in the line.
        {"peer", 0, "10.1.2.3", "registered name [peer.tsrn.test]"},
        {"first.tsrn.test", 0, "10.20.30.40", "IP Address was found [10.20.30.40]"},
        // Too large for the first 1024-byte buffer: asked again, not unknown.
        {"alias59.many.tsrn.test", 0, "10.9.9.9", "registered name [many.tsrn.test]"},
        {"nowhere.tsrn.test", 1, "", "GetHostIP(): Unknown host/IP for: [nowhere.tsrn.test] status 1"},
        {"v6only.tsrn.test", 1, "", "GetHostIP(): Unknown host/IP for: [v6only.tsrn.test] status"},
        {"peer*", 1, "", "GetHostIP(): Unknown host/IP for: [peer*] status"},
        {"10.1.2.3", 1, "", "GetHostIP(): Connection name must be alpha"},
        {"", 1, "", "GetHostIP(): Connection name must be alpha"},
    };
    // At level 0 a found name leaves no line, so the check for a last line would fail on the first
    // case.
    ws->set.lTraceLevel = 1;
    for (const HostCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The filler shows that a failed lookup clears the buffer: the cases with rc 1 expect ""
        // here, not "junk".
        char ip[kHostIPSize] = "junk";
        EXPECT_EQ(GetHostIP(c.name, ip, ws.get()), c.rc);
        EXPECT_STREQ(ip, c.address);
        std::vector<std::string> texts = Texts();
        ASSERT_FALSE(texts.empty());
        // A substring search in the last line, so a case may give just the part it cares about.
        // Those that end in "status" accept whatever number follows.
        EXPECT_NE(texts.back().find(c.line), std::string::npos) << texts.back();
        // Texts() reads this file. Without the unlink, a call that logs nothing would pass the
        // check for an empty log on the lines of the case before it.
        unlink(LogFile().c_str());
    }
}

TEST_F(HostIPTest, UnknownNameIsALevelZeroLineAndAFoundOneIsTraceOnly) {
    char ip[kHostIPSize];
    ws->set.lTraceLevel = 0;
    EXPECT_EQ(GetHostIP("peer.tsrn.test", ip, ws.get()), 0);
    // This has to be checked before the second lookup, which does write a line; the log is then
    // compared whole, so an extra line fails too.
    EXPECT_TRUE(Texts().empty());
    EXPECT_EQ(GetHostIP("nowhere.tsrn.test", ip, ws.get()), 1);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"GetHostIP(): Unknown host/IP for: [nowhere.tsrn.test] status 1"}));
}

TEST_F(HostIPTest, LookupsOnManyThreadsKeepTheirOwnAnswers) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The counter is shared by reference and outlives the threads because they are joined
        // below. The loop variable is copied, since it moves on while the thread is already
        // running.
        threads.emplace_back([&wrong, t] {
            // Odd and even threads ask for different names, so an answer kept in storage common to
            // the threads would show up as the other name's address. The odd ones take the entry
            // that outgrows the first buffer.
            const char *name = t % 2 ? "alias07.many.tsrn.test" : "peer.tsrn.test";
            const char *want = t % 2 ? "10.9.9.9" : "10.1.2.3";
            for (int i = 0; i < 200; ++i) {
                char ip[kHostIPSize], official[64];
                int err = 0;
                // The address is compared only after a found answer; on any other result the ||
                // stops first and the uninitialised buffer is not read.
                if (plat::LookupHostIPv4(name, ip, sizeof ip, official, sizeof official, &err) !=
                        plat::HostLookup::kFound ||
                    std::strcmp(ip, want) != 0)
                    ++wrong;
            }
        });
    }
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(IPv6TextTest, WritingsOfAnAddressComeToItsOneForm) {
    const struct {
        const char *text;
        const char *canonical;  // nullptr: does not parse
    } cases[] = {
        {"2001:DB8::0001", "2001:db8::1"},
        {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        {"fe80:0:0:0:0:0:0:1", "fe80::1"},
        // The longest run of zeros, the first of two equal ones; one zero
        // group alone stays.
        {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
        {"::ffff:10.1.2.3", "::ffff:10.1.2.3"},
        {"0:0:0:0:0:FFFF:0A01:0203", "::ffff:10.1.2.3"},
        {"::10.1.2.3", "::a01:203"},
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
        {"", nullptr},
        {"10.1.2.3", nullptr},
        {"1:2:3:4:5:6:7", nullptr},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"1:2:3:4:5:6:7:8::", nullptr},
        {"::1:2:3:4:5:6:7:8", nullptr},
        {"1::2::3", nullptr},
        {":1::2", nullptr},
        {"1::2:", nullptr},
        {":::1", nullptr},
        {"12345::1", nullptr},
        {"g::1", nullptr},
        {"fe80::1%eth0", nullptr},
        {"[fe80::1]", nullptr},
        {"fe80::1 ", nullptr},
        {"::1.2.3", nullptr},
        {"::01.2.3.4", nullptr},
        {"::256.1.1.1", nullptr},
        {"::1.2.3.4:5", nullptr},
        {"1:2:3:4:5:6:7:1.2.3.4", nullptr},
        {"0000:0000:0000:0000:0000:0000:0000:0000:0", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // A text that does not parse must leave an empty string behind, so the filler has to be
        // gone in the failing cases as well.
        char out[kIPv6TextSize] = "junk";
        EXPECT_EQ(CanonicalIPv6(c.text, out, sizeof out), c.canonical != nullptr);
        EXPECT_STREQ(out, c.canonical ? c.canonical : "");
    }
}

TEST(IPv6TextTest, FormIsTheCLibrarysAndReadsBackToTheSameBytes) {
    // Addresses with many zero groups, so that runs of every length and
    // place are met. The C library writes addresses whose first 96 bits
    // are zero in dotted form, which we do not: those are left to the table.
    std::mt19937 random(19);
    int compared = 0;
    for (int n = 0; n < 20000; ++n) {
        unsigned char bytes[16];
        for (int g = 0; g < 8; ++g) {
            // A group gets a random value only when the first draw is divisible by 3, so about two
            // groups in three are zero.
            const unsigned v = random() % 3 == 0 ? static_cast<unsigned>(random() & 0xffff) : 0u;
            // The high byte goes first, as in network order: a group of 0x2001 is stored as 0x20,
            // 0x01.
            bytes[2 * g] = static_cast<unsigned char>(v >> 8);
            bytes[2 * g + 1] = static_cast<unsigned char>(v);
        }
        char ours[kIPv6TextSize], theirs[INET6_ADDRSTRLEN];
        FormatIPv6(bytes, ours, sizeof ours);
        unsigned char back[16];
        ASSERT_TRUE(ParseIPv6(ours, back)) << ours;
        ASSERT_EQ(std::memcmp(back, bytes, 16), 0) << ours;
        static const unsigned char kZero[12] = {};
        // The skip comes after the round trip, so these addresses are still read back and compared
        // as bytes. Six zero groups in a row come up in roughly (2/3)^6, or 9 percent, of the
        // rounds.
        if (std::memcmp(bytes, kZero, 12) == 0) continue;
        ASSERT_NE(inet_ntop(AF_INET6, bytes, theirs, sizeof theirs), nullptr);
        ASSERT_STREQ(ours, theirs);
        ++compared;
    }
    // Guards the skip above: were it to catch too much, the comparison with inet_ntop would pass
    // without having tested much. About 18000 comparisons are expected.
    EXPECT_GT(compared, 10000);
}

TEST_F(HostIPTest, IPv6ConnectionsGetEveryIPv6AddressOfTheNameAndIPv4OnesTheFirstIPv4) {
    const struct {
        const char *name;
        const char *conName;
        int rc;
        const char *shown;
        const char *line;  // the last line the call writes at trace level 1
    } cases[] = {
        {"peer.tsrn.test", "10.1.2.3", 0, "10.1.2.3", "IP Address was found [10.1.2.3]"},
        {"peer.tsrn.test", "2001:db8::7", 1, "", "GetHostIP(): Unknown host/IP for: [peer.tsrn.test] IPv6 status"},
        {"v6only.tsrn.test", "fe80::1", 0, "fe80::1",
         "GetHostIP(): Entered with [v6only.tsrn.test] IPv6 Address was found [fe80::1] registered name "
         "[v6only.tsrn.test]"},
        {"v6only.tsrn.test", "10.1.2.3", 1, "", "GetHostIP(): Unknown host/IP for: [v6only.tsrn.test] status"},
        {"dual.tsrn.test", "10.5.6.7", 0, "10.5.6.7", "IP Address was found [10.5.6.7]"},
        {"dual.tsrn.test", "2001:DB8::7", 0, "2001:db8::7", "IPv6 Address was found [2001:db8::7]"},
        // Any IPv6 connection name, one that does not parse too, asks for
        // IPv6 addresses.
        {"two6.tsrn.test", "fe80::1%eth0", 0, "2001:db8::a,2001:db8:0:1::b",
         "IPv6 Address was found [2001:db8::a,2001:db8:0:1::b]"},
        {"nowhere.tsrn.test", "::1", 1, "", "GetHostIP(): Unknown host/IP for: [nowhere.tsrn.test] IPv6 status 1"},
        {"peer*", "::1", 1, "", "GetHostIP(): Unknown host/IP for: [peer*] IPv6 status"},
        {"2001", "::1", 1, "", "GetHostIP(): Connection name must be alpha"},
    };
    ws->set.lTraceLevel = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.conName);
        HostAddresses hosts;
        // A stale count that a failed call has to set back to 0.
        hosts.count = 7;
        EXPECT_EQ(ResolveHostPattern(c.name, c.conName, &hosts, ws.get()), c.rc);
        // The shown text joins the addresses with commas, so the expected count is the commas plus
        // one: "2001:db8::a,2001:db8:0:1::b" has one comma and stands for 2 addresses. A failed
        // lookup expects 0.
        EXPECT_EQ(hosts.count, c.rc == 0 ? static_cast<int>(std::count(c.shown, c.shown + std::strlen(c.shown), ',')) + 1 : 0);
        EXPECT_STREQ(hosts.shown, c.shown);
        std::vector<std::string> texts = Texts();
        ASSERT_FALSE(texts.empty());
        EXPECT_NE(texts.back().find(c.line), std::string::npos) << texts.back();
        unlink(LogFile().c_str());
    }
}

TEST_F(HostIPTest, AnIPv6ConnectionMatchesAnyAddressOfTheNameInAnyWriting) {
    HostAddresses hosts;
    // "::1" is not an address of this name; it only makes the call ask for IPv6 addresses. The one
    // result then serves all the cases below.
    ASSERT_EQ(ResolveHostPattern("two6.tsrn.test", "::1", &hosts, ws.get()), 0);
    const struct {
        const char *conName;
        // Index of the address that matched, in the order they were resolved, or -1 for none.
        int which;
    } cases[] = {
        {"2001:db8::a", 0},
        {"2001:0DB8:0000:0000:0000:0000:0000:000A", 0},
        {"2001:db8:0:1::b", 1},
        {"2001:db8:0:1:0:0:0:b", 1},
        {"2001:db8::b", -1},
        {"2001:db8::a%eth0", -1},  // a zone is no part of the address compared
        {"[2001:db8::a]", -1},
        {"2001:db8::*", -1},  // the connection name is no pattern
        {"", -1},
    };
    for (const auto &c : cases) EXPECT_EQ(HostAddressMatch(&hosts, c.conName, ws.get()), c.which) << c.conName;

    // An IPv4 address is matched as before, by the first address alone.
    ASSERT_EQ(ResolveHostPattern("first.tsrn.test", "10.20.30.41", &hosts, ws.get()), 0);
    EXPECT_EQ(HostAddressMatch(&hosts, "10.20.30.40", ws.get()), 0);
    EXPECT_EQ(HostAddressMatch(&hosts, "10.20.30.41", ws.get()), -1);
}

TEST_F(HostIPTest, ANameWithMoreIPv6AddressesThanAreComparedSaysSoOnceAMinute) {
    HostAddresses hosts;
    // At level 0 the successful resolves write no trace lines, so the log can be compared whole at
    // the end.
    ws->set.lTraceLevel = 0;
    ASSERT_EQ(ResolveHostPattern("many6.tsrn.test", "::1", &hosts, ws.get()), 0);
    EXPECT_EQ(hosts.count, kHostAddressMax);
    // The last group is hexadecimal: ::10 is the 16th address and the last one kept. ::11 is the
    // 17th, which was dropped and so matches nothing below.
    EXPECT_STREQ(hosts.text[kHostAddressMax - 1], "2001:db8:6::10");
    EXPECT_EQ(HostAddressMatch(&hosts, "2001:db8:6::1", ws.get()), 0);
    EXPECT_EQ(HostAddressMatch(&hosts, "2001:db8:6::11", ws.get()), -1);
    // The second resolve meets the same surplus at once; the log must still hold a single line.
    ASSERT_EQ(ResolveHostPattern("many6.tsrn.test", "::1", &hosts, ws.get()), 0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "GetHostIP(): [many6.tsrn.test] has 17 IPv6 addresses, only the first 16 are compared"}));
}

TEST_F(HostIPTest, IPv6LookupsOnManyThreadsKeepTheirOwnAnswers) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&wrong, t] {
            const char *name = t % 2 ? "two6.tsrn.test" : "dual.tsrn.test";
            const size_t want = t % 2 ? 2 : 1;
            for (int i = 0; i < 200; ++i) {
                // Room for 4 is more than either name has, so the count is not limited by the
                // array.
                plat::IPv6Address found[4];
                size_t count = 0;
                char official[64];
                int err = 0;
                if (plat::LookupHostIPv6(name, found, 4, &count, official, sizeof official, &err) !=
                        plat::HostLookup::kFound ||
                    count != want || std::strcmp(official, name) != 0)
                    ++wrong;
            }
        });
    }
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
