// Warn-only mode through the built module: a refusal of a filter or of the
// limit is written and let through, the chain goes on, the counts stay
// true, and what cannot be decided is refused all the same.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent.h"
#include "decision.h"
#include "module_fixture.h"
#include "sandbox.h"
#include "table_view.h"
#include "tool_run.h"

using namespace tsrn_sim;

namespace {

const std::string kIni = "/var/mqm/exits/Tessaryn.ini";
const std::string kRecords = "/var/mqm/exits/Tessaryn001.jsonl";
const std::string kTableKey = "/tmp/.QM1_Tessaryn.2";
const char kWouldBe[] = "Connection would be refused (WarnOnly), Channel [CH] ConName [10.1.2.3] User [APP1]";

class WarnOnlyTest : public ModuleTest {
protected:
    void SetUp() override {
        ClearVarMqm();
        RemoveTableAndLocks("QM1");
        WriteQM1();
        StartChannel();
        sandbox::TakeDevLogLines();
    }
    void TearDown() override { RemoveTableAndLocks("QM1"); }

    // One life: MQXR_INIT, MQXR_INIT_SEC (its outcome in *decided),
    // MQXR_SEC_PARMS, MQXR_TERM; the MCA user after the decision in *mca.
    void Life(CallOutcome *decided, std::string *mca = nullptr) {
        std::unique_ptr<Instance> in = NewInstance();
        ASSERT_EQ(in->Call(MQXR_INIT).response, MQXCC_OK);
        *decided = in->Call(MQXR_INIT_SEC);
        if (mca != nullptr) *mca = in->ShortMCAUser();
        if (decided->response == MQXCC_OK) in->Call(MQXR_SEC_PARMS);
        in->Call(MQXR_TERM);
    }
    std::string All() const {
        std::string all;
        for (const std::string &t : Texts()) all += "\n  " + t;
        return all;
    }
    // Where line stands among the lines logged, -1 when it is not there.
    int At(const std::string &line) const {
        const std::vector<std::string> t = Texts();
        for (size_t i = 0; i < t.size(); ++i)
            if (t[i] == line) return static_cast<int>(i);
        return -1;
    }
};

// A would-be refusal writes its lines and the warn-only line after them,
// the call is let through and the chain ends with the accept line; the
// verdict is warned, by the first filter that would have refused and its
// rule.
TEST_F(WarnOnlyTest, AWouldBeRefusalIsWrittenAndLetThrough) {
    struct Case {
        const char *name;
        const char *scydata;
        std::string ini;
        std::vector<std::string> refusal;  // the lines it would have written, in order
        const char *filter;
        long line;
        const char *rule;  // null: no one rule refused
    } cases[] = {
        {"Patterns=", "", "WarnOnly=Y;\nPatterns=10.9.*;\n",
         {"  Connection refused for pattern [10.9.*;] ChannelName=[CH] user=[APP1] ConnName=[10.1.2.3]"},
         "CheckConnectionPattern", 0, nullptr},  // no pattern matched: no line refused
        {"BlockUsers=", "*", "BlockUsers=APP1;\nWarnOnly=Y;\n",
         {"Connection refused, Channel [CH] ConName [10.1.2.3] User [APP1] is in negative list [APP1,]"},
         "CheckBlockedUserId", 1, "BlockUsers=APP1;"},
        {"CON= BLOCK", "*", "WarnOnly=Y;\nCON=10.1.*;APP1;BLOCK;\n",
         {"Connection refused, CON was requested blocked",
          "Connection refused, Channel [CH] ConName [10.1.2.3] User [APP1] was not accepted in CON="},
         "CheckCONList", 2, "CON=10.1.*;APP1;BLOCK;"},
    };
    for (const Case &c : cases) {
        SetUp();
        Ini(c.ini);
        ch.scydata = c.scydata;
        CallOutcome decided;
        Life(&decided);
        EXPECT_EQ(decided.response, MQXCC_OK) << c.name;
        int at = -1;
        for (const std::string &l : c.refusal) {
            const int next = At(l);
            EXPECT_GT(next, at) << c.name << ": " << l << All();
            at = next;
        }
        EXPECT_EQ(At(kWouldBe), at + 1) << c.name << All();
        EXPECT_GT(At("Connection accepted, Channel [CH] ConName [10.1.2.3] Flags [IQNiL=0 WarnOnly=Y] User [APP1]"),
                  at + 1)
            << c.name << All();
        ModuleVerdict v;
        ASSERT_TRUE(ParseVerdict(decided.verdict, &v)) << c.name << ": " << decided.verdict;
        EXPECT_EQ(v.outcome, "warned") << c.name;
        EXPECT_EQ(v.filter, c.filter) << c.name;
        ASSERT_EQ(v.hasRule, c.rule != nullptr) << c.name << ": " << decided.verdict;
        if (c.rule != nullptr) {
            EXPECT_EQ(v.rule.file, kIni) << c.name;
            EXPECT_EQ(v.rule.line, c.line) << c.name;
            EXPECT_EQ(v.rule.text, c.rule) << c.name;
        }
        EXPECT_EQ(v.lines, c.refusal) << c.name << ": the verdict keeps the first would-be refusal's lines";
    }
}

// The chain goes on after a would-be refusal: every filter that would
// refuse is told, the verdict names the first, and a later rule still
// chooses the MCA user.
TEST_F(WarnOnlyTest, TheChainGoesOnAndALaterRuleChoosesTheMcaUser) {
    Ini("WarnOnly=Y;\nUserids=BOB;\nCON=10.1.*;APP1;BLOCK;\nSSL=CN=pay-*;MCA=PAYAPP;\n");
    ch.hasSslPeer = true;
    ch.sslPeer = "CN=pay-0042,O=ACME";
    CallOutcome decided;
    std::string mca;
    Life(&decided, &mca);
    EXPECT_EQ(decided.response, MQXCC_OK);
    EXPECT_EQ(mca, "PAYAPP");
    const int users = At("Connection refused, Channel [CH] ConName [10.1.2.3] User [APP1] not in positive list [BOB,]");
    const int con = At("Connection refused, CON was requested blocked");
    ASSERT_GE(users, 0) << All();
    ASSERT_GT(con, users + 1) << All();
    EXPECT_EQ(At(kWouldBe), users + 1) << All();
    std::vector<std::string> t = Texts();
    EXPECT_EQ(t.at(static_cast<size_t>(con) + 2), kWouldBe) << All();
    EXPECT_GT(At("SSL Set MCA userid to: [PAYAPP]"), con) << All();

    ModuleVerdict v;
    ASSERT_TRUE(ParseVerdict(decided.verdict, &v)) << decided.verdict;
    EXPECT_EQ(v.outcome, "warned");
    EXPECT_EQ(v.filter, "CheckUserId");
    EXPECT_FALSE(v.hasRule) << "a list that lets nobody in has no one line that refused";
    ASSERT_TRUE(v.hasMca && v.hasMcaRule) << decided.verdict;
    EXPECT_EQ(v.mcaShort, "PAYAPP");
    EXPECT_EQ(v.mcaRule.text, "SSL=CN=pay-*;MCA=PAYAPP;");
    EXPECT_EQ(v.mcaRule.line, 4);
}

// Over the MAXCHL= limit the instance is let in and counted; its MQXR_TERM
// gives the place back, so the table ends at 0.
TEST_F(WarnOnlyTest, OverTheLimitIsCountedAndGivenBack) {
    Ini("WarnOnly=Y;\nMAXCHL=CH;1;\n");
    std::unique_ptr<Instance> first = NewInstance(), second = NewInstance();
    ASSERT_EQ(first->Call(MQXR_INIT).response, MQXCC_OK);
    watch.Restart();
    const CallOutcome over = second->Call(MQXR_INIT);
    EXPECT_EQ(over.response, MQXCC_OK);
    EXPECT_EQ(ChannelActive(kTableKey, "CH"), 2);
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "Connection refused, Channel [CH] ConName [10.1.2.3] User [APP1] requested by "
                           "CheckRunningChannels()",
                           "MAX active channels set on [CH] was exceeded, limit was [1] Active was [2]. Connection "
                           "was refused.",
                           kWouldBe}));
    ModuleVerdict v;
    ASSERT_TRUE(ParseVerdict(over.verdict, &v)) << over.verdict;
    EXPECT_EQ(v.outcome, "warned");
    EXPECT_EQ(v.filter, "CheckRunningChannels");
    EXPECT_EQ(v.rule.text, "MAXCHL=CH;1;");
    EXPECT_EQ(v.active, 2);
    EXPECT_EQ(v.limit, 1);
    EXPECT_EQ(second->Call(MQXR_INIT_SEC).response, MQXCC_OK);
    second->Call(MQXR_TERM);
    EXPECT_EQ(ChannelActive(kTableKey, "CH"), 1);
    first->Call(MQXR_TERM);
    TableView t;
    ASSERT_TRUE(ReadTable(kTableKey, &t, nullptr));
    for (const TableEntryView &e : t.entries) EXPECT_EQ(e.active, 0) << e.name;
}

