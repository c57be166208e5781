// InitialiseData from SCYDATA, and the dispatch rules of one call.
#include <cstring>

#include "exit/state.h"
#include "exit/storage.h"
#include "sandbox.h"
#include "ws_fixture.h"

// Tests the exit at two levels: InitialiseData called directly, and the entry point called the way
// a queue manager calls it. Both take their channel definition and exit parameters from Records.
// InitTest writes the queue manager's files into the sandbox, calls through Init and reads the
// outcome from the work storage, the state and the default log. The Dispatch tests go through
// Records::Call, where ExitUserArea ties the calls of one instance together from MQXR_INIT to
// MQXR_TERM. They measure leaks by comparing LiveInstanceStates with its value at the start of the
// test.
void TessarynBlockExit(void *pCXP, void *pCD, MQLONG *pDataLength);

// The exit's allocations go through this wrapper (the unit tests link with
// --wrap=calloc), so a test can make the nth calloc from now fail.
extern "C" void *__real_calloc(size_t n, size_t size);
namespace {
// Being per thread, the counter is run down only by allocations of the thread that set it.
thread_local int tFailCalloc = 0;  // 0: none fails; n: the nth from now fails
}
extern "C" void *__wrap_calloc(size_t n, size_t size) {
    // With 2, the first call lowers the counter to 1 and succeeds, and the second lowers it to 0
    // and returns null. From then on the first condition is false, so just one allocation fails
    // and the counter does not go below 0.
    if (tFailCalloc > 0 && --tFailCalloc == 0) return nullptr;
    return __real_calloc(n, size);
}

namespace {

// Fills a fixed-width MQ field: padded with blanks and without a terminator. A text longer than
// the field is cut to n bytes, so code reading the field has to go by its width.
void Blank(char *field, size_t n, const char *text) {
    std::memset(field, ' ', n);
    std::memcpy(field, text, std::min(n, std::strlen(text)));
}

// The two records of one channel instance. They live as long as the object, so whatever the exit
// stores in ExitUserArea during one Call is there for the next.
struct Records {
    MQCD cd;
    MQCXP cxp;
    Records(const char *scydata, const char *conname = "10.1.2.3(1414)") {
        std::memset(&cd, 0, sizeof cd);
        // This also clears ExitUserArea, so a new instance starts with no state address in it.
        std::memset(&cxp, 0, sizeof cxp);
        Blank(cd.ChannelName, 20, "APP1.SVRCONN");
        Blank(cd.QMgrName, 48, "QM1");
        Blank(cd.SecurityExit, 128, "Tessaryn(BlockExit)");
        Blank(cd.SecurityUserData, 32, scydata);
        Blank(cd.ConnectionName, 264, conname);
        Blank(cd.RemoteUserIdentifier, 12, "app1");
        Blank(cd.MCAUserIdentifier, 12, "");
        cd.Version = 7;
        cd.ChannelType = MQCHT_SVRCONN;
        std::memcpy(cxp.StrucId, "CXP ", 4);
        cxp.Version = 9;
        cxp.ExitId = MQXT_CHANNEL_SEC_EXIT;
    }
    MQLONG Call(MQLONG reason) {
        cxp.ExitReason = reason;
        // A value that is none of the expected responses, so a call that fails to set its answer
        // cannot pass on the one left by the call before.
        cxp.ExitResponse = 12345;
        MQLONG len = 0;
        TessarynBlockExit(&cxp, &cd, &len);
        return cxp.ExitResponse;
    }
};

// The queue manager's own files, as the exit finds them in the sandbox.
class InitTest : public WorkStorageTest {
protected:
    void SetUp() override {
        WorkStorageTest::SetUp();
        sandbox::WriteFile("/var/mqm/mqs.ini",
                           "QueueManager:\n   Name=QM1\n   Prefix=/var/mqm\n   Directory=QM1\n");
        // The exit finds its directory in two steps: mqs.ini leads from the name QM1 to the queue
        // manager's directory, and qm.ini there names the exits path. Pointing that at dir lets a
        // test place its own Tessaryn.ini.
        sandbox::WriteFile("/var/mqm/qmgrs/QM1/qm.ini", "ExitPath:\n   ExitsDefaultPath=" + dir + "\n");
        // The log has a fixed path that all tests share, so lines of an earlier test have to go
        // before exact comparisons can work.
        std::remove("/var/mqm/exits/Tessaryn001.log");
        state = std::make_unique<ExitInstanceState>();
        std::memset(state.get(), 0, sizeof *state);
    }
    int Init(const Records &r, int reason = MQXR_INIT) {
        InitEmerg(ws.get());
        // InitialiseData is not given the MQCXP, so the version has to be put into the work
        // storage first. The self-signed setting in SwitchFlags depends on it.
        ws->call.lExitParmsVersion = r.cxp.Version;
        return InitialiseData(const_cast<MQCD *>(&r.cd), ws.get(), state.get(), reason);
    }
    // Lines the exit wrote to its default log.
    std::vector<std::string> ExitLog() const {
        std::vector<std::string> t;
        for (const auto &l : SplitLines(ReadAll("/var/mqm/exits/Tessaryn001.log"))) t.push_back(TextOf(l));
        return t;
    }
    // Owned by the test and kept across Init calls, which lets a second Init play a later call of
    // the same instance.
    std::unique_ptr<ExitInstanceState> state;
};

}  // namespace

