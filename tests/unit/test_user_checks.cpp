// The user-id filters: the allowed and blocked lists as the chain hands
// them over, blank user ids and the administrative ids.
#include "check_code.h"
#include "cd_fixture.h"
#include "ws_fixture.h"

namespace {

// The lists, the user and the log outlive a single case inside a test, so each loop sets up again
// whatever the check before it may have changed. The codes compared throughout are 2 when a check
// lets the user pass and 1 when it refuses.
class UserCheckTest : public WorkStorageTest {
protected:
    // The remote user as the agent presents it and as InitialiseData trims it.
    void Present(const std::string &remote) {
        // The order matters: the trimmed RemUID is cut from the field just written, ending at the
        // first blank. APP01 thus fills 5 of the 12 characters and arrives in RemUID without its
        // padding.
        PadField(rec.cd.RemoteUserIdentifier, 12, remote);
        CopyField(ws->conn.RemUID, sizeof ws->conn.RemUID, rec.cd.RemoteUserIdentifier, 12, " ");
    }
    // True when one logged text contains the part anywhere, so a match does not show that the line
    // is complete or that it stands alone. Tests that need this compare Texts() as a whole.
    bool Logged(const std::string &part) const {
        for (const std::string &t : Texts())
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
    // Removes the log so that a line from an earlier case cannot satisfy a later one. The result
    // of unlink is ignored, as there may be no log yet.
    void Reset() { unlink(LogFile().c_str()); }
    ChannelRecords rec;
};

TEST_F(UserCheckTest, AllowedListAcceptsByPatternAndLeavesItsCopyAtTheFirstElement) {
    // Blanks inside an element do not count in the comparison: " J OE ," accepts JOE, while the
    // copy shown still has them. Case does count, so joe is refused by JOE.
    struct Case {
        const char *users;
        const char *remote;
        int allowBlank;
        int rc;
        const char *line;   // written at level 1
        const char *shown;  // UsersShown afterwards
    } cases[] = {
        {"JOE,ANN,", "ANN", 0, 2, "User accepted [ANN]", "JOE"},
        {"APP*,", "APP01", 0, 2, "User accepted [APP*]", "APP*"},
        {"APP*,", "XAPP", 0, 1, "Connection refused, User [XAPP] not in list [APP*]", "APP*"},
        {"JOE,", "joe", 0, 1, "Connection refused, User [joe] not in list [JOE]", "JOE"},
        {" J OE ,", "JOE", 0, 2, "User accepted [JOE]", " J OE "},
        {"BLANK_USERID,JOE,", "", 1, 2, "User accepted [BLANK_USERID]", "BLANK_USERID"},
        {"BLANK_USERID,JOE,", "", 0, 1, "An empty userid was presented. This can be filtered with special keyword "
                                        "'BLANK_USERID' see manual for more info.", "BLANK_USERID"},
        // Without blank ids allowed the keyword is an ordinary name.
        {"BLANK_USERID,", "BLANK_USERID", 0, 2, "User accepted [BLANK_USERID]", "BLANK_USERID"},
        // Empty elements are skipped; the copy reads up to its first comma.
        {",,JOE,,ANN", "ANN", 0, 2, "User accepted [ANN]", ""},
        {",,,", "JOE", 0, 1, "Connection refused, User [JOE] not in list []", ""},
        // The SCYDATA list has no comma at its end.
        {"ALICE,BOB", "BOB", 0, 2, "User accepted [BOB]", "ALICE"},
    };
    ws->set.lTraceLevel = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.users + std::string(" / ") + c.remote);
        Reset();
        Present(c.remote);
        ws->set.bAllowBlankUserID = c.allowBlank;
        // The list goes in twice because the check cuts the copy in UsersShown at its first comma:
        // "JOE,ANN," leaves "JOE", and ",,JOE,,ANN" leaves an empty text. Without a new copy for
        // each case the next walk would start from that remnant.
        CopyText(ws->set.Users, sizeof ws->set.Users, c.users);
        CopyText(ws->scratch.UsersShown, sizeof ws->scratch.UsersShown, c.users);
        EXPECT_EQ(Code(CheckUserId(&rec.cd, ws.get())), c.rc);
        EXPECT_TRUE(Logged(c.line));
        EXPECT_STREQ(ws->scratch.UsersShown, c.shown);
        EXPECT_STREQ(ws->set.Users, c.users) << "the list itself stays whole";
    }
}