// The setting acts where its line is in effect: a queue manager's or a
// channel's section alone; elsewhere the refusal stands.
TEST_F(WarnOnlyTest, ActsOnlyWhereItsSectionIsInEffect) {
    struct Case {
        const char *name;
        const char *ini;
        const char *channel;
        bool warned;
    } cases[] = {
        {"this queue manager's section", "Userids=BOB;\nQMGR=QM1;\nWarnOnly=Y;\n", "CH", true},
        {"another queue manager's section", "Userids=BOB;\nQMGR=QM2;\nWarnOnly=Y;\n", "CH", false},
        {"this channel's section", "Userids=BOB;\nCHANNEL=CH;\nWarnOnly=Y;\n", "CH", true},
        {"another channel's section", "Userids=BOB;\nCHANNEL=CH;\nWarnOnly=Y;\n", "OTHER", false},
        {"set, then set off", "WarnOnly=Y;\nUserids=BOB;\nWarnOnly=N;\n", "CH", false},
    };
    for (const Case &c : cases) {
        SetUp();
        Ini(c.ini);
        ch.channel = c.channel;
        CallOutcome decided;
        Life(&decided);
        EXPECT_EQ(decided.response, c.warned ? MQXCC_OK : MQXCC_SUPPRESS_FUNCTION) << c.name << All();
        ModuleVerdict v;
        ASSERT_TRUE(ParseVerdict(decided.verdict, &v)) << c.name;
        EXPECT_EQ(v.outcome, c.warned ? "warned" : "refused") << c.name;
        EXPECT_EQ(Logged("Connection would be refused (WarnOnly)"), c.warned) << c.name << All();
    }
}