TEST_F(InitTest, ScyDataFlagsAndTraceLevel) {
    struct Case {
        const char *scydata;
        // 2 means the call goes on, 1 that the connection is refused.
        int rc;
        // The level is not simply the digit: -d alone gives 2, -d0 gives 1, -d1 gives 3 and -d8
        // gives 8. When the flag is repeated the last one counts, so -d0-d1 gives 3.
        int trace;
        const char *patterns;
        // The data as kept, up to the first blank: "*;-d1 -q" becomes "*;-d1", and the -q has no
        // effect.
        const char *scy;
    } cases[] = {
        {"", 2, 0, "NONE;", ""},
        {"   -d", 2, 0, "NONE;", ""},  // leading blank: nothing after it counts
        {"*;-d1 -q", 2, 3, "*;", "*;-d1"},
        {"-d", 2, 2, "NONE;", "-d"},
        {"-d0", 2, 1, "NONE;", "-d0"},
        {"-d1", 2, 3, "NONE;", "-d1"},
        {"-d8", 2, 8, "NONE;", "-d8"},
        {"-d0-d1", 2, 3, "NONE;", "-d0-d1"},
        {"FN=/opt/x-dir/p.ini;", 2, 2, "FN=/opt/x", "FN=/opt/x-dir/p.ini;"},
        {"abc", 1, 0, "abc", "abc"},
        {"NONEX", 2, 0, "NONEX", "NONEX"},
        {"10.1.*,10.2.*;-d", 2, 2, "10.1.*,10.2.*;", "10.1.*,10.2.*;-d"},
        {"?x", 2, 0, "?x", "?x"},
    };
    for (const auto &c : cases) {
        Records r(c.scydata);
        EXPECT_EQ(Init(r), c.rc) << c.scydata;
        EXPECT_EQ(ws->set.lTraceLevel, c.trace) << c.scydata;
        EXPECT_STREQ(ws->set.Patterns, c.patterns) << c.scydata;
        EXPECT_STREQ(ws->call.ScyData, c.scy) << c.scydata;
    }
}

TEST_F(InitTest, SwitchFlags) {
    struct Case {
        const char *scydata;
        int cxpVersion;
        // The plain "*" row shows the defaults; the rows with a flag change just the columns that
        // the flag controls. Exit parameters of version 5 turn selfSigned on without -s, those of
        // version 6 do not.
        int useIni, tmpPath, dest, selfSigned, blockMqm, allowBlank;
    } cases[] = {
        {"*", 9, 1, 1, 1, 0, 0, 0},
        {"*;-i", 9, 0, 1, 1, 0, 0, 0},
        {"*;-t", 9, 1, 0, 1, 0, 0, 0},
        {"*;-w", 9, 1, 1, 2, 0, 0, 0},
        {"*;-s", 9, 1, 1, 1, 1, 0, 0},
        {"*", 5, 1, 1, 1, 1, 0, 0},
        {"*", 6, 1, 1, 1, 0, 0, 0},
        {"*;-n+b", 9, 1, 1, 1, 0, 1, 1},
        {"FN=/x;-n+b", 9, 1, 1, 1, 0, 0, 0},  // a named file: -n and +b take no effect
    };
    for (const auto &c : cases) {
        Records r(c.scydata);
        r.cxp.Version = c.cxpVersion;
        EXPECT_EQ(Init(r), 2) << c.scydata;
        EXPECT_EQ(ws->set.bUseIniFile, c.useIni) << c.scydata;
        EXPECT_EQ(ws->set.bTmpPath, c.tmpPath) << c.scydata;
        EXPECT_EQ(ws->set.lLogDestination, c.dest) << c.scydata;
        EXPECT_EQ(ws->set.bAllowSelfSigned, c.selfSigned) << c.scydata;
        EXPECT_EQ(ws->set.bBlockMqmUsers, c.blockMqm) << c.scydata;
        EXPECT_EQ(ws->set.bAllowBlankUserID, c.allowBlank) << c.scydata;
    }
}

