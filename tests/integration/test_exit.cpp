// The built module driven as a channel agent drives it: one call after the
// other through the simulator, with a fresh /var/mqm for every test.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent.h"
#include "module_fixture.h"
#include "sandbox.h"

using namespace tsrn_sim;
namespace fs = std::filesystem;

namespace {

// Plays channel instances against the built module and checks what the agent gets back and what
// the log holds. The options in ch describe the channel; NewInstance turns them into the records,
// and each Call runs one exit reason and returns a CallOutcome with the responses and the changed
// fields. The exit keeps its state between calls through ExitUserArea in the parameter block, so
// the calls of one life must use the same Instance. Tests with a table of cases run SetUp again
// for each row and set ch only afterwards.
class ExitTest : public ModuleTest {
protected:

    // /var/mqm rebuilt from the shipped tree, with a parameter file of our
    // own (the example's content is not what these tests are about).
    void SetUp() override {
        // Tests also call SetUp by hand, several times in one body, so it must give the same start
        // over a tree that an earlier case has already used.
        ClearVarMqm();
        std::vector<std::pair<std::string, std::string>> files;
        std::string error;
        // A failed ASSERT leaves only SetUp. When gtest makes the call, the test body is then
        // skipped; after a call by hand from a test body, the body goes on.
        ASSERT_TRUE(sandbox::ReadTree(TSRN_SOURCE_DIR "/examples/mqm", &files, &error)) << error;
        // The shipped tree goes in before the files below, so that where a path is in both, the
        // test's own text is written last.
        for (const auto &f : files) ASSERT_TRUE(sandbox::WriteFile("/var/mqm/" + f.first, f.second));
        // Our own small queue-manager files, so the tests stand on what they
        // write and not on the example's content.
        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/mqs.ini",
                                       "AllQueueManagers:\n   DefaultPrefix=/var/mqm\n"
                                       "QueueManager:\n   Name=QM1\n   Prefix=/var/mqm\n   Directory=QM1\n"));
        // The path follows from Prefix and Directory in the mqs.ini above, so the two files must
        // be changed together.
        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/qmgrs/QM1/qm.ini",
                                       "ExitPath:\n   ExitsDefaultPath=/var/mqm/exits\n"
                                       "   ExitsDefaultPath64=/var/mqm/exits64\n"));
        // Holds a comment and no parameter, so the exit runs on its defaults. A test that needs a
        // parameter writes this file again after SetUp and before its first call.
        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/exits/Tessaryn.ini", "# integration tests\n"));
        // From any address, unless a test names its own patterns.
        StartChannel();
    }


    // The life of one instance; each call's outcome in order.
    std::vector<CallOutcome> Play(std::vector<MQLONG> sequence = DefaultSequence(),
                                  const std::function<void(Instance &)> &prepare = nullptr) {
        // The instance ends with this method, so callers get only the outcomes. Tests that look
        // into the records between or after calls hold an Instance of their own.
        std::unique_ptr<Instance> in = NewInstance();
        if (prepare) prepare(*in);
        std::vector<CallOutcome> out;
        // A refusal does not stop the loop: every reason is sent, and outcome i belongs to
        // sequence[i]. RunSession differs, as it skips calls after a refused MQXR_INIT.
        for (MQLONG r : sequence) out.push_back(in->Call(r));
        return out;
    }


};


// Reduces a life to its first response codes, so that one comparison covers all calls. In the
// expected lists 0 is MQXCC_OK and -1 is MQXCC_SUPPRESS_FUNCTION.
std::vector<MQLONG> Responses(const std::vector<CallOutcome> &calls) {
    std::vector<MQLONG> r;
    for (const CallOutcome &c : calls) r.push_back(c.response);
    return r;
}

const std::string kAccept = "Connection accepted, Channel [CH] ConName [10.1.2.3] Flags [IQNiL=0] User [APP1]";
const std::string kClose = "Channel closed [CH] Connection Name [10.1.2.3]";

// ---- the life of an instance ------------------------------------------------------

TEST_F(ExitTest, WholeLifeIsAcceptedWithAcceptAndCloseLinesOnly) {
    std::vector<CallOutcome> calls = Play();
    EXPECT_EQ(Responses(calls), (std::vector<MQLONG>{0, 0, 0, 0}));
    for (const CallOutcome &c : calls) {
        EXPECT_EQ(c.response2, 0);
        // The streamed message is evaluated only when the check fails, so front() is not reached
        // on an empty list.
        EXPECT_TRUE(c.changes.empty()) << ReasonName(c.reason) << ": " << c.changes.front().field;
        EXPECT_TRUE(c.otherChanges.empty()) << ReasonName(c.reason) << ": " << c.otherChanges.front();
    }
    // Comparing the whole list, not searching in it, also proves that no further line was written.
    EXPECT_EQ(Texts(), (std::vector<std::string>{kAccept, kClose}));
}