// Warn-only relaxes decisions, never failures: a configuration that cannot
// be read or interpreted refuses as before, and says nothing of warn-only.
TEST_F(WarnOnlyTest, AConfigurationErrorStillRefuses) {
    for (const char *ini : {"WarnOnly=Y;\nBogus=1;\n", "WarnOnly=Y;\nPatterns=FN=/var/mqm/exits/missing.ini;\n"}) {
        SetUp();
        Ini(ini);
        std::unique_ptr<Instance> in = NewInstance();
        const MQLONG init = in->Call(MQXR_INIT).response;
        const CallOutcome decided = in->Call(MQXR_INIT_SEC);
        EXPECT_TRUE(init == MQXCC_SUPPRESS_FUNCTION || decided.response == MQXCC_SUPPRESS_FUNCTION) << ini << All();
        if (init == MQXCC_OK) {
            ModuleVerdict v;
            ASSERT_TRUE(ParseVerdict(decided.verdict, &v)) << ini;
            EXPECT_EQ(v.outcome, "failed") << ini;
        }
        in->Call(MQXR_TERM);
        EXPECT_FALSE(Logged("WarnOnly")) << ini << All();
    }
}

// A peer name no queue manager hands over (longer than its field, a
// length without a pointer, a NUL inside) cannot be held to the SSL= rules:
// it is a failure, which warn-only mode refuses as before.
TEST_F(WarnOnlyTest, AnImpossiblePeerNameStillRefuses) {
    struct Case {
        const char *name;
        std::string peer;
        bool dropPointer;
        const char *line;
    } cases[] = {
        {"over its most", "CN=" + std::string(600, 'a'), false,
         "Connection refused, SSLPeerName too long max [512] was [603]"},
        {"length without pointer", "CN=pay-0042,O=ACME", true,
         "Connection refused, SSLPeerName of length [18] was not passed"},
        {"NUL inside", std::string("CN=pay-0042\0,O=ACME", 19), false,
         "Connection refused, SSLPeerName holds a NUL byte"},
    };
    for (const Case &c : cases) {
        SetUp();
        Ini("WarnOnly=Y;\nSSL=CN=pay-*;MCA=PAYAPP;\n");
        ch.hasSslPeer = true;
        ch.sslPeer = c.peer;
        std::unique_ptr<Instance> in = NewInstance();
        ASSERT_EQ(in->Call(MQXR_INIT).response, MQXCC_OK) << c.name;
        if (c.dropPointer) in->cd().SSLPeerNamePtr = nullptr;
        const CallOutcome decided = in->Call(MQXR_INIT_SEC);
        EXPECT_EQ(decided.response, MQXCC_SUPPRESS_FUNCTION) << c.name << All();
        EXPECT_TRUE(Logged(c.line)) << c.name << All();
        EXPECT_FALSE(Logged("WarnOnly")) << c.name << All();
        ModuleVerdict v;
        ASSERT_TRUE(ParseVerdict(decided.verdict, &v)) << c.name << ": " << decided.verdict;
        EXPECT_EQ(v.outcome, "failed") << c.name;
        EXPECT_EQ(v.filter, "CheckSSLList") << c.name;
        in->Call(MQXR_TERM);
    }
}