TEST_F(InitTest, RefusalAndAdjustingLines) {
    Records bad("abc");
    EXPECT_EQ(Init(bad), 1);
    Records adjust("-d");
    EXPECT_EQ(Init(adjust), 2);
    auto log = ExitLog();
    // Both Init calls append to the same log, so each line is searched for, wherever it stands.
    EXPECT_NE(std::find(log.begin(), log.end(), "Errors SCYDATA specification - Connection refused for Channel [APP1.SVRCONN]"),
              log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "adjusting SCYDATA to \"NONE;\""), log.end());
}

TEST_F(InitTest, ConnectionNameCapturedAtInit) {
    Records r("*");
    EXPECT_EQ(Init(r), 2);
    EXPECT_STREQ(ws->conn.ConName, "10.1.2.3");
    EXPECT_STREQ(state->ConName, "10.1.2.3");
    EXPECT_STREQ(ws->conn.RemUID, "app1");
    EXPECT_STREQ(ws->call.ChannelName, "APP1.SVRCONN");
    EXPECT_STREQ(ws->set.QMgrShortName, "QM1");

    // A later call starts from the name seen at INIT.
    Blank(r.cd.ConnectionName, 264, "192.168.9.9");
    EXPECT_EQ(Init(r, MQXR_INIT_SEC), 2);
    EXPECT_STREQ(ws->conn.ConName, "10.1.2.3");
}

TEST_F(InitTest, FixWarningForUnknownConnectionName) {
    for (const char *name : {"0.0.0.0", ""}) {
        // Both names must give the warning and nothing else, so each round starts with no log.
        std::remove("/var/mqm/exits/Tessaryn001.log");
        Records r("*", name);
        EXPECT_EQ(Init(r), 2);
        EXPECT_EQ(ExitLog(), std::vector<std::string>{"Warning: It seems like your queue manager needs fix 6.0.2.1 or later"})
            << name;
    }
}

TEST_F(InitTest, FullFieldsAndOldRecords) {
    Records r("*");
    // Every byte of these fields is used, with no blank or zero to mark the end. The lengths below
    // equal the field widths, so the copies need room for a terminator of their own.
    std::memset(r.cd.SecurityUserData, '*', 32);
    std::memset(r.cd.ConnectionName, '1', 264);
    std::memset(r.cd.RemoteUserIdentifier, 'U', 12);
    std::memset(r.cd.ChannelName, 'C', 20);
    std::memset(r.cd.SecurityExit, '\xff', 128);
    EXPECT_EQ(Init(r), 2);
    EXPECT_EQ(std::strlen(ws->call.ScyData), 32u);
    EXPECT_EQ(std::strlen(ws->conn.ConName), 264u);
    EXPECT_EQ(std::strlen(ws->conn.RemUID), 12u);
    EXPECT_EQ(std::strlen(ws->call.ChannelName), 20u);
    EXPECT_EQ(std::strlen(ws->call.SecurityExitName), 128u);

    // A queue manager that mqs.ini does not list is refused.
    Records unknown("*");
    std::memset(unknown.cd.QMgrName, '\xff', 48);
    EXPECT_EQ(Init(unknown), 1);
    // The 48-byte name is cut to 8 characters for the short name, even on the refused call.
    EXPECT_EQ(std::strlen(ws->set.QMgrShortName), 8u);

    // A version-1 channel definition carries no connection name or user id.
    Records old("*");
    // The constructor did fill both fields, and the state still holds the name of the first Init.
    // Empty results therefore show that the version decides and that MQXR_INIT does not fall back
    // on an older name.
    old.cd.Version = 1;
    EXPECT_EQ(Init(old), 2);
    EXPECT_STREQ(ws->conn.ConName, "");
    EXPECT_STREQ(ws->conn.RemUID, "");
}