TEST_F(ExitTest, SecMsgRunsTheSameDecision) {
    // MQXR_INIT_SEC is left out on purpose: the accept line can then not come from that call, and
    // MQXR_SEC_MSG has to bring the decision itself.
    EXPECT_EQ(Responses(Play({MQXR_INIT, MQXR_SEC_MSG, MQXR_TERM})), (std::vector<MQLONG>{0, 0, 0}));
    EXPECT_EQ(Texts(), (std::vector<std::string>{kAccept, kClose}));
}

TEST_F(ExitTest, AcceptLineNamesTheFlagsInForce) {
    // Each row gives the channel type, parameter block version and SCYDATA, and the flag list they
    // must lead to. In the last row the sender type brings AllowBlankUserID=Y, version 5 brings
    // ASC=Y and -n brings BlockMqmUsers=Y; the order in the line is fixed and does not follow the
    // order of the causes.
    struct Case {
        MQLONG type;
        MQLONG cxpVersion;
        const char *scydata;
        const char *flags;
    } cases[] = {
        {MQCHT_SVRCONN, 9, "*", "IQNiL=0"},
        {MQCHT_RECEIVER, 9, "*", "AllowBlankUserID=Y IQNiL=0"},
        {MQCHT_SVRCONN, 9, "*;+b", "AllowBlankUserID=Y IQNiL=0"},
        {MQCHT_SVRCONN, 9, "*;-n", "BlockMqmUsers=Y IQNiL=0"},
        {MQCHT_SVRCONN, 9, "*;-s", "ASC=Y IQNiL=0"},
        {MQCHT_SVRCONN, 6, "*", "IQNiL=0"},
        {MQCHT_SVRCONN, 5, "*", "ASC=Y IQNiL=0"},  // an old parameter block allows self-signed peers
        {MQCHT_SENDER, 5, "*;-n", "BlockMqmUsers=Y AllowBlankUserID=Y ASC=Y IQNiL=0"},
    };
    for (const Case &c : cases) {
        // Gives the row a new tree and an empty log. It has to come before the options are set,
        // because it also starts the channel settings anew.
        SetUp();
        ch.channelType = c.type;
        ch.cxpVersion = c.cxpVersion;
        ch.scydata = c.scydata;
        EXPECT_EQ(Responses(Play()), (std::vector<MQLONG>{0, 0, 0, 0})) << c.flags;
        EXPECT_TRUE(Logged("Connection accepted, Channel [CH] ConName [10.1.2.3] Flags [" + std::string(c.flags) +
                           "] User [APP1]"))
            << c.flags << " / " << (Texts().empty() ? "" : Texts()[0]);
    }
}

TEST_F(ExitTest, AcceptLineHasRoomForEveryFlag) {
    // These parameters add UseridUpperLowerCase=* and turn IQNiL from 0 to 1. With the three flags
    // from the sender type, version 5 and -n, the line carries five entries, and the check fails
    // if one is cut off.
    ASSERT_TRUE(sandbox::WriteFile("/var/mqm/exits/Tessaryn.ini", "UseridUpperLowerCase=*;\nINCQMGR=Y;\n"));
    ch.channelType = MQCHT_SENDER;
    ch.cxpVersion = 5;
    ch.scydata = "*;-n";
    EXPECT_EQ(Responses(Play()), (std::vector<MQLONG>{0, 0, 0, 0}));
    EXPECT_TRUE(Logged("Connection accepted, Channel [CH] ConName [10.1.2.3] Flags [BlockMqmUsers=Y AllowBlankUserID=Y "
                       "UseridUpperLowerCase=* ASC=Y IQNiL=1] User [APP1]"))
        << (Texts().empty() ? "" : Texts()[0]);
}

TEST_F(ExitTest, WrongExitIdIsRefusedAndTouchesNoState) {
    // MQXR_TERM is in the list because the exit id is checked for it too: with a wrong id even the
    // closing call is refused, whereas with the right one it is answered with MQXCC_OK.
    for (MQLONG reason : {MQXR_INIT, MQXR_INIT_SEC, MQXR_SEC_PARMS, MQXR_TERM}) {
        SetUp();
        ch.exitId = MQXT_CHANNEL_MSG_EXIT;
        std::unique_ptr<Instance> in = NewInstance();
        CallOutcome c = in->Call(reason);
        EXPECT_EQ(c.response, MQXCC_SUPPRESS_FUNCTION) << ReasonName(reason);
        EXPECT_TRUE(c.otherChanges.empty());
        EXPECT_TRUE(c.changes.empty());
        const unsigned char zero[16] = {};
        // The exit anchors its state in these 16 bytes at MQXR_INIT. All zero means that nothing
        // was anchored, so there is nothing a later call would have to release.
        EXPECT_EQ(std::memcmp(in->cxp().ExitUserArea, zero, 16), 0) << "no state anchored";
        EXPECT_EQ(Texts(), (std::vector<std::string>{"ERROR!! - Unexpected invocation.  ExitId=[12]"}));
    }
}