TEST_F(UserCheckTest, AllowedListTracesEveryElementAtLevelThree) {
    Present("ANN");
    // Only the copy is filled here, not set.Users, and ANN is still accepted: the walk reads its
    // elements from UsersShown.
    CopyText(ws->scratch.UsersShown, sizeof ws->scratch.UsersShown, "JOE, A NN,");
    ws->set.lTraceLevel = 3;
    EXPECT_EQ(Code(CheckUserId(&rec.cd, ws.get())), 2);
    // The whole log is compared, so order and number of lines count. For the second element, u is
    // the raw text " A NN" and extract is the same with its blanks removed, which is the form that
    // matches and is named on acceptance.
    EXPECT_EQ(Texts(), (std::vector<std::string>{"CheckUserId()", "Users=[JOE] first u=[JOE] totlen 3",
                                                 "Users=[JOE] extract=[JOE]  u=[JOE]",
                                                 "Users=[JOE] extract=[ANN]  u=[ A NN]", "User accepted [ANN]"}));
}

TEST_F(UserCheckTest, BlockedListRefusesAMatchAndKeepsTheListWhole) {
    // The star also matches nothing, so GUEST* blocks GUEST itself, while TEST without a star
    // leaves TESTER alone. A refusal names the element that matched; the line for no match shows
    // just the first element.
    struct Case {
        const char *remote;
        int rc;
        const char *line;
    } cases[] = {
        {"GUEST01", 1, "User Blocked [GUEST*]"},
        {"GUEST", 1, "User Blocked [GUEST*]"},
        {"TEST", 1, "User Blocked [TEST]"},
        {"TESTER", 2, "User not found in BlockUsers [GUEST*]"},
        // BLANK_USERID has no meaning here, even for an empty user.
        {"", 2, "User not found in BlockUsers [GUEST*]"},
    };
    ws->set.lTraceLevel = 3;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.remote);
        Reset();
        Present(c.remote);
        CopyText(ws->set.BlockUsers, sizeof ws->set.BlockUsers, "GUEST*,TEST,BLANK_USERID,");
        EXPECT_EQ(Code(CheckBlockedUserId(&rec.cd, ws.get())), c.rc);
        EXPECT_TRUE(Logged(c.line));
        EXPECT_TRUE(Logged("BlockedUsers=[GUEST*] first u=[GUEST*]"));
        EXPECT_STREQ(ws->set.BlockUsers, "GUEST*,TEST,BLANK_USERID,");
    }
}

// Untraced, the lists pass over elements by their first character: the
// outcome and what is left of the allowed list's copy must be those of the
// traced walk, which looks at every element.
TEST_F(UserCheckTest, UntracedListsDecideAsTracedOnes) {
    // Elements whose first character is a poor guide to a match: " a pp1" starts with a blank yet
    // equals app1 once blanks are dropped, and a lone star has no letter to compare. Empty
    // elements and a list of blanks and commas are here too.
    const char *lists[] = {"GUEST*,TEST,BLANK_USERID,", " a pp1, app2 ,#pp3,?PP4,[a-c]pp5,(x-z)*,$*", "APP1,,app1",
                           " , ,", "*", "B*,BLANK_USERID", "x,y,z,app9"};
    const char *users[] = {"app1", "APP1", "app2", "1pp3", "bpp5", "ypsilon", "GUEST", "", "z", "app9", "BLANK_USERID"};
    // 7 lists, 11 users and both blank settings make 154 combinations, each run untraced and
    // traced. No outcome is written down; the two runs only have to agree.
    for (const char *list : lists)
        for (const char *user : users)
            for (int blank : {0, 1}) {
                SCOPED_TRACE(std::string(list) + " / " + user + " / " + std::to_string(blank));
                // The first index is the run, 0 untraced and 1 traced; the second is the check, 0
                // for the blocked list and 1 for the allowed one.
                int rc[2][2];
                std::string shown[2];
                for (int traced : {0, 1}) {
                    Present(user);
                    ws->set.bAllowBlankUserID = blank;
                    ws->set.lTraceLevel = traced ? 3 : 0;
                    CopyText(ws->set.BlockUsers, sizeof ws->set.BlockUsers, list);
                    CopyText(ws->scratch.UsersShown, sizeof ws->scratch.UsersShown, list);
                    rc[traced][0] = Code(CheckBlockedUserId(&rec.cd, ws.get()));
                    rc[traced][1] = Code(CheckUserId(&rec.cd, ws.get()));
                    // Saved now, because the next round fills UsersShown afresh.
                    shown[traced] = ws->scratch.UsersShown;
                    Reset();
                }
                EXPECT_EQ(rc[0][0], rc[1][0]);
                EXPECT_EQ(rc[0][1], rc[1][1]);
                EXPECT_EQ(shown[0], shown[1]);
            }
}