// On the system log a would-be refusal has the warning priority; the
// accept line keeps the configured one.
TEST_F(WarnOnlyTest, OnTheSystemLogAWouldBeRefusalIsAWarning) {
    Ini("SysLog=BOTH;\nWarnOnly=Y;\nUserids=BOB;\n");
    CallOutcome decided;
    Life(&decided);
    ASSERT_EQ(decided.response, MQXCC_OK);
    // LOG_DAEMON with LOG_WARNING is <28>, with LOG_INFO <30>.
    int warnings = 0, accepts = 0;
    for (const std::string &l : sandbox::TakeDevLogLines()) {
        if (l.find("Connection refused, Channel [CH]") != std::string::npos ||
            l.find("Connection would be refused (WarnOnly)") != std::string::npos) {
            EXPECT_EQ(l.rfind("<28>", 0), 0u) << l;
            ++warnings;
        }
        if (l.find("Connection accepted") != std::string::npos) {
            EXPECT_EQ(l.rfind("<30>", 0), 0u) << l;
            ++accepts;
        }
    }
    EXPECT_EQ(warnings, 2);
    EXPECT_EQ(accepts, 1);
}

// Live traffic recorded in warn-only mode, replayed against a stricter
// folder: the replay tells the would-be refusals that now refuse, and the
// report counts them as warned.
TEST_F(WarnOnlyTest, RecordedWarnedTrafficIsReplayedAndReported) {
    Ini("AuditRecords=Y;\nWarnOnly=Y;\nCON=10.1.*;MALLORY;BLOCK;\nCON=10.1.*;*;MCA=APPUSR;\n");
    for (const char *user : {"BOB", "MALLORY", "CAROL", "MALLORY"}) {
        ch.remoteUser = user;
        CallOutcome decided;
        Life(&decided);
        ASSERT_EQ(decided.response, MQXCC_OK) << user;
    }
    const std::string records = sandbox::ReadFile(kRecords);
    size_t warned = 0;
    for (size_t at = 0; (at = records.find("\"outcome\":\"warned\",\"filter\":\"CheckCONList\","
                                           "\"rule\":{\"file\":\"/var/mqm/exits/Tessaryn.ini\",\"line\":3,",
                                           at)) != std::string::npos;
         ++at)
        ++warned;
    EXPECT_EQ(warned, 2u) << records;
    const std::string file = "/tmp/warned.jsonl";
    ASSERT_TRUE(sandbox::WriteFile(file, records));

    // The stricter folder: the same rules, refusing for real, and CAROL
    // refused too now.
    const std::string cfg = "/tmp/tsrn-warnonly-cfg";
    ASSERT_TRUE(sandbox::WriteFile(cfg + "/mqs.ini", sandbox::ReadFile("/var/mqm/mqs.ini")));
    ASSERT_TRUE(sandbox::WriteFile(cfg + "/qmgrs/QM1/qm.ini", sandbox::ReadFile("/var/mqm/qmgrs/QM1/qm.ini")));
    ASSERT_TRUE(sandbox::WriteFile(cfg + "/exits/Tessaryn.ini",
                                   "CON=10.1.*;MALLORY;BLOCK;\nCON=10.1.*;CAROL;BLOCK;\nCON=10.1.*;*;MCA=APPUSR;\n"));
    ToolResult sim = RunBuiltTool("timeout 60 " + std::string(TSRN_SIM_PATH), "--replay " + file + " --config " + cfg);
    EXPECT_EQ(sim.status, 1) << sim.out;
    EXPECT_NE(sim.out.find("\n3 unchanged, 1 changed\n"), std::string::npos) << sim.out;
    EXPECT_NE(sim.out.find("  connection  conname 10.1.2.3 user CAROL\n"
                           "  outcome     accepted -> refused\n"),
              std::string::npos)
        << sim.out;

    // Run against the folder the traffic was recorded with, each decision
    // comes out as it was: warned from the module's verdict.
    ASSERT_TRUE(sandbox::WriteFile(cfg + "/exits/Tessaryn.ini", sandbox::ReadFile(kIni)));
    ToolResult same = RunBuiltTool("timeout 60 " + std::string(TSRN_SIM_PATH), "--replay " + file + " --config " + cfg);
    EXPECT_EQ(same.status, 0) << same.out;
    EXPECT_NE(same.out.find("\n4 unchanged, 0 changed\n"), std::string::npos) << same.out;

    ToolResult report = RunBuiltTool(BuiltTool("tsrn-report"), file);
    EXPECT_EQ(report.status, 0) << report.out;
    EXPECT_NE(report.out.find("  accepted 2\n  refused  0\n  warned   2 (would-be refusals of warn-only mode)\n"),
              std::string::npos)
        << report.out;
}

}  // namespace