// The decision looks at the connection name the agent passes with it; the
// close line names the one seen at MQXR_INIT.
TEST_F(ExitTest, CloseLineShowsTheConnectionNameSeenAtInit) {
    ch.scydata = "10.9.*";
    std::unique_ptr<Instance> in = NewInstance();
    EXPECT_EQ(in->Call(MQXR_INIT).response, MQXCC_OK);
    // The field has a fixed length and is padded with blanks. Without clearing it first, whatever
    // followed the first eight characters, such as a port, would stay behind the new address.
    std::memset(in->cd().ConnectionName, ' ', sizeof in->cd().ConnectionName);
    std::memcpy(in->cd().ConnectionName, "10.9.9.9", 8);
    EXPECT_EQ(in->Call(MQXR_INIT_SEC).response, MQXCC_OK);
    EXPECT_EQ(in->Call(MQXR_TERM).response, MQXCC_OK);
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "Connection accepted, Channel [CH] ConName [10.9.9.9] Flags [IQNiL=0] User [APP1]", kClose}));
}

TEST_F(ExitTest, InstancesAliveAtOnceKeepTheirOwnState) {
    std::vector<std::unique_ptr<Instance>> ins;
    for (const char *con : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
        // An instance takes the options as they are when it is created, so changing ch here
        // affects the next one and not those already in the list.
        ch.conname = con;
        ins.push_back(NewInstance());
    }
    // The reason is the outer loop: all three instances get one call before any gets the next.
    // State shared between them would show as a wrong address in the close lines.
    for (MQLONG r : DefaultSequence())
        for (auto &in : ins) EXPECT_EQ(in->Call(r).response, MQXCC_OK) << ReasonName(r);
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "Connection accepted, Channel [CH] ConName [10.0.0.1] Flags [IQNiL=0] User [APP1]",
                           "Connection accepted, Channel [CH] ConName [10.0.0.2] Flags [IQNiL=0] User [APP1]",
                           "Connection accepted, Channel [CH] ConName [10.0.0.3] Flags [IQNiL=0] User [APP1]",
                           "Channel closed [CH] Connection Name [10.0.0.1]",
                           "Channel closed [CH] Connection Name [10.0.0.2]",
                           "Channel closed [CH] Connection Name [10.0.0.3]",
                       }));
}

TEST_F(ExitTest, RunSessionPlaysInstancesAndGivesTheVerdict) {
    SessionOptions so;
    so.channel = ch;
    so.instances = 2;
    SessionResult r = RunSession(*module_, so);
    ASSERT_EQ(r.instances.size(), 2u);
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(r.instances[1].user, "APP1");
    // Two instances with one accept line and one close line each make four.
    EXPECT_EQ(r.log.size(), 4u);

    so.channel.scydata = "abc";
    r = RunSession(*module_, so);
    EXPECT_FALSE(r.accepted);
    // The agent gives up after the refused INIT and goes straight to TERM.
    ASSERT_EQ(r.instances[0].calls.size(), 4u);
    // A skipped call keeps its place in the list, so there are still four entries and index 3 is
    // MQXR_TERM.
    EXPECT_TRUE(r.instances[0].calls[1].skipped);
    EXPECT_FALSE(r.instances[0].calls[3].skipped);
}

// ---- SCYDATA, -q and the trace levels ------------------------------------------------------

TEST_F(ExitTest, ScydataMustStartLikeAPattern) {
    // Two separate checks are told apart here. The start of SCYDATA is judged at MQXR_INIT, so abc
    // is refused from the first call on, and x* too, despite its asterisk. NONEX passes that check
    // and is refused only when the address is compared with it, which gives 0, -1, 0, 0.
    struct Case {
        const char *scydata;
        bool valid;
        const char *refusedBy;  // a valid SCYDATA whose patterns refuse this address
    } cases[] = {
        {"abc", false, nullptr},
        {"abc;-d", false, nullptr},
        {"x*", false, nullptr},
        {"NONEX", true, "Connection refused for pattern [NONEX]"},
        {"", true, "Connection refused. Pattern NONE; was supplied, please check Tessaryn.ini"},
        {"-d", true, "Connection refused. Pattern NONE; was supplied, please check Tessaryn.ini"},
        {"*", true, nullptr},
        {"10.1.*;-d0", true, nullptr},
    };
    for (const Case &c : cases) {
        SetUp();
        ch.scydata = c.scydata;
        std::vector<CallOutcome> calls = Play();
        if (c.valid && c.refusedBy) {
            // Only the deciding call is refused. The calls after it answer 0 again, since the
            // state made at MQXR_INIT is still there.
            EXPECT_EQ(Responses(calls), (std::vector<MQLONG>{0, -1, 0, 0})) << c.scydata;
            EXPECT_FALSE(Logged("Errors SCYDATA")) << c.scydata;
            EXPECT_TRUE(Logged(c.refusedBy)) << c.scydata;
        } else if (c.valid) {
            EXPECT_EQ(Responses(calls), (std::vector<MQLONG>{0, 0, 0, 0})) << c.scydata;
            EXPECT_FALSE(Logged("Errors SCYDATA")) << c.scydata;
        } else {
            // Every call is refused, TERM lets the instance go.
            EXPECT_EQ(Responses(calls), (std::vector<MQLONG>{-1, -1, -1, 0})) << c.scydata;
            EXPECT_TRUE(Logged("Errors SCYDATA specification - Connection refused for Channel [CH]")) << c.scydata;
            EXPECT_FALSE(Logged("Connection accepted")) << c.scydata;
        }
    }
}