TEST(Dispatch, CallsThatFindNoStateOrTheWrongExit) {
    long live = LiveInstanceStates();
    struct Case {
        MQLONG exitId;
        MQLONG reason;
        // Fills ExitUserArea with bytes that are not zero and lead to no state, as opposed to an
        // area that is simply empty.
        bool garbageArea;
        // Without a state, MQXR_TERM is still answered with OK, as there is nothing left to end;
        // the other reasons are suppressed.
        MQLONG response;
    } cases[] = {
        {MQXT_CHANNEL_MSG_EXIT, MQXR_INIT, false, MQXCC_SUPPRESS_FUNCTION},
        {MQXT_CHANNEL_SEC_EXIT, MQXR_INIT_SEC, false, MQXCC_SUPPRESS_FUNCTION},
        {MQXT_CHANNEL_SEC_EXIT, MQXR_INIT_SEC, true, MQXCC_SUPPRESS_FUNCTION},
        {MQXT_CHANNEL_SEC_EXIT, MQXR_SEC_PARMS, true, MQXCC_SUPPRESS_FUNCTION},
        {MQXT_CHANNEL_SEC_EXIT, MQXR_TERM, true, MQXCC_OK},
        {MQXT_CHANNEL_SEC_EXIT, MQXR_TERM, false, MQXCC_OK},
    };
    for (const auto &c : cases) {
        Records r("*");
        r.cxp.ExitId = c.exitId;
        if (c.garbageArea) std::memset(r.cxp.ExitUserArea, 0xA5, sizeof r.cxp.ExitUserArea);
        MQBYTE before[16];
        std::memcpy(before, r.cxp.ExitUserArea, 16);
        EXPECT_EQ(r.Call(c.reason), c.response) << c.exitId << " " << c.reason;
        EXPECT_EQ(std::memcmp(before, r.cxp.ExitUserArea, 16), 0) << "no state is touched or made";
    }
    EXPECT_EQ(LiveInstanceStates(), live);
}

TEST(Dispatch, InstanceLife) {
    sandbox::WriteFile("/var/mqm/mqs.ini", "QueueManager:\n   Name=QM1\n   Prefix=/var/mqm\n   Directory=QM1\n");
    sandbox::WriteFile("/var/mqm/qmgrs/QM1/qm.ini", "ExitPath:\n   ExitsDefaultPath=/var/mqm/exits\n");
    long live = LiveInstanceStates();
    Records r("*");
    EXPECT_EQ(r.Call(MQXR_INIT), MQXCC_OK);
    EXPECT_EQ(LiveInstanceStates(), live + 1);
    EXPECT_EQ(r.Call(MQXR_INIT_SEC), MQXCC_OK);
    EXPECT_EQ(r.cxp.ExitResponse2, 0);
    // A reason this exit does not serve is suppressed but does not end the instance: the next call
    // still finds its state.
    EXPECT_EQ(r.Call(MQXR_RETRY), MQXCC_SUPPRESS_FUNCTION);
    MQCD before = r.cd;
    // With exit parameters of version 4 the call is accepted, but the channel definition must come
    // back byte for byte unchanged.
    r.cxp.Version = 4;
    EXPECT_EQ(r.Call(MQXR_SEC_PARMS), MQXCC_OK);
    EXPECT_EQ(std::memcmp(&before, &r.cd, sizeof before), 0);
    EXPECT_EQ(r.Call(MQXR_TERM), MQXCC_OK);
    EXPECT_EQ(LiveInstanceStates(), live);
    // The anchor is gone: a call after TERM finds no state.
    EXPECT_EQ(r.Call(MQXR_INIT_SEC), MQXCC_SUPPRESS_FUNCTION);

    // An instance started again without ending keeps one state, not two.
    EXPECT_EQ(r.Call(MQXR_INIT), MQXCC_OK);
    EXPECT_EQ(r.Call(MQXR_INIT), MQXCC_OK);
    EXPECT_EQ(LiveInstanceStates(), live + 1);
    EXPECT_EQ(r.Call(MQXR_TERM), MQXCC_OK);
    EXPECT_EQ(LiveInstanceStates(), live);
}