TEST_F(UserCheckTest, BlankUserIsOneThatStartsWithABlankOrEndsAtOnce) {
    struct Case {
        // A std::string built with its length, since a plain literal would end at the leading NUL
        // of the third case.
        std::string field;  // all 12 characters
        int rc;
    } cases[] = {
        {"            ", 1},
        {"  app1      ", 1},  // RemUID is empty: nothing before the first blank
        {std::string("\0pp1        ", 12), 1},
        {"app1        ", 2},
    };
    for (const Case &c : cases) {
        Reset();
        // Copied raw instead of through Present, so that the NUL and the leading blanks reach the
        // field unchanged. RemUID is not touched, which leaves the field as the one thing that
        // differs between cases.
        std::memcpy(rec.cd.RemoteUserIdentifier, c.field.data(), 12);
        EXPECT_EQ(Code(CheckBlankUser(&rec.cd, ws.get())), c.rc) << c.field;
        // Checked both ways: the line must be there on a refusal and absent when the user passes.
        EXPECT_EQ(Logged("Connection refused for blank user identifier"), c.rc == 1) << c.field;
    }
    // A definition too old to carry the field presents no user.
    Reset();
    PadField(rec.cd.RemoteUserIdentifier, 12, "app1");
    // The same app1 passed above, so the refusal comes from the version alone.
    rec.cd.Version = 1;
    EXPECT_EQ(Code(CheckBlankUser(&rec.cd, ws.get())), 1);
}

TEST_F(UserCheckTest, AdministrativeIdsAreRefusedInTheirOrder) {
    // The number ending each line tells which comparison refused. MUSR_MQADMIN with any case
    // allowed must still give -2, so the upper-case name is tried before the lower-case one that
    // gives -3. Whole names are compared: mq and mqm2 pass.
    struct Case {
        const char *remUID;  // as the chain hands it over
        int anyCase;
        const char *line;    // null: passed
    } cases[] = {
        {"mqm", 0, "Connection refused for system user identifier -1"},
        {"MQM", 0, nullptr},
        {"MQM", 1, "Connection refused for system user identifier -1"},
        {"MUSR_MQADMIN", 0, "Connection refused for system user identifier.-2"},
        {"musr_mqadmin", 0, "Connection refused for system user identifier.-3"},
        {"MUSR_MQADMIN", 1, "Connection refused for system user identifier.-2"},
        {"QMQM", 0, "Connection refused for system user identifier.-4"},
        {"qmqm", 0, nullptr},
        {"mqm2", 1, nullptr},
        {"mq", 0, nullptr},
        {"", 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.remUID);
        Reset();
        // Only RemUID is set, and the outcomes follow it: this check judges the trimmed id, not
        // the field of the channel definition.
        CopyText(ws->conn.RemUID, sizeof ws->conn.RemUID, c.remUID);
        ws->set.bUseridAnyCase = c.anyCase;
        EXPECT_EQ(Code(CheckInvalidUsers(&rec.cd, ws.get())), c.line ? 1 : 2);
        if (c.line) {
            // Exactly one line, so the first match ends the check and no later comparison adds its
            // own refusal.
            EXPECT_EQ(Texts(), std::vector<std::string>{c.line});
        } else {
            EXPECT_TRUE(Texts().empty());
        }
    }
}

}  // namespace