TEST_F(ExitTest, QuietSilencesAcceptAndCloseButNotRefusals) {
    ch.scydata = "*;-q";
    EXPECT_EQ(Responses(Play()), (std::vector<MQLONG>{0, 0, 0, 0}));
    // An empty list together with four zero responses: the connection was accepted, but neither
    // the accept nor the close line was written.
    EXPECT_EQ(Texts(), std::vector<std::string>{});

    SetUp();
    ch.scydata = "abc;-q";
    // The bad start is already found at MQXR_INIT, so these two calls are enough to get the line.
    Play({MQXR_INIT, MQXR_TERM});
    EXPECT_TRUE(Logged("Errors SCYDATA specification - Connection refused for Channel [CH]"));

    // A flag after the first blank is not a flag.
    SetUp();
    ch.scydata = "* -q";
    Play();
    EXPECT_EQ(Texts(), (std::vector<std::string>{kAccept, kClose}));
}

TEST_F(ExitTest, UnsupportedExitReasonsAreRefused) {
    for (MQLONG reason : std::vector<MQLONG>{MQXR_RETRY, MQXR_MSG, MQXR_AUTO_SVRCONN, 99, -1}) {
        SetUp();
        std::vector<CallOutcome> calls = Play({MQXR_INIT, reason, MQXR_TERM});
        // A refused reason does not harm the instance: MQXR_TERM still finds the state and writes
        // the close line. No accept line appears, because no deciding call was made.
        EXPECT_EQ(Responses(calls), (std::vector<MQLONG>{0, -1, 0})) << reason;
        EXPECT_EQ(Texts(), (std::vector<std::string>{"error - unsupported exit reason", kClose})) << reason;
    }
}

TEST_F(ExitTest, LostExitUserAreaRefusesAndTermStillAnswersOk) {
    // Bytes that are not zero could pass for an anchor, so testing the area for zero alone would
    // not be enough to refuse this one.
    const unsigned char garbage[16] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04,
                                       0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};
    for (bool zeroed : {true, false}) {
        for (MQLONG reason : {MQXR_INIT_SEC, MQXR_SEC_MSG, MQXR_SEC_PARMS}) {
            SetUp();
            std::unique_ptr<Instance> in = NewInstance();
            ASSERT_EQ(in->Call(MQXR_INIT).response, MQXCC_OK);
            unsigned char anchor[16];
            // The copy must be taken after MQXR_INIT has set the anchor and before it is
            // overwritten. It is the only way back to the state of this instance, which would
            // otherwise never be ended.
            std::memcpy(anchor, in->cxp().ExitUserArea, 16);
            if (zeroed)
                std::memset(in->cxp().ExitUserArea, 0, 16);
            else
                std::memcpy(in->cxp().ExitUserArea, garbage, 16);
            // Counts the log from here, so the one line expected below can only come from the call
            // with the lost area.
            watch.Restart();
            CallOutcome c = in->Call(reason);
            EXPECT_EQ(c.response, MQXCC_SUPPRESS_FUNCTION) << ReasonName(reason) << " zeroed=" << zeroed;
            EXPECT_TRUE(c.changes.empty());
            // This one is an ASSERT because the next check reads Texts()[0].
            ASSERT_EQ(Texts().size(), 1u) << "one level-0 line, tracing is off";
            EXPECT_NE(Texts()[0].find("Channel [CH]"), std::string::npos) << Texts()[0];
            EXPECT_FALSE(Logged("Connection accepted"));
            EXPECT_EQ(in->Call(MQXR_TERM).response, MQXCC_OK);
            EXPECT_FALSE(Logged("Channel closed")) << "no state, no close line";
            // The real anchor still ends the instance.
            std::memcpy(in->cxp().ExitUserArea, anchor, 16);
            EXPECT_EQ(in->Call(MQXR_TERM).response, MQXCC_OK);
        }
    }
}

TEST_F(ExitTest, ConnectionNameMissingAtInitWarns) {
    const std::string warning = "Warning: It seems like your queue manager needs fix 6.0.2.1 or later";
    struct Case {
        const char *conname;
        bool warns;
    } cases[] = {{"0.0.0.0", true}, {"0.0.0.0(1414)", true}, {"", true}, {"10.0.0.0", false}, {"0.0.0.01", false}};
    for (const Case &c : cases) {
        SetUp();
        ch.conname = c.conname;
        Play({MQXR_INIT, MQXR_TERM});
        std::vector<std::string> texts = Texts();
        // The close line is written last in every row, also where the address is missing, so what
        // is left comes from MQXR_INIT.
        texts.pop_back();  // the close line
        EXPECT_EQ(texts, c.warns ? std::vector<std::string>{warning} : std::vector<std::string>{}) << c.conname;
    }
    // Only at MQXR_INIT.
    SetUp();
    std::unique_ptr<Instance> in = NewInstance();
    in->Call(MQXR_INIT);
    std::memcpy(in->cd().ConnectionName, "0.0.0.0 ", 8);
    watch.Restart();
    in->Call(MQXR_INIT_SEC);
    EXPECT_FALSE(Logged(warning));
    in->Call(MQXR_TERM);
}