TEST(Dispatch, StateThatCannotBeAllocatedLeavesNoAnchor) {
    sandbox::WriteFile("/var/mqm/mqs.ini", "QueueManager:\n   Name=QM1\n   Prefix=/var/mqm\n   Directory=QM1\n");
    sandbox::WriteFile("/var/mqm/qmgrs/QM1/qm.ini", "ExitPath:\n   ExitsDefaultPath=/var/mqm/exits\n");
    long live = LiveInstanceStates();
    Records r("*");
    EXPECT_EQ(r.Call(MQXR_INIT), MQXCC_OK);
    // Started again without its MQXR_TERM, and the new state cannot be had
    // (the call's work storage is a kept one, or else the first calloc; the
    // state's is the next).
    tFailCalloc = KeptWorkStorages() > 0 ? 1 : 2;
    EXPECT_EQ(r.Call(MQXR_INIT), MQXCC_SUPPRESS_FUNCTION);
    // Disarmed at once: had the call made fewer allocations than counted on, the failure would
    // otherwise hit a later one.
    tFailCalloc = 0;
    EXPECT_EQ(LiveInstanceStates(), live);
    const MQBYTE zero[8] = {};
    EXPECT_EQ(std::memcmp(r.cxp.ExitUserArea, zero, sizeof zero), 0) << "the freed state's address is gone";
    // With the address cleared, ending the instance finds nothing to free; an address left behind
    // would point to the state already released.
    EXPECT_EQ(r.Call(MQXR_TERM), MQXCC_OK);
    EXPECT_EQ(LiveInstanceStates(), live);
}

TEST(Dispatch, MissingRecords) {
    MQCXP cxp{};
    cxp.ExitId = MQXT_CHANNEL_SEC_EXIT;
    cxp.ExitReason = MQXR_INIT;
    cxp.Version = 9;
    TessarynBlockExit(&cxp, nullptr, nullptr);
    EXPECT_EQ(cxp.ExitResponse, MQXCC_SUPPRESS_FUNCTION);
    TessarynBlockExit(nullptr, nullptr, nullptr);  // nowhere to answer: nothing happens
}

TEST(Dispatch, ImpossibleRecordVersionsAreRefused) {
    long live = LiveInstanceStates();
    for (MQLONG cxpVersion : {0, -5, 9})
        for (MQLONG cdVersion : {0, -5, 7}) {
            // The one pair in which both versions are valid. The other eight each have at least
            // one impossible version, and one is enough for a refusal.
            if (cxpVersion == 9 && cdVersion == 7) continue;
            Records r("*");
            r.cxp.Version = cxpVersion;
            r.cd.Version = cdVersion;
            EXPECT_EQ(r.Call(MQXR_INIT), MQXCC_SUPPRESS_FUNCTION) << cxpVersion << " " << cdVersion;
            EXPECT_EQ(r.Call(MQXR_TERM), MQXCC_OK);
        }
    EXPECT_EQ(LiveInstanceStates(), live) << "nothing allocated";
}

TEST_F(InitTest, FileBrokenAfterInitStillSaysWhy) {
    Records r("*");
    // The file is sound at MQXR_INIT and broken before the next call, which reads it again and
    // refuses.
    sandbox::WriteFile(dir + "/Tessaryn.ini", "Userids=app1;\n");
    EXPECT_EQ(Init(r), 2);
    sandbox::WriteFile(dir + "/Tessaryn.ini", "Bogus=1;\n");
    EXPECT_EQ(Init(r, MQXR_INIT_SEC), 1);
    EXPECT_EQ(ExitLog(), std::vector<std::string>{"Errors found in Tessaryn.ini - Connection refused for Channel [APP1.SVRCONN]"});
    std::remove("/var/mqm/exits/Tessaryn001.log");
    // The result is still 1, as the file is still broken; only the log line is left out.
    EXPECT_EQ(Init(r, MQXR_TERM), 1);
    EXPECT_TRUE(ExitLog().empty()) << "a closing instance is not refused";
}
