// GetHostIP against the tests' own hosts file (test_hosts.h): the first
// IPv4 address of a name, the answers that do not fit the first work
// buffer, names that do not resolve, and lookups on many threads at once.
#include <atomic>
#include <thread>

#include "ws_fixture.h"

namespace {

class HostIPTest : public WorkStorageTest {};

struct HostCase {
    const char *name;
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
    ws->lTraceLevel = 1;
    for (const HostCase &c : cases) {
        SCOPED_TRACE(c.name);
        char ip[kHostIPSize] = "junk";
        EXPECT_EQ(GetHostIP(c.name, ip, ws.get()), c.rc);
        EXPECT_STREQ(ip, c.address);
        std::vector<std::string> texts = Texts();
        ASSERT_FALSE(texts.empty());
        EXPECT_NE(texts.back().find(c.line), std::string::npos) << texts.back();
        unlink(LogFile().c_str());
    }
}

TEST_F(HostIPTest, UnknownNameIsALevelZeroLineAndAFoundOneIsTraceOnly) {
    char ip[kHostIPSize];
    ws->lTraceLevel = 0;
    EXPECT_EQ(GetHostIP("peer.tsrn.test", ip, ws.get()), 0);
    EXPECT_TRUE(Texts().empty());
    EXPECT_EQ(GetHostIP("nowhere.tsrn.test", ip, ws.get()), 1);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"GetHostIP(): Unknown host/IP for: [nowhere.tsrn.test] status 1"}));
}

TEST_F(HostIPTest, LookupsOnManyThreadsKeepTheirOwnAnswers) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&wrong, t] {
            const char *name = t % 2 ? "alias07.many.tsrn.test" : "peer.tsrn.test";
            const char *want = t % 2 ? "10.9.9.9" : "10.1.2.3";
            for (int i = 0; i < 200; ++i) {
                char ip[kHostIPSize], official[64];
                int err = 0;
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

}  // namespace