TEST_F(ExitTest, TraceLevelsShowTheirLines) {
    const char *kL1 = "BlockExit QMgr=[QM1] ChannelName=[CH] ConnName=[10.1.2.3(1414)] Uid=[APP1] pDataLength=0";
    const char *kL2 = "======= INIT ======";
    const char *kL3 = "Return status Exitresponse=MQXCC_OK (0)";
    const char *kL8 = "ConName is now [10.1.2.3]";
    // The level is the one each SCYDATA must lead to: -d0 is 1, -d is 2, -d1 is 3 and -d8 is 8,
    // and -d0-d1 gives 3 like -d1 alone. Each text below must show from its own level upwards, so
    // at level 3 the first three appear and the fourth does not. In the last row the flag stands
    // after a blank and does not count.
    struct Case {
        const char *scydata;
        int level;
    } cases[] = {{"*", 0}, {"*;-d0", 1}, {"*;-d", 2}, {"*;-d1", 3}, {"*;-d0-d1", 3}, {"*;-d8", 8}, {"* -d1", 0}};
    for (const Case &c : cases) {
        SetUp();
        ch.scydata = c.scydata;
        Play();
        EXPECT_EQ(Logged(kL1), c.level >= 1) << c.scydata;
        EXPECT_EQ(Logged(kL2), c.level >= 2) << c.scydata;
        EXPECT_EQ(Logged(kL3), c.level >= 3) << c.scydata;
        EXPECT_EQ(Logged(kL8), c.level >= 8) << c.scydata;
        EXPECT_TRUE(Logged("Connection accepted")) << c.scydata;
    }
}

TEST_F(ExitTest, SecParmsWithoutAnMcaRuleChangesNothing) {
    for (MQLONG cxpVersion : {4, 5, 6, 9}) {
        SetUp();
        ch.hasClient = true;
        ch.clientUser = "client1";
        ch.clientPassword = "pw";
        ch.mcaUser = "mcauser";
        ch.cxpVersion = cxpVersion;
        std::unique_ptr<Instance> in = NewInstance();
        for (MQLONG r : DefaultSequence()) {
            CallOutcome c = in->Call(r);
            EXPECT_EQ(c.response, MQXCC_OK) << ReasonName(r) << " v" << cxpVersion;
            EXPECT_TRUE(c.changes.empty()) << ReasonName(r) << " v" << cxpVersion << ": " << c.changes.front().field;
            EXPECT_TRUE(c.otherChanges.empty()) << ReasonName(r);
            if (r == MQXR_SEC_PARMS) {
                // The client presents client1, but without USESECPARMS=Y the agent must go on with
                // the MCA user of the channel.
                EXPECT_EQ(in->EffectiveUser(), "mcauser");
            }
        }
        EXPECT_EQ(in->csp()->AuthenticationType, MQCSP_AUTH_USER_ID_AND_PWD);
    }
}

TEST_F(ExitTest, SecParmsUserIdReplacesTheMcaUserUnlessItIsEmpty) {
    const std::string kKept =
        "USESECPARMS=Y: the security parameters of Channel [CH] hold an empty user id, the MCA user [APPUSER] of the "
        "channel is kept";
    struct Case {
        // A std::string, because the last row has a NUL as its first byte: the two bytes are NUL
        // and x, and a plain C string would lose the length. Such an id counts as empty, as one of
        // blanks does.
        std::string clientUser;
        const char *user;  // the agent's user after MQXR_SEC_PARMS
        bool kept;         // the MCA user was kept, with its level-0 line
    } cases[] = {
        {"client1", "client1", false},
        {"", "APPUSER", true},
        {"   ", "APPUSER", true},
        {std::string("\0x", 2), "APPUSER", true},
    };
    for (const Case &c : cases) {
        SetUp();
        // Has to be written before the first call of the instance, and after SetUp, which puts the
        // default file back.
        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/exits/Tessaryn.ini", "USESECPARMS=Y;\n"));
        ch.hasClient = true;
        ch.clientUser = c.clientUser;
        ch.clientPassword = "pw";
        ch.mcaUser = "APPUSER";
        std::unique_ptr<Instance> in = NewInstance();
        for (MQLONG r : DefaultSequence()) {
            EXPECT_EQ(in->Call(r).response, MQXCC_OK) << ReasonName(r);
            if (r == MQXR_SEC_PARMS) {
                EXPECT_EQ(in->EffectiveUser(), c.user) << "[" << c.clientUser << "]";
            }
        }
        // The two outcomes exclude each other: either the long MCA user id is the client's and no
        // line is written, or it is not and the line says which user was kept.
        EXPECT_EQ(in->LongMCAUserIsClients(), !c.kept) << "[" << c.clientUser << "]";
        EXPECT_EQ(Logged(kKept), c.kept) << "[" << c.clientUser << "]";
    }
}

