// The filters of the decision chain through the built module: each refuses
// at its place with its own line and the chain's, and a file that
// Patterns=FN= names refuses when it cannot be read or interpreted.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent.h"
#include "module_fixture.h"
#include "sandbox.h"

using namespace tsrn_sim;

namespace {

class ChainTest : public ModuleTest {
protected:
    void SetUp() override {
        ClearVarMqm();
        WriteQM1();
        ch = ChannelOptions();
        ch.channel = "CH";
        ch.conname = "10.1.2.3(1414)";
        ch.remoteUser = "APP1";
        ch.scydata = "";
        watch.Restart();
    }
    // The INIT_SEC response of a whole life.
    MQLONG Decide() {
        std::unique_ptr<Instance> in = NewInstance();
        std::vector<MQLONG> responses;
        for (MQLONG r : DefaultSequence()) responses.push_back(in->Call(r).response);
        return responses.at(1);
    }
    std::string All() const {
        std::string all;
        for (const std::string &t : Texts()) all += "\n  " + t;
        return all;
    }
};

TEST_F(ChainTest, EachFilterRefusesWithItsOwnLineAndTheChains) {
    struct Case {
        const char *name;
        const char *ini;
        void (*options)(ChannelOptions &);
        std::vector<std::string> lines;  // null-free: all must be logged; empty: accepted
        const char *notLogged;
    } cases[] = {
        {"blank remote user", "Patterns=10.1.*;\n", [](ChannelOptions &o) { o.remoteUser = ""; },
         {"Connection refused for blank user identifier", "Connection refused, Channel [CH] ConName [10.1.2.3] User []"},
         nullptr},
        {"blank remote user allowed", "Patterns=10.1.*;\nAllowBlankUserID=Y;\n",
         [](ChannelOptions &o) { o.remoteUser = ""; }, {}, nullptr},
        {"blocked before allowed", "Patterns=10.1.*;\nUserids=APP1;\nBlockUsers=APP*;\n", nullptr,
         {"Connection refused, Channel [CH] ConName [10.1.2.3] User [APP1] is in negative list [APP*,]"},
         "positive list"},
        {"not in the allowed list", "Patterns=10.1.*;\nUserids=BOB,CAROL;\n", nullptr,
         {"Connection refused, Channel [CH] ConName [10.1.2.3] User [APP1] not in positive list [BOB,CAROL,]"},
         nullptr},
        {"in the allowed list", "Patterns=10.1.*;\nUserids=BOB,APP#;\nBlockUsers=GUEST;\n", nullptr, {}, nullptr},
        {"address outside Patterns=", "Patterns=10.9.*,10.8.*;\n", nullptr,
         {"  Connection refused for pattern [10.9.*;10.8.*;] ChannelName=[CH] user=[APP1] ConnName=[10.1.2.3]"},
         nullptr},
        {"no Patterns= at all", "Userids=APP1;\n", nullptr,
         {"Connection refused. Pattern NONE; was supplied, please check Tessaryn.ini"}, nullptr},
        {"host name that resolves", "Patterns=peer.tsrn.test;\n", nullptr, {}, nullptr},
        {"host name that does not", "Patterns=nowhere.tsrn.test;\n", nullptr,
         {"GetHostIP(): Unknown host/IP for: [nowhere.tsrn.test] status 1",
          "  Connection refused for pattern [nowhere.tsrn.test;]"},
         nullptr},
        {"partner name", "Patterns=10.1.*;\nPartnerName=QM1,QM3;\n",
         [](ChannelOptions &o) {
             o.channelType = MQCHT_RECEIVER;
             o.partner = "QM2";
         },
         {"PartnerName check failed [QM2] list [QM1,QM3]",
          "Connection refused, Channel [CH] ConName [10.1.2.3] User [APP1] PartnerName [QM2] requested by "
          "CheckPartnerName()"},
         nullptr},
        {"partner name in the list", "Patterns=10.1.*;\nPartnerName=QM1,QM2;\n",
         [](ChannelOptions &o) {
             o.channelType = MQCHT_RECEIVER;
             o.partner = "QM2";
         },
         {}, nullptr},
        {"FAP level below", "Patterns=10.1.*;\nFAP=13;\n", [](ChannelOptions &o) { o.fapLevel = 12; },
         {"FAP Level check failed for ChannelName=[CH] Req. level=13, presented FAP level=12",
          "Connection refused, FAP check failed for Chl=[CH] Req. level=13, pres. lvl=12"},
         nullptr},
        {"FAP level reached", "Patterns=10.1.*;\nFAP=12;\n", [](ChannelOptions &o) { o.fapLevel = 12; }, {}, nullptr},
        {"administrative id", "Patterns=10.1.*;\nBlockMqmUsers=Y;\n", [](ChannelOptions &o) { o.remoteUser = "mqm"; },
         {"Connection refused for system user identifier -1",
          "Connection refused, Channel [CH] ConName [10.1.2.3] User [mqm]"},
         nullptr},
    };
    for (const Case &c : cases) {
        SetUp();
        Ini(c.ini);
        if (c.options) c.options(ch);
        const MQLONG got = Decide();
        EXPECT_EQ(got, c.lines.empty() ? MQXCC_OK : MQXCC_SUPPRESS_FUNCTION) << c.name << All();
        for (const std::string &line : c.lines) EXPECT_TRUE(Logged(line)) << c.name << ": " << line << All();
        if (c.lines.empty()) {
            EXPECT_TRUE(Logged("Connection accepted, Channel [CH]")) << c.name << All();
        }
        if (c.notLogged) {
            EXPECT_FALSE(Logged(c.notLogged)) << c.name << All();
        }
    }
}

// Tried as an attacker would: the lists of Tessaryn.ini are gone once the
// file that Patterns= names is read, so that file failing must refuse.
TEST_F(ChainTest, PatternsFileThatFailsRefusesWithItsLines) {
    const std::string ini =
        "Userids=alice;\nBlockUsers=app01;\nPatterns=FN=/var/mqm/exits/extra.ini;\n";
    const std::string withNul("Patterns=10.1.*;\nUserids=app01\0;\n", 34);
    struct Case {
        bool present;
        std::string extra;
        std::vector<std::string> lines;
    } cases[] = {
        {true, "Bogus=1;\n", {"Error - Unknown Tag [Bogus=1;], connection refused"}},
        {true, "Userids=app01;\nUserids=" + std::string(40, 'a') + ";\n",
         {"Connection refused, Userids= element too long, max [32] was [40]"}},
        {false, "", {"Connection refused, Specified file [/var/mqm/exits/extra.ini] was not found."}},
        {true, withNul, {"holds a NUL byte"}},
    };
    for (const Case &c : cases) {
        SetUp();
        Ini(ini);
        if (c.present) {
            ASSERT_TRUE(sandbox::WriteFile("/var/mqm/exits/extra.ini", c.extra));
        }
        ch.remoteUser = "app01";
        EXPECT_EQ(Decide(), MQXCC_SUPPRESS_FUNCTION) << All();
        for (const std::string &line : c.lines) EXPECT_TRUE(Logged(line)) << line << All();
        EXPECT_TRUE(Logged("Errors in parameter file - Connection refused for Channel [CH]")) << All();
        EXPECT_FALSE(Logged("Connection accepted")) << All();
    }
}

TEST_F(ChainTest, PatternsFileThatReadsCleanlyReplacesTheLists) {
    Ini("Userids=alice;\nBlockUsers=app01;\nPatterns=FN=/var/mqm/exits/extra.ini;\n");
    ASSERT_TRUE(sandbox::WriteFile("/var/mqm/exits/extra.ini", "Patterns=10.1.*;\nUserids=app01;\n"));
    ch.remoteUser = "app01";
    EXPECT_EQ(Decide(), MQXCC_OK) << All();
    EXPECT_TRUE(Logged("Connection accepted, Channel [CH] ConName [10.1.2.3] Flags [IQNiL=0] User [app01]")) << All();
    ch.remoteUser = "alice";
    watch.Restart();
    EXPECT_EQ(Decide(), MQXCC_SUPPRESS_FUNCTION) << All();
    EXPECT_TRUE(Logged("not in positive list [app01,]")) << All();
}

// A file that Patterns= names may itself make user ids compare without
// regard to case: its lists are upper-cased as it is read, so the remote
// user must be too, or a blocked user in lower case would get in.
TEST_F(ChainTest, PatternsFileThatIgnoresCaseComparesTheRemoteUserSo) {
    Ini("Patterns=FN=/var/mqm/exits/extra.ini;\n");
    ASSERT_TRUE(sandbox::WriteFile("/var/mqm/exits/extra.ini",
                                   "Patterns=10.1.*;\nUseridUpperLowerCase=*;\nBlockUsers=app01;\n"));
    struct Case {
        const char *remote;
        MQLONG response;
        const char *line;
    } cases[] = {
        {"app01", MQXCC_SUPPRESS_FUNCTION,
         "Connection refused, Channel [CH] ConName [10.1.2.3] User [app01] is in negative list [APP01,]"},
        {"App02", MQXCC_OK, "Connection accepted, Channel [CH] ConName [10.1.2.3] Flags [UseridUpperLowerCase=* "
                            "IQNiL=0] User [APP02]"},
    };
    for (const Case &c : cases) {
        ch.remoteUser = c.remote;
        watch.Restart();
        EXPECT_EQ(Decide(), c.response) << c.remote << All();
        EXPECT_TRUE(Logged(c.line)) << c.remote << All();
    }
}

}  // namespace
