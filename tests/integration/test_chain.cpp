// The filters of the decision chain through the built module: each refuses
// at its place with its own line and the chain's, and a file that
// Patterns=FN= names refuses when it cannot be read or interpreted.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent.h"
#include "decision.h"
#include "module_fixture.h"
#include "sandbox.h"

using namespace tsrn_sim;

namespace {

// The tests write a Tessaryn.ini, adjust ch, run an instance and then look at one of two results:
// the response with the logged lines, or the verdict that the module returns with a call. Tests
// whose cases need different files start each pass with SetUp, which also puts ch back; the others
// keep their files across the cases.
class ChainTest : public ModuleTest {
protected:
    void SetUp() override {
        ClearVarMqm();
        WriteQM1();
        StartChannel("CH", "APP1", "");
    }
    // The INIT_SEC response of a whole life.
    MQLONG Decide() {
        std::unique_ptr<Instance> in = NewInstance();
        std::vector<MQLONG> responses;
        // All calls are made even after a refusal, so MQXR_TERM runs as well. The response wanted
        // is the second one, as MQXR_INIT comes first; at() throws if the sequence ever gets
        // shorter than that.
        for (MQLONG r : DefaultSequence()) responses.push_back(in->Call(r).response);
        return responses.at(1);
    }
    // Appended to failure messages, so that a failed case shows what the module did log.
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
        // Changes ch for one case; null leaves it as SetUp made it.
        void (*options)(ChannelOptions &);
        // This list also sets the expected response: with no lines the connection must be
        // accepted, with any it must be suppressed.
        std::vector<std::string> lines;  // null-free: all must be logged; empty: accepted
        // A text that would show that a later filter ran. APP1 is on both lists of the case that
        // uses it, so the missing "positive list" line proves that BlockUsers= is tried first and
        // ends the chain.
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
             // A receiver channel is fed by another queue manager, whose name is the partner. QM2
             // is refused by the list QM1,QM3 here and let in by QM1,QM2 in the next case.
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
    // The FAP cases mark the edge of that rule: level 12 fails a required 13 and passes a required
    // 12, so the number is the lowest level let in.
    for (const Case &c : cases) {
        SetUp();
        Ini(c.ini);
        // Has to follow SetUp, which sets ch anew and would undo the change.
        if (c.options) c.options(ch);
        const MQLONG got = Decide();
        EXPECT_EQ(got, c.lines.empty() ? MQXCC_OK : MQXCC_SUPPRESS_FUNCTION) << c.name << All();
        for (const std::string &line : c.lines) EXPECT_TRUE(Logged(line)) << c.name << ": " << line << All();
        if (c.lines.empty()) {
            // An OK response alone could also come from a module that decided nothing; the
            // acceptance line shows that the chain was run to its end.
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
    // The length is given because a constructor taking only the text would stop at the NUL. What
    // remained would be a well-formed file that names this very user and address, and the case
    // would test nothing.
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
        // In the case without a file nothing may be left from the pass before, which is why SetUp
        // clears the folder first.
        if (c.present) {
            ASSERT_TRUE(sandbox::WriteFile("/var/mqm/exits/extra.ini", c.extra));
        }
        ch.remoteUser = "app01";
        EXPECT_EQ(Decide(), MQXCC_SUPPRESS_FUNCTION) << All();
        for (const std::string &line : c.lines) EXPECT_TRUE(Logged(line)) << line << All();
        // Logged in all four cases besides the line for the particular error, whatever went wrong
        // in the named file.
        EXPECT_TRUE(Logged("Errors in parameter file - Connection refused for Channel [CH]")) << All();
        EXPECT_FALSE(Logged("Connection accepted")) << All();
    }
}

TEST_F(ChainTest, PatternsFileThatReadsCleanlyReplacesTheLists) {
    // The two files contradict each other on purpose: this one allows alice and blocks app01, the
    // named one allows app01 alone. Acceptance of app01 shows that neither list of this file is
    // still in force, and the refusal of alice shows that the lists were not merged.
    Ini("Userids=alice;\nBlockUsers=app01;\nPatterns=FN=/var/mqm/exits/extra.ini;\n");
    ASSERT_TRUE(sandbox::WriteFile("/var/mqm/exits/extra.ini", "Patterns=10.1.*;\nUserids=app01;\n"));
    ch.remoteUser = "app01";
    EXPECT_EQ(Decide(), MQXCC_OK) << All();
    EXPECT_TRUE(Logged("Connection accepted, Channel [CH] ConName [10.1.2.3] Flags [IQNiL=0] User [app01]")) << All();
    ch.remoteUser = "alice";
    // Separates the two decisions, so that the lines checked next belong to alice's.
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
    // The two lines show the name differently: the refusal prints the user as it came, app01,
    // beside the upper-cased list, while the acceptance prints APP02 for App02. Both must hold for
    // the comparison to have ignored case.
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

namespace {

// The verdict the module keeps for an instance after its decision: what
// decided, by which rule, of which file and line, whatever section, short
// name setting or file the rule came from.
TEST_F(ChainTest, VerdictNamesWhatDecidedAndTheRuleWhereItStands) {
    ASSERT_TRUE(sandbox::WriteFile("/var/mqm/exits/pat.ini", "# patterns\nPatterns=10.9.*;\nPatterns=10.1.*;\n"));
    const std::string ini = "/var/mqm/exits/Tessaryn.ini";
    struct Case {
        const char *name;
        std::string ini;
        const char *scydata;
        const char *outcome, *filter;
        // Empty when no single line decided. A user on none of the Userids= lines is refused by
        // all of them together, and a pattern from SCYDATA stands in no file, so both cases expect
        // no rule.
        std::string file;  // the main rule's, "" for none
        long line;
        const char *text;
    } cases[] = {
        {"a CON= rule of this queue manager's section", "QMGR=QM2;\nCON=*;*;BLOCK;\nQMGR=QM1;\nCON=*;*;BLOCK;\n", "*",
         "refused", "CheckCONList", ini, 4, "CON=*;*;BLOCK;"},
        {"with the short name in every line", "INCQMGR=Y;\nCON=*;APP1;MCA=SVC;\n", "*", "accepted", "", ini, 2,
         "CON=*;APP1;MCA=SVC;"},
        {"a channel's section", "CHANNEL=OTHER;\nCON=*;*;\nCHANNEL=CH;\nUserids=BOB;\nUserids=CAROL;\n", "*",
         "refused", "CheckUserId", "", 0, ""},
        {"the Userids= line that let the user in", "Userids=BOB;\nUserids=CAROL,APP*;\n", "*", "accepted", "", ini, 2,
         "Userids=CAROL,APP*;"},
        {"the BlockUsers= line that refused", "BlockUsers=EVE;\nBlockUsers=MALLORY,APP1;\n", "*", "refused",
         "CheckBlockedUserId", ini, 2, "BlockUsers=MALLORY,APP1;"},
        {"a pattern of a Patterns=FN= file", "Patterns=FN=/var/mqm/exits/pat.ini;\n", "*", "accepted", "",
         "/var/mqm/exits/pat.ini", 3, "Patterns=10.1.*;"},
        {"a SCYDATA pattern is no rule of a file", "", "10.9.*", "refused", "CheckConnectionPattern", "", 0, ""},
        {"an unknown tag fails the configuration", "CON=*;*;\nBogus=1;\n", "*", "failed", "config", ini, 2,
         "Bogus=1;"},
        {"a SCYDATA that is no pattern fails", "", "x", "failed", "SCYDATA", "", 0, ""},
    };
    for (const Case &c : cases) {
        Ini(c.ini);
        ch.scydata = c.scydata;
        std::unique_ptr<Instance> in = NewInstance();
        in->Call(MQXR_INIT);
        const CallOutcome decided = in->Call(MQXR_INIT_SEC);
        // The verdict is taken from the outcome of the MQXR_INIT_SEC call, after MQXR_INIT has
        // been made on the same instance, as a real channel would do it.
        ModuleVerdict v;
        ASSERT_TRUE(ParseVerdict(decided.verdict, &v)) << c.name << ": " << decided.verdict;
        EXPECT_EQ(v.outcome, c.outcome) << c.name;
        EXPECT_EQ(v.filter, c.filter) << c.name;
        EXPECT_EQ(v.hasRule, !c.file.empty()) << c.name << ": " << decided.verdict;
        // The rule's fields are compared only when a rule came back, so a missing one gives a
        // single failure above instead of four.
        if (v.hasRule) {
            EXPECT_EQ(v.rule.file, c.file) << c.name;
            EXPECT_EQ(v.rule.line, c.line) << c.name;
            EXPECT_EQ(v.rule.text, c.text) << c.name;
        }
        // A failed configuration and a refusal differ in the verdict but give the same response:
        // anything except "accepted" suppresses the channel.
        EXPECT_EQ(decided.response, std::string(c.outcome) == "accepted" ? MQXCC_OK : MQXCC_SUPPRESS_FUNCTION)
            << c.name;
    }
}

// The MCA user a rule chose, short and long, with the rule; and a limited
// channel's numbers with its MAXCHL= line at MQXR_INIT.
TEST_F(ChainTest, VerdictCarriesTheMcaUserAndTheLimit) {
    Ini("MAXCHL=CH;1;\nCON=*;*;\nSSL=CN=pay-app-*;MCA=CN(1,12);\n");
    ch.scydata = "*";
    ch.hasSslPeer = true;
    // CN(1,12) takes 12 characters from the first on: "pay-app-" has 8 and "0042" adds 4, giving
    // pay-app-0042 and dropping "-long". As 12 is also the length of a short MQ user id, the short
    // and the long form are equal here.
    ch.sslPeer = "CN=pay-app-0042-long,O=ACME";
    // Stays alive to the end of the test, because it has to hold the one place that MAXCHL=CH;1;
    // allows while the second instance tries to start.
    std::unique_ptr<Instance> first = NewInstance();
    ModuleVerdict v;
    ASSERT_TRUE(ParseVerdict(first->Call(MQXR_INIT).verdict, &v));
    EXPECT_EQ(v.outcome, "accepted");
    EXPECT_EQ(v.active, 1);
    EXPECT_EQ(v.limit, 1);
    const CallOutcome decided = first->Call(MQXR_INIT_SEC);
    ASSERT_TRUE(ParseVerdict(decided.verdict, &v)) << decided.verdict;
    ASSERT_TRUE(v.hasMca && v.hasMcaRule) << decided.verdict;
    EXPECT_EQ(v.mcaShort, "pay-app-0042");
    EXPECT_EQ(v.mcaLong, "pay-app-0042");
    EXPECT_EQ(v.mcaRule.line, 3);
    ASSERT_EQ(v.rules.size(), 2u) << decided.verdict;
    EXPECT_EQ(v.rules[0].text, "CON=*;*;");

    std::unique_ptr<Instance> second = NewInstance();
    const CallOutcome over = second->Call(MQXR_INIT);
    ASSERT_TRUE(ParseVerdict(over.verdict, &v)) << over.verdict;
    EXPECT_EQ(v.outcome, "refused");
    EXPECT_EQ(v.filter, "CheckRunningChannels");
    // The refused instance is counted as well: the first one and itself make 2, which is over the
    // limit of 1.
    EXPECT_EQ(v.active, 2);
    EXPECT_EQ(v.limit, 1);
    EXPECT_EQ(v.rule.text, "MAXCHL=CH;1;");
    EXPECT_EQ(v.rule.line, 1);
    ASSERT_EQ(v.lines.size(), 2u);
    // rfind from position 0 matches only at the start, so this tests what the line begins with and
    // leaves its end open.
    EXPECT_EQ(v.lines[1].rfind("MAX active channels set on [CH] was exceeded", 0), 0u) << v.lines[1];
}

// TessarynLastVerdict answers only for a live instance and never writes
// past the buffer: a buffer too small gets "" and the length it needs.
TEST_F(ChainTest, LastVerdictIsBoundedAndOnlyForALiveInstance) {
    Module::VerdictFn *fn = module_->verdictEntry();
    ASSERT_NE(fn, nullptr);
    Ini("CON=*;*;BLOCK;\n");
    ch.scydata = "*";
    std::unique_ptr<Instance> in = NewInstance();
    // Before MQXR_INIT the exit user area refers to no state of the module, so the answer is -1,
    // the same as for a null MQCXP. An unknown version or a negative size gives -2 instead.
    EXPECT_EQ(fn(1, &in->cxp(), nullptr, 0), -1) << "no instance anchored yet";
    in->Call(MQXR_INIT);
    EXPECT_EQ(fn(1, nullptr, nullptr, 0), -1);
    EXPECT_EQ(fn(2, &in->cxp(), nullptr, 0), -2);
    EXPECT_EQ(fn(1, &in->cxp(), nullptr, -1), -2);
    char none[64];
    ASSERT_GT(fn(1, &in->cxp(), none, sizeof none), 0);
    // After MQXR_INIT on a channel without a limit nothing has been decided, and the verdict says
    // so instead of being an error. The text has 52 characters and fits the 64 bytes with its
    // terminator.
    EXPECT_STREQ(none, "{\"version\":1,\"outcome\":\"none\",\"rules\":[],\"lines\":[]}");
    in->Call(MQXR_INIT_SEC);
    // A null buffer of size 0 asks for the length alone, which does not include the terminator.
    const long need = fn(1, &in->cxp(), nullptr, 0);
    ASSERT_GT(need, 0);
    // The eight extra bytes and the fill of x make a write past the size that is passed visible.
    std::vector<char> buf(static_cast<size_t>(need) + 8, 'x');
    // One byte short, since the terminator needs room too. The length is returned all the same, so
    // a caller can tell by a result not below its size that the text did not fit.
    EXPECT_EQ(fn(1, &in->cxp(), buf.data(), need), need);
    EXPECT_EQ(buf[0], '\0') << "a text that does not fit is not cut";
    EXPECT_EQ(buf[static_cast<size_t>(need)], 'x');
    // The smallest size that works: the text fills need bytes, the terminator goes to index need,
    // and the byte after it must still be x.
    EXPECT_EQ(fn(1, &in->cxp(), buf.data(), need + 1), need);
    EXPECT_EQ(std::string(buf.data()).size(), static_cast<size_t>(need));
    EXPECT_EQ(buf[static_cast<size_t>(need) + 1], 'x');
    // A copy with its user area overwritten stands for an MQCXP that the module never set up. The
    // module has to recognise that the bytes lead to no instance of its own rather than follow
    // them.
    MQCXP garbage = in->cxp();
    std::memset(garbage.ExitUserArea, 0x5a, sizeof garbage.ExitUserArea);
    EXPECT_EQ(fn(1, &garbage, buf.data(), need + 1), -1);
    // Copied before MQXR_TERM so that the old user area survives whatever that call does to the
    // original. It then refers to state that has ended, and the answer must be -1, not the last
    // verdict.
    MQCXP kept = in->cxp();
    in->Call(MQXR_TERM);
    EXPECT_EQ(fn(1, &kept, buf.data(), need + 1), -1) << "the state went with MQXR_TERM";
}

}  // namespace