// ---- malformed records -----------------------------------------------------------------

enum class Decision { Any, Accepted, Refused };

// Repeats the pattern over the whole field and adds no terminator, so code that looks for a NUL
// would run past the end. With the two bytes NUL and 0xFF, even positions get NUL and odd ones
// 0xFF. The pattern must not be empty, because its size is the divisor.
void Fill(char *field, size_t size, const std::string &pattern) {
    for (size_t i = 0; i < size; ++i) field[i] = pattern[i % pattern.size()];
}

// Every text the exit reads but the queue manager's name, which must
// name a queue manager the configuration knows.
void FillTexts(Instance &in, const std::string &pattern) {
    // This also overwrites SecurityUserData, so patterns and flags given through scydata are gone
    // afterwards. A row that wants to be accepted has to fill that field again.
    MQCD &d = in.cd();
    Fill(d.ChannelName, sizeof d.ChannelName, pattern);
    Fill(d.SecurityExit, sizeof d.SecurityExit, pattern);
    Fill(d.SecurityUserData, sizeof d.SecurityUserData, pattern);
    Fill(d.MCAUserIdentifier, sizeof d.MCAUserIdentifier, pattern);
    Fill(d.ConnectionName, sizeof d.ConnectionName, pattern);
    Fill(d.RemoteUserIdentifier, sizeof d.RemoteUserIdentifier, pattern);
    Fill(d.SSLCipherSpec, sizeof d.SSLCipherSpec, pattern);
    Fill(in.cxp().PartnerName, sizeof in.cxp().PartnerName, pattern);
}

// One row of damage. The options are applied before the records are built, the damage to the
// finished records before the first call; either may be null. Decision::Any asks for no particular
// verdict, only for the checks that hold for every row.
struct Garbage {
    const char *name;
    std::function<void(ChannelOptions &)> options;
    std::function<void(Instance &)> damage;
    Decision decision;
    const char *logged;  // a text some line must hold, or null
};

// Static, because the record keeps only a pointer that must stay valid through all five calls. The
// array has 8 bytes, while the row that uses it claims a length of INT_MAX, so the length must not
// decide how far the exit reads.
char gShortPeer[] = "CN=peer";

