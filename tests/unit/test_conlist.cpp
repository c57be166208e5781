// CON= rules: which rule decides, what its action does to the channel
// definition and the instance, and the limits refused when rules are read.
#include <cstring>
#include <string>
#include <vector>

#include "check_code.h"
#include "ws_fixture.h"

namespace {

// Puts CON= rules and a connection into the work storage, runs CheckCONList on a channel
// definition, and compares the verdict: 2 accepts, 1 refuses. The effects are then read in three
// places: the short MCA user field of cd, LongMCAUser in state, and the log lines. Most rules
// travel through ProcessData, so they meet the same limits as configuration lines; one test writes
// the stored rules directly to reach the checks behind those limits. Tests that try several cases
// call SetUp again for each, and switches must be set after it because it resets the settings.
class ConListTest : public WorkStorageTest {
protected:
    void SetUp() override {
        WorkStorageTest::SetUp();
        ResetSettings(ws.get());
        ws->call.lExitParmsVersion = 9;
        ws->call.lExitReason = MQXR_INIT_SEC;
        ws->read.bQMgrMatch = ws->read.bApply = 1;
        std::memset(&state, 0, sizeof state);
        // The check writes the long MCA user through this pointer, so the tests can read it back
        // from state.
        ws->call.pState = &state;
        std::memset(&cd, 0, sizeof cd);
        cd.Version = kMQCDCurrentVersion;
        // An untouched field is therefore twelve blanks, while a field the check has set is padded
        // with NULs. The tests use that difference to tell the two apart.
        std::memset(cd.MCAUserIdentifier, ' ', sizeof cd.MCAUserIdentifier);
    }
    // The connection, then the rules as the configuration stores them.
    void Connection(const char *conName, const char *remUID) {
        CopyText(ws->conn.ConName, sizeof ws->conn.ConName, conName);
        CopyText(ws->conn.RemUID, sizeof ws->conn.RemUID, remUID);
    }
    // Starts from a count of zero, so a call replaces earlier rules instead of adding to them. The
    // ASSERT leaves only this helper: after a rule that is not accepted, the calling test still
    // runs on with the rules stored so far.
    void Rules(const std::vector<std::string> &rules) {
        ws->set.lCONCount = 0;
        for (const std::string &r : rules) {
            std::string line = "CON=" + r;
            // ProcessData gets a writable buffer of its own. The range copy leaves out the
            // terminator, which is added next.
            std::vector<char> buf(line.begin(), line.end());
            buf.push_back('\0');
            ASSERT_EQ(ProcessData(buf.data(), ws.get()), 2) << line;
        }
    }
    // The name must fit the 12-byte field, since the copy has no bound of its own. A name of
    // exactly 12 characters leaves no blank behind it.
    void DefinedMCA(const std::string &user) {
        std::memset(cd.MCAUserIdentifier, ' ', sizeof cd.MCAUserIdentifier);
        std::memcpy(cd.MCAUserIdentifier, user.data(), user.size());
    }
    // Returns the whole field with its padding, because a full field has no terminator to stop at.
    std::string MCAField() const { return std::string(cd.MCAUserIdentifier, sizeof cd.MCAUserIdentifier); }
    // Compares whole lines, so the leading blanks of a trace line are part of the text to look
    // for.
    bool Logged(const std::string &text) const {
        for (const std::string &t : Texts())
            if (t == text) return true;
        return false;
    }
    MQCD cd;
    ExitInstanceState state;
};

// ---- which rule decides ------------------------------------------------------

TEST_F(ConListTest, FirstFittingRuleDecides) {
    // Without rules everything is accepted, but once there is one rule, a connection that fits
    // none is refused. BLOCKED and KEEP are no known actions, so their rules still decide, and
    // accept.
    struct Case {
        const char *name;
        std::vector<std::string> rules;
        const char *conName, *user;
        int rc;
        const char *mca;  // the MCA user field afterwards, NUL-padded; null: untouched
        const char *longUser = nullptr;  // the long MCA user when it is not mca
    } cases[] = {
        {"no rules", {}, "10.1.2.3", "APP01", 2, nullptr},
        {"first rule fits and sets the MCA user", {"10.1.*;APP*;MCA=APPUSER;", "*;*;BLOCK;"}, "10.1.2.3", "APP01", 2,
         "APPUSER"},
        {"first rule's users do not fit, the second blocks", {"10.1.*;APP*;MCA=APPUSER;", "*;*;BLOCK;"}, "10.1.2.3",
         "BOB", 1, nullptr},
        {"no rule fits", {"10.1.*;*;"}, "10.2.0.1", "BOB", 1, nullptr},
        {"a rule without a user field never fits", {"10.1.*;", "*;BOB;"}, "10.1.2.3", "BOB", 2, nullptr},
        {"empty fields are skipped", {";;10.1.*;;BOB;;MCA=X1;"}, "10.1.2.3", "BOB", 2, "X1"},
        {"user list of several patterns", {"10.#.*;ANN,B?B;MCA=LISTED;"}, "10.1.2.3", "BOB", 2, "LISTED"},
        {"an unknown action accepts without change", {"*;*;KEEP;"}, "10.1.2.3", "BOB", 2, nullptr},
        {"BLOCK only as the whole action", {"*;*;BLOCKED;"}, "10.1.2.3", "BOB", 2, nullptr},
        {"MCA user of 12 characters and more is cut in the short field", {"*;*;MCA=ABCDEFGHIJKLMNOP;"}, "10.1.2.3",
         "BOB", 2, "ABCDEFGHIJKL", "ABCDEFGHIJKLMNOP"},
        {"an empty connection name only fits *", {"10.*;*;", "*;*;MCA=ANY;"}, "", "BOB", 2, "ANY"},
        {"an IPv6 address pattern is compared as text", {"fe80::*;mqm;BLOCK;", "*;*;"}, "fe80::1", "mqm", 1, nullptr},
        {"an IPv6 pattern in capitals is an address too", {"FE80:*;*;MCA=V6;", "*;*;MCA=OTHER;"}, "FE80::1", "BOB", 2,
         "V6"},
    };
    for (const Case &c : cases) {
        // Without a fresh definition and state, the MCA user set by one case would still be there
        // in the next.
        SetUp();
        Rules(c.rules);
        Connection(c.conName, c.user);
        EXPECT_EQ(Code(CheckCONList(&cd, ws.get())), c.rc) << c.name;
        // With no MCA user expected, the field must still hold the blanks from SetUp. Otherwise X1
        // becomes X1 and ten NULs, while a name of 12 characters gets none.
        std::string want = c.mca ? std::string(c.mca) : std::string(12, ' ');
        if (c.mca) want.resize(12, '\0');
        EXPECT_EQ(MCAField(), want) << c.name;
        // Falls back from longUser to mca to the empty string. For ABCDEFGHIJKLMNOP the short
        // field ends at L, yet the long one must keep all 16 characters.
        const char *whole = c.longUser ? c.longUser : c.mca;
        EXPECT_STREQ(state.LongMCAUser, whole ? whole : "") << c.name;
    }
}

TEST_F(ConListTest, RefusalsWriteTheirOwnLines) {
    Rules({"10.1.*;*;BLOCK;"});
    Connection("10.1.2.3", "BOB");
    EXPECT_EQ(Code(CheckCONList(&cd, ws.get())), 1);
    EXPECT_TRUE(Logged("Connection refused, CON was requested blocked"));

    SetUp();
    // The line looked for below is a trace line, so the level is raised before the check; here the
    // refusal comes from no rule fitting, not from BLOCK.
    ws->set.lTraceLevel = 1;
    Rules({"10.1.*;*;"});
    Connection("10.2.0.1", "BOB");
    EXPECT_EQ(Code(CheckCONList(&cd, ws.get())), 1);
    EXPECT_TRUE(Logged("  CheckCONList leave return 1 (Failed)"));
}

TEST_F(ConListTest, NoRulesWritesOnlyEnteredAndDone) {
    ws->set.lTraceLevel = 8;
    Connection("10.1.2.3", "BOB");
    EXPECT_EQ(Code(CheckCONList(&cd, ws.get())), 2);
    // The whole log is compared, so a line about any rule or connection name would fail this even
    // at level 8.
    EXPECT_EQ(Texts(), (std::vector<std::string>{"CheckCONList() Entered", "CheckCONList() Done"}));
}

// ---- MCA= ---------------------------------------------------------------------

TEST_F(ConListTest, McaStarTakesTheReceivedUserIdEvenWhenQuiet) {
    ws->set.bQuiet = 1;
    Rules({"*;*;MCA=*;"});
    Connection("10.1.2.3", "JOE");
    EXPECT_EQ(Code(CheckCONList(&cd, ws.get())), 2);
    // The explicit length keeps the NULs inside the literal; without it the string would end after
    // JOE.
    EXPECT_EQ(MCAField(), std::string("JOE\0\0\0\0\0\0\0\0\0", 12));
    EXPECT_STREQ(state.LongMCAUser, "JOE");
    EXPECT_TRUE(Logged("  CON Set MCA userid to [JOE] from received remote user"));
}

TEST_F(ConListTest, McaStarWithABlankRemoteUserRefuses) {
    // Taking the blank id would erase the definition's MCA user.
    ws->set.bAllowBlankUserID = 1;
    DefinedMCA("SAFE");
    // The rule has to fit the blank user, so that the refusal comes from the action and not from
    // running out of rules.
    Rules({"*;BLANK_USERID;MCA=*;"});
    Connection("10.1.2.3", "");
    EXPECT_EQ(Code(CheckCONList(&cd, ws.get())), 1);
    EXPECT_EQ(MCAField(), "SAFE        ");
    EXPECT_STREQ(state.LongMCAUser, "");
    EXPECT_TRUE(Logged("Connection refused, CON MCA=* with a blank remote user id"));
}

TEST_F(ConListTest, FixedMcaLineIsQuietWithDashQ) {
    Rules({"*;*;MCA=APPUSER;"});
    Connection("10.1.2.3", "BOB");
    EXPECT_EQ(Code(CheckCONList(&cd, ws.get())), 2);
    EXPECT_TRUE(Logged("  CON Set MCA userid to [APPUSER] from [BOB]"));

    SetUp();
    ws->set.bQuiet = 1;
    Rules({"*;*;MCA=APPUSER;"});
    Connection("10.1.2.3", "BOB");
    EXPECT_EQ(Code(CheckCONList(&cd, ws.get())), 2);
    // Relies on SetUp leaving an empty log, as the first half wrote its line there. Quiet drops
    // only the line: the user is still set, as the next check shows.
    EXPECT_TRUE(Texts().empty());
    EXPECT_STREQ(state.LongMCAUser, "APPUSER");
}

TEST_F(ConListTest, RespectMcaKeepsTheDefinedMcaUser) {
    // A fixed MCA= user passes only if it equals the defined one, and a blank definition counts as
    // different. ABCDEFGHIJKLM would equal the defined ABCDEFGHIJKL if it were cut to 12
    // characters first, so the whole name has to be compared.
    struct Case {
        const char *defined;
        const char *rule;
        int rc;
    } cases[] = {
        {"APPUSER", "*;*;MCA=APPUSER;", 2},
        {"OTHER", "*;*;MCA=APPUSER;", 1},
        {"", "*;*;MCA=APPUSER;", 1},
        {"ABCDEFGHIJKL", "*;*;MCA=ABCDEFGHIJKLM;", 1},  // the longer name is not the defined one
        {"OTHER", "*;*;MCA=*;", 2},                     // RespectMCA does not govern MCA=*
    };
    for (const Case &c : cases) {
        SetUp();
        ws->set.bRespectMCA = 1;
        DefinedMCA(c.defined);
        Rules({c.rule});
        Connection("10.1.2.3", "BOB");
        EXPECT_EQ(Code(CheckCONList(&cd, ws.get())), c.rc) << c.defined << " " << c.rule;
        // Checks both directions: the line must be there on a refusal and absent when the
        // connection is accepted.
        EXPECT_EQ(Logged("Connection refused, RespectMCA specified"), c.rc == 1) << c.defined << " " << c.rule;
    }
}

TEST_F(ConListTest, McaOnADefinitionWithoutAnMcaFieldRefuses) {
    // The rule fits, but its action has no field to write to, so the check refuses instead of
    // accepting without the user. LongMCAUser must stay empty too.
    cd.Version = 1;  // no remote user id either
    Connection("10.1.2.3", "");
    ws->set.bAllowBlankUserID = 1;
    Rules({"*;BLANK_USERID;MCA=APPUSER;"});
    EXPECT_EQ(Code(CheckCONList(&cd, ws.get())), 1);
    EXPECT_STREQ(state.LongMCAUser, "");
}

// ---- user ids ----------------------------------------------------------------

TEST_F(ConListTest, UserFieldCaseAndBlankUser) {
    // Standing alone, BLANK_USERID fits an empty user only if blank ids are allowed; inside a list
    // it fits without that switch. A user literally named BLANK_USERID fits as well.
    struct Case {
        const char *rule;
        const char *user;
        int anyCase, allowBlank;
        int rc;
    } cases[] = {
        {"*;app*;", "APP01", 1, 0, 2},  // upper-cased before matching
        {"*;app*;", "APP01", 0, 0, 1},
        {"*;BLANK_USERID;", "", 0, 1, 2},
        {"*;BLANK_USERID;", "", 0, 0, 1},  // blank ids not allowed: the keyword is plain text
        {"*;BLANK_USERID,JOE;", "", 0, 0, 2},  // the list form of the keyword
        {"*;BLANK_USERID;", "BLANK_USERID", 0, 1, 2},
    };
    for (const Case &c : cases) {
        SetUp();
        ws->set.bUseridAnyCase = c.anyCase;
        ws->set.bAllowBlankUserID = c.allowBlank;
        Rules({c.rule});
        Connection("10.1.2.3", c.user);
        EXPECT_EQ(Code(CheckCONList(&cd, ws.get())), c.rc) << c.rule << " [" << c.user << "]";
    }
}

TEST_F(ConListTest, HostNamesAreResolvedWhenTheirTurnComes) {
    // Names of the tests' own hosts file; only the first address counts.
    struct Case {
        const char *rule;
        const char *conName;
        int rc;
    } cases[] = {
        {"peer.tsrn.test;BOB;MCA=PEER;", "10.1.2.3", 2},
        {"peer;BOB;MCA=PEER;", "10.1.2.3", 2},
        {"first.tsrn.test;BOB;MCA=FIRST;", "10.20.30.40", 2},
        {"first.tsrn.test;BOB;MCA=FIRST;", "10.20.30.41", 1},
        {"peer.tsrn.test;BOB;MCA=PEER;", "10.1.2.4", 1},
        {"peer*;BOB;MCA=PEER;", "10.1.2.3", 1},  // a name with a wildcard resolves to nothing
    };
    for (const Case &c : cases) {
        SetUp();
        Rules({c.rule});
        Connection(c.conName, "BOB");
        // Each case has a single rule, so 2 means the name gave the connection's address and 1
        // that it did not; no later rule can hide the result.
        EXPECT_EQ(Code(CheckCONList(&cd, ws.get())), c.rc) << c.rule << " " << c.conName;
    }
}

TEST_F(ConListTest, HostNameThatDoesNotResolveFitsNothing) {
    Rules({"nowhere.tsrn.test;*;", "*;*;BLOCK;"});
    // An empty connection name is the hard case: if a failed lookup left an empty address that was
    // compared as usual, the two would be equal and the first rule would accept.
    Connection("", "BOB");
    EXPECT_EQ(Code(CheckCONList(&cd, ws.get())), 1);
    EXPECT_TRUE(Logged("Connection refused, CON was requested blocked"));

    // At trace level 8 each rule dumps the connection name, the one whose
    // name did not resolve too.
    SetUp();
    ws->set.lTraceLevel = 8;
    Rules({"nowhere.tsrn.test;*;", "*;*;BLOCK;"});
    Connection("10.1.2.3", "BOB");
    EXPECT_EQ(Code(CheckCONList(&cd, ws.get())), 1);
    // Counts the lines with offset +0000, where a dump begins. Two rules are tried, so two are
    // expected.
    int dumps = 0;
    for (const std::string &t : Texts())
        if (t.find("(+0000)") != std::string::npos) ++dumps;
    EXPECT_EQ(dumps, 2);
}

TEST_F(ConListTest, RulesAreLeftAsTheyWere) {
    // Matching app* against APP1 needs the pattern in upper case. That change, and the splitting
    // at semicolons, must happen on a copy, or the stored rule would differ at the next check.
    ws->set.bUseridAnyCase = 1;
    Rules({"10.1.*;app*;MCA=X;"});
    Connection("10.1.2.3", "APP1");
    EXPECT_EQ(Code(CheckCONList(&cd, ws.get())), 2);
    EXPECT_STREQ(ws->set.CONList[0], "10.1.*;app*;MCA=X;");
}

// ---- limits --------------------------------------------------------------------

TEST_F(ConListTest, LimitsOfThePartsAreRefusedWhenRead) {
    struct Case {
        std::string rule;
        int rc;
        const char *message;
    } cases[] = {
        {std::string(63, '1') + ";*;", 2, nullptr},
        {std::string(64, '1') + ";*;", 1, "Connection refused, CON connection pattern too long, max [63] was [64]"},
        {"*;*;MCA=" + std::string(32, 'U') + ";", 2, nullptr},
        {"*;*;MCA=" + std::string(33, 'U') + ";", 1, "Connection refused, CON MCA= user id too long, max [32] was [33]"},
        {"*;*;MCA=;", 1, "Connection refused, CON MCA= names no user id"},
    };
    for (const Case &c : cases) {
        SetUp();
        std::string line = "CON=" + c.rule;
        std::vector<char> buf(line.begin(), line.end());
        buf.push_back('\0');
        // Called directly because the Rules helper insists on 2, while half of these lines must be
        // refused.
        EXPECT_EQ(ProcessData(buf.data(), ws.get()), c.rc) << c.rule;
        // A refused line must not be counted, or the check would later meet a rule that was turned
        // down.
        EXPECT_EQ(ws->set.lCONCount, c.rc == 2 ? 1 : 0) << c.rule;
        if (c.message) {
            EXPECT_TRUE(Logged(c.message)) << c.rule;
        }
    }
}

TEST_F(ConListTest, OverLongPartsMetAtCheckTimeRefuseInsteadOfBeingCut) {
    // Written past the configuration (as a damaged work storage could be).
    CopyText(ws->set.CONList[0], kRuleSize, (std::string(70, '*') + ";*;").c_str());
    // Nothing went through ProcessData, so the count is set by hand; at zero the check would
    // accept without looking at the rule.
    ws->set.lCONCount = 1;
    Connection("10.1.2.3", "BOB");
    // Cut to 63 characters, the pattern would still be all stars and fit every connection, so
    // cutting would turn this refusal into an acceptance.
    EXPECT_EQ(Code(CheckCONList(&cd, ws.get())), 1);
    EXPECT_TRUE(Logged("Connection refused, CON connection pattern too long, max [63] was [70]"));

    SetUp();
    CopyText(ws->set.CONList[0], kRuleSize, ("*;*;MCA=" + std::string(40, 'U') + ";").c_str());
    ws->set.lCONCount = 1;
    Connection("10.1.2.3", "BOB");
    EXPECT_EQ(Code(CheckCONList(&cd, ws.get())), 1);
    // A shortened name could be another user's, so no part of the 40 characters may be left in the
    // state.
    EXPECT_STREQ(state.LongMCAUser, "");

    SetUp();
    // With neither a semicolon nor a NUL in the slot, a scan for either finds no end within
    // kRuleSize bytes. The check must still come back with a refusal.
    std::memset(ws->set.CONList[0], '*', kRuleSize);  // no terminator at all
    ws->set.lCONCount = 1000;
    Connection("10.1.2.3", "BOB");
    EXPECT_EQ(Code(CheckCONList(&cd, ws.get())), 1);
}

}  // namespace
