// The connection-name filter: address patterns, host names resolved when
// their turn comes (through the tests' own hosts file), IPv6 names as text.
#include "check_code.h"
#include "cd_fixture.h"
#include "ws_fixture.h"

namespace {

class ConNameTest : public WorkStorageTest {
protected:
    int Check(const std::string &patterns, const std::string &conname) {
        unlink(LogFile().c_str());
        CopyText(ws->set.Patterns, sizeof ws->set.Patterns, patterns.c_str());
        PadField(rec.cd.ConnectionName, sizeof rec.cd.ConnectionName, conname);
        return Code(CheckConnectionPattern(&rec.cd, ws.get()));
    }
    bool Logged(const std::string &part) const {
        for (const std::string &t : Texts())
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
    ChannelRecords rec;
};

TEST_F(ConNameTest, PatternsMatchTheConnectionNameWithoutItsPort) {
    struct Case {
        const char *patterns;
        const char *conname;
        int rc;
        const char *line;  // some line holds it (trace level 1)
    } cases[] = {
        {"10.1.*;192.168.*;", "192.168.4.7(1414)", 2, "  Pattern [192.168.*], ConName [192.168.4.7] passed test.."},
        {"10.2.*;", "10.1.2.3(1414)", 1,
         "  Connection refused for pattern [10.2.*;] ChannelName=[APP1.SVRCONN] user=[app1] ConnName=[10.1.2.3]"},
        {"10.1.2.#;", "10.1.2.3 (1414)", 2, "passed test"},
        // An empty element between two others is no pattern of the empty name.
        {"10.2.*;;10.3.*;", "", 1, "Connection refused for pattern"},
        {"*;", "", 2, "  Pattern [*], ConName [] passed test.."},
        {"10.*;", "", 1, "Connection refused for pattern"},
        // Host names: the first IPv4 address, exactly.
        {"peer.tsrn.test;", "10.1.2.3(1414)", 2,
         "  GetHostIP() on hostname [peer.tsrn.test] returned [10.1.2.3] rc (0=OK) 0"},
        {"peer.tsrn.test;", "10.1.2.30", 1, "Connection refused for pattern"},
        {"first.tsrn.test;", "10.20.30.40", 2, "passed test"},
        {"first.tsrn.test;", "10.20.30.41", 1, "Connection refused for pattern"},
        {"peer*;", "10.1.2.3", 1, "  GetHostIP() on hostname [peer*] returned [] rc (0=OK) 1"},
        {"nowhere.tsrn.test;10.1.*;", "10.1.2.3", 2, "GetHostIP(): Unknown host/IP for: [nowhere.tsrn.test] status 1"},
        // A name that did not resolve matches nothing at all.
        {"nowhere.tsrn.test;", "Not-found", 1, "Connection refused for pattern"},
        // IPv6 connection names are compared as text, also by patterns
        // that begin with a letter.
        {"2001:db8:*;", "2001:db8::5(1414)", 2, "  Pattern [2001:db8:*], ConName [2001:db8::5] passed test.."},
        {"fe80::*;", "fe80::1", 2, "passed test"},
        {"fe80::*;", "fe81::1", 1, "Connection refused for pattern"},
    };
    ws->set.lTraceLevel = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.patterns + std::string(" / ") + c.conname);
        EXPECT_EQ(Check(c.patterns, c.conname), c.rc);
        EXPECT_TRUE(Logged(c.line));
        EXPECT_EQ(std::string(ws->set.Patterns), c.patterns) << "the list is left as it was";
    }
}

TEST_F(ConNameTest, HostNamesAreLookedUpOnlyWhenTheirTurnComes) {
    ws->set.lTraceLevel = 1;
    EXPECT_EQ(Check("10.1.*;nowhere.tsrn.test;", "10.1.2.3"), 2);
    EXPECT_FALSE(Logged("GetHostIP"));
    EXPECT_EQ(Check("fe80::*;10.1.*;", "10.1.2.3"), 2);
    EXPECT_FALSE(Logged("GetHostIP"));
}

TEST_F(ConNameTest, NoneRefusesBeforeAnyElement) {
    ws->set.lTraceLevel = 3;
    EXPECT_EQ(Check("NONE;", "10.1.2.3"), 1);
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "CheckConnectionPattern() Entered",
                           "Connection refused. Pattern NONE; was supplied, please check Tessaryn.ini"}));
    // Only the exact value: NONE;10.* is a list whose first element names a host.
    EXPECT_EQ(Check("NONE;10.*;", "10.1.2.3"), 2);
}

TEST_F(ConNameTest, ElementLineOnlyWhileTheListIsShort) {
    ws->set.lTraceLevel = 1;
    std::string list = "10.2.*;";
    EXPECT_EQ(Check(list, "10.2.0.1"), 2);
    EXPECT_TRUE(Logged("  Pattern [10.2.*;]  ip[10.2.*] j 6 "));
    list = std::string(95, '9') + ";10.2.*;";
    EXPECT_EQ(Check(list, "10.2.0.1"), 2);
    EXPECT_FALSE(Logged("  Pattern ["  + list));
    EXPECT_TRUE(Logged("passed test"));
}

TEST_F(ConNameTest, RefusalIsWrittenAtLevelZero) {
    ws->set.lTraceLevel = 0;
    EXPECT_EQ(Check("10.2.*;", "10.1.2.3"), 1);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"  Connection refused for pattern [10.2.*;] ChannelName=[APP1.SVRCONN] "
                                                 "user=[app1] ConnName=[10.1.2.3]"}));
    EXPECT_STREQ(ws->conn.ConName, "10.1.2.3");
}

}  // namespace