const Garbage kGarbage[] = {
    {"full texts, patterns", nullptr,
     [](Instance &in) {
         FillTexts(in, "A");
         // Must follow FillTexts. The other way round the field would hold only the letter A and
         // the row would end like the next one, with the SCYDATA error.
         Fill(in.cd().SecurityUserData, 32, "*");
     },
     Decision::Accepted, "Connection accepted, Channel [AAAAAAAAAAAAAAAAAAAA] ConName [AAAA"},
    {"full texts", nullptr, [](Instance &in) { FillTexts(in, "A"); },
     Decision::Refused, "Errors SCYDATA specification - Connection refused for Channel [AAAAAAAAAAAAAAAAAAAA]"},
    {"NUL then 0xFF", [](ChannelOptions &o) { o.scydata = "*;-d8"; },
     [](Instance &in) { FillTexts(in, std::string("\0\xFF", 2)); }, Decision::Any, nullptr},
    {"0xFF then NUL", nullptr, [](Instance &in) { FillTexts(in, std::string("\xFF\0", 2)); }, Decision::Refused,
     "Errors SCYDATA specification"},
    {"queue manager unknown to the configuration", nullptr,
     [](Instance &in) { Fill(in.cd().QMgrName, sizeof in.cd().QMgrName, "A"); }, Decision::Refused, nullptr},
    {"queue manager name of NUL and 0xFF", nullptr,
     [](Instance &in) { Fill(in.cd().QMgrName, sizeof in.cd().QMgrName, std::string("\xFF\0", 2)); },
     Decision::Refused, nullptr},
    {"NUL in the middle of the user id", [](ChannelOptions &o) { o.remoteUser = std::string("AP\0P1", 5); }, nullptr,
     Decision::Any, nullptr},
    {"null peer name, positive length",
     [](ChannelOptions &o) {
         // The SSL peer name fields belong to MQCD from version 7 on. With a lower version the
         // damage would lie outside the declared record.
         o.cdVersion = 7;
         o.scydata = "*;-d8";
     },
     [](Instance &in) {
         // A length without a pointer, as in the other rows with null pointers: the pointer has to
         // be tested by itself, since a positive length does not promise that there is something
         // to read.
         in.cd().SSLPeerNamePtr = nullptr;
         in.cd().SSLPeerNameLength = 100;
     },
     Decision::Any, nullptr},
    {"peer name, negative length",
     [](ChannelOptions &o) {
         o.cdVersion = 7;
         o.scydata = "*;-d8";
         o.hasSslPeer = true;
         o.sslPeer = "CN=peer";
     },
     [](Instance &in) { in.cd().SSLPeerNameLength = -5; }, Decision::Any, nullptr},
    {"peer name, huge length",
     [](ChannelOptions &o) {
         o.cdVersion = 7;
         o.scydata = "*;-d8";
     },
     [](Instance &in) {
         in.cd().SSLPeerNamePtr = gShortPeer;
         in.cd().SSLPeerNameLength = INT_MAX;
     },
     Decision::Any, nullptr},
    {"null issuer name, positive length", [](ChannelOptions &o) { o.scydata = "*;-d8"; },
     [](Instance &in) {
         in.cxp().SSLRemCertIssNamePtr = nullptr;
         in.cxp().SSLRemCertIssNameLength = 64;
     },
     Decision::Any, nullptr},
    {"issuer name, negative length",
     [](ChannelOptions &o) {
         o.hasSslIssuer = true;
         o.sslIssuer = "CN=ca";
     },
     [](Instance &in) { in.cxp().SSLRemCertIssNameLength = INT_MIN; }, Decision::Any, nullptr},
    {"long user ids, null with lengths", [](ChannelOptions &o) { o.scydata = "*;-d8"; },
     [](Instance &in) {
         in.cd().LongMCAUserIdPtr = nullptr;
         in.cd().LongMCAUserIdLength = INT_MAX;
         in.cd().LongRemoteUserIdPtr = nullptr;
         in.cd().LongRemoteUserIdLength = 50;
     },
     Decision::Any, nullptr},
    {"long user ids, negative lengths",
     [](ChannelOptions &o) {
         o.scydata = "*;-d8";
         o.mcaUser = "mca";
     },
     [](Instance &in) {
         // A negative length turned into an unsigned size becomes huge, -1 the largest of all, so
         // the sign has to be checked before any copy. INT_MIN also has no positive counterpart in
         // an int.
         in.cd().LongMCAUserIdLength = -1;
         in.cd().LongRemoteUserIdLength = INT_MIN;
     },
     Decision::Any, nullptr},
    {"security parameters, null user id with a length",
     [](ChannelOptions &o) {
         o.scydata = "*;-d8";
         o.hasClient = true;
         o.mcaUser = "mca";
     },
     [](Instance &in) {
         in.csp()->CSPUserIdPtr = nullptr;
         in.csp()->CSPUserIdLength = 12;
         in.csp()->CSPPasswordPtr = nullptr;
         in.csp()->CSPPasswordLength = 12;
     },
     Decision::Any, nullptr},
    {"security parameters, unknown type and negative lengths",
     [](ChannelOptions &o) {
         o.scydata = "*;-d8";
         o.hasClient = true;
         o.clientUser = "u";
     },
     [](Instance &in) {
         in.csp()->AuthenticationType = 7;
         in.csp()->CSPUserIdLength = -3;
     },
     Decision::Any, "Unknown AuthenticationType"},
    {"channel definition version 1, garbage tail",
     [](ChannelOptions &o) {
         // The garbage after the version 1 part makes a read beyond it visible: a user id taken
         // from there would not be blank, and the expected refusal line would be missing.
         o.cdVersion = 1;
         o.fillBeyondVersion = true;
         o.scydata = "*;-d8";
     },
     // Too old to carry a remote user id: no user is presented.
     nullptr, Decision::Refused, "Connection refused for blank user identifier"},
    {"channel definition version 99", [](ChannelOptions &o) { o.cdVersion = 99; }, nullptr, Decision::Accepted,
     "Connection accepted, Channel [CH] ConName [10.1.2.3] Flags [IQNiL=0] User [APP1]"},
    {"parameter block version 1", [](ChannelOptions &o) { o.cxpVersion = 1; o.fillBeyondVersion = true; o.scydata = "*;-d8"; },
     nullptr, Decision::Any, "FAP=0"},
    {"parameter block version 99", [](ChannelOptions &o) { o.cxpVersion = 99; }, nullptr, Decision::Accepted, nullptr},
    {"parameter block version 0", [](ChannelOptions &o) { o.cxpVersion = 0; }, nullptr, Decision::Any, nullptr},
    {"parameter block version -5", [](ChannelOptions &o) { o.cxpVersion = -5; o.scydata = "*;-d8"; }, nullptr,
     Decision::Any, nullptr},
    {"channel type out of range", [](ChannelOptions &o) { o.channelType = -77; o.scydata = "*;-d1"; }, nullptr,
     Decision::Any, "Unknown ChannelType"},
    {"exit id 0", [](ChannelOptions &o) { o.exitId = 0; }, nullptr, Decision::Refused,
     "ERROR!! - Unexpected invocation.  ExitId=[0]"},
    {"null channel definition", [](ChannelOptions &o) { o.scydata = "*;-d8"; },
     [](Instance &in) { in.setNullCD(true); }, Decision::Refused, nullptr},
};

TEST_F(ExitTest, MalformedRecordsNeverCrashAndOnlyTheDocumentedFieldsChange) {
    for (const Garbage &g : kGarbage) {
        SetUp();
        if (g.options) g.options(ch);
        std::unique_ptr<Instance> in = NewInstance();
        if (g.damage) g.damage(*in);
        // One flag for the whole life: a single refusal before the closing call clears it. An
        // Accepted row therefore needs every call to be OK, a Refused row just one that is not.
        bool accepted = true;
        // Contains both MQXR_INIT_SEC and MQXR_SEC_MSG, so each way to a decision meets the
        // damaged record. The loop goes on after a refusal, as later calls must cope with the
        // record too.
        for (MQLONG r : {MQXR_INIT, MQXR_INIT_SEC, MQXR_SEC_MSG, MQXR_SEC_PARMS, MQXR_TERM}) {
            CallOutcome c = in->Call(r);
            EXPECT_TRUE(c.response == MQXCC_OK || c.response == MQXCC_SUPPRESS_FUNCTION)
                << g.name << " " << ReasonName(r) << ": " << c.response;
            EXPECT_TRUE(c.otherChanges.empty()) << g.name << " " << ReasonName(r) << ": " << c.otherChanges.front();
            // With the security exit id the closing call must be OK whatever came before it. With
            // another id, as in the row with exit id 0, it takes the branch below and counts as a
            // refusal.
            if (r == MQXR_TERM && ch.exitId == MQXT_CHANNEL_SEC_EXIT) {
                EXPECT_EQ(c.response, MQXCC_OK) << g.name << ": TERM lets the instance go";
            } else if (c.response != MQXCC_OK) {
                accepted = false;
            }
            if (r == MQXR_INIT_SEC || r == MQXR_SEC_MSG) {
                EXPECT_EQ(c.response2, 0) << g.name;
            }
        }
        if (g.decision == Decision::Accepted) {
            EXPECT_TRUE(accepted) << g.name;
        }
        if (g.decision == Decision::Refused) {
            EXPECT_FALSE(accepted) << g.name;
            EXPECT_FALSE(Logged("Connection accepted")) << g.name;
        }
        if (g.logged) {
            EXPECT_TRUE(Logged(g.logged)) << g.name << ": no line holds " << g.logged;
        }
    }
}

TEST_F(ExitTest, RawCallsWithNullArguments) {
    // No parameter block: there is nowhere to answer, and nothing may break.
    module_->CallRaw(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);

    std::unique_ptr<Instance> in = NewInstance();
    // CallRaw bypasses Instance::Call, so the reason has to be set in the record by hand before
    // each call.
    in->cxp().ExitReason = MQXR_INIT;
    // 99 is not an answer the exit gives, so finding MQXCC_OK afterwards proves that the exit
    // wrote the field itself.
    in->cxp().ExitResponse = 99;
    module_->CallRaw(in->cxpBytes().data(), in->cdBytes().data(), nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(in->cxp().ExitResponse, MQXCC_OK);
    in->cxp().ExitReason = MQXR_INIT_SEC;
    in->cxp().ExitResponse = 99;
    // The same parameter block is passed again, and its ExitUserArea carries the state from the
    // MQXR_INIT call above into this one.
    module_->CallRaw(in->cxpBytes().data(), in->cdBytes().data(), nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(in->cxp().ExitResponse, MQXCC_OK);

    // The null MQCD refuses every call but lets the closing one go.
    in->cxp().ExitReason = MQXR_INIT_SEC;
    module_->CallRaw(in->cxpBytes().data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(in->cxp().ExitResponse, MQXCC_SUPPRESS_FUNCTION);
    in->cxp().ExitReason = MQXR_TERM;
    module_->CallRaw(in->cxpBytes().data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(in->cxp().ExitResponse, MQXCC_OK);
    int accepts = 0;
    // The comparison yields 0 or 1, so the sum is the number of accept lines.
    for (const std::string &t : Texts()) accepts += t == kAccept;
    EXPECT_EQ(accepts, 1) << "only the raw INIT_SEC with a channel definition accepts";
}

// A channel definition whose version reaches no field at all carries no
// channel, no security data and no user: there is nothing to accept.
TEST_F(ExitTest, ChannelDefinitionWithoutVersionOnePartIsRefused) {
    // Versions below 1 are refused, whereas version 99 in the table of malformed records is
    // accepted: a version that is too high still covers the known fields.
    for (MQLONG v : {0, -5}) {
        SetUp();
        ch.cdVersion = v;
        std::vector<CallOutcome> calls = Play();
        EXPECT_NE(calls[1].response, MQXCC_OK) << "version " << v;
        EXPECT_EQ(calls[3].response, MQXCC_OK) << "version " << v;
        EXPECT_FALSE(Logged("Connection accepted")) << "version " << v;
        // The 9 is the version of the parameter block, which stays valid here. For v = -5 the text
        // ends in MQCD=-5. The part that follows tells a refused call from the closing one.
        const std::string versions = "error - invalid record version MQCXP=9 MQCD=" + std::to_string(v);
        EXPECT_TRUE(Logged(versions + " - Connection refused")) << "version " << v;
        EXPECT_TRUE(Logged(versions + " - instance ended")) << "the closing call is no refusal";
    }
}

}  // namespace
