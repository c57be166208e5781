// The partner-name and FAP-level filters.
#include "check_code.h"
#include "cd_fixture.h"
#include "ws_fixture.h"

namespace {

// GoogleTest builds a new fixture object for each test, so rec starts fresh there. The cases of
// one table share it and must set every field they depend on.
class PartnerTest : public WorkStorageTest {
protected:
    // Runs before each case so that Texts() holds only what that case logged. The result of unlink
    // is ignored, as there may be no log yet.
    void Reset() { unlink(LogFile().c_str()); }
    ChannelRecords rec;
};

TEST_F(PartnerTest, PartnerNameIsMatchedByChannelTypeAsPresented) {
    struct Case {
        MQLONG type;
        const char *partner;
        const char *list;
        // 1 is a refusal and comes with one logged line; 2 is a pass and logs nothing at the
        // default trace level.
        int rc;
    } cases[] = {
        {MQCHT_RECEIVER, "QM2", "QM1,QM2", 2},
        {MQCHT_RECEIVER, "QM3", "QM1;QM2", 1},
        {MQCHT_SVRCONN, "alice", "ALICE", 1},  // case-sensitive
        {MQCHT_SVRCONN, "abcdefghijklmnop", "abcdefghijkl", 2},  // only the first 12
        {MQCHT_SVRCONN, "abcdefghijklmnop", "abcdefghijklmnop", 1},
        {MQCHT_RECEIVER, "abcdefghijklmnop", "abcdefghijklmnop", 2},  // all 48
        {MQCHT_RECEIVER, "", "BLANK_USERID,QM1", 2},
        {MQCHT_RECEIVER, "", "QM1,BLANK_USERID", 1},  // the keyword needs a separator after it
        {MQCHT_RECEIVER, "QM2", "QM*", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.partner + std::string(" / ") + c.list);
        Reset();
        rec.cd.ChannelType = c.type;
        PadField(rec.cxp.PartnerName, 48, c.partner);
        CopyText(ws->set.PartnerName, sizeof ws->set.PartnerName, c.list);
        EXPECT_EQ(Code(CheckPartnerName(&rec.cd, &rec.cxp, ws.get())), c.rc);
        // The message shows the name as it was compared. For a SVRCONN channel "abcdefghijklmnop"
        // is cut to "abcdefghijkl", which is why a list holding all 16 characters does not match
        // it.
        std::string shown = c.type == MQCHT_SVRCONN ? std::string(c.partner).substr(0, 12) : c.partner;
        if (c.rc == 1) {
            EXPECT_EQ(Texts(), std::vector<std::string>{"PartnerName check failed [" + shown + "] list [" + c.list + "]"});
        } else {
            EXPECT_TRUE(Texts().empty());
        }
    }
}

TEST_F(PartnerTest, NoListPassesWithoutMatching) {
    // At trace level 3 the entry and exit lines show that the check ran to its end, although no
    // list was set.
    ws->set.lTraceLevel = 3;
    PadField(rec.cxp.PartnerName, 48, "anyone");
    EXPECT_EQ(Code(CheckPartnerName(&rec.cd, &rec.cxp, ws.get())), 2);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"CheckPartnerName() Entered", "CheckPartnerName() Done"}));
}

TEST_F(PartnerTest, OldParameterBlockPresentsNoPartnerName) {
    PadField(rec.cxp.PartnerName, 48, "QM1");
    // The field and the list both hold QM1, so reading the name would give 2. The refusal with
    // empty brackets shows that it is not read at version 2.
    rec.cxp.Version = 2;
    CopyText(ws->set.PartnerName, sizeof ws->set.PartnerName, "QM1");
    EXPECT_EQ(Code(CheckPartnerName(&rec.cd, &rec.cxp, ws.get())), 1);
    EXPECT_EQ(Texts(), std::vector<std::string>{"PartnerName check failed [] list [QM1]"});
}

TEST_F(PartnerTest, FapLevelIsAMinimum) {
    struct Case {
        // -1 turns the check off and gives 0. Zero is a real minimum: a presented level of 0
        // passes and -1 fails.
        int required;
        MQLONG presented;
        int rc;
    } cases[] = {
        {-1, 0, 0}, {10, 9, 1}, {10, 10, 2}, {10, 11, 2}, {0, 0, 2}, {0, -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.required) + " / " + std::to_string(c.presented));
        Reset();
        ws->set.lFAPLevel = c.required;
        rec.cxp.FAPLevel = c.presented;
        EXPECT_EQ(Code(CheckFAP(&rec.cxp, ws.get())), c.rc);
        if (c.rc == 1) {
            EXPECT_EQ(Texts(), std::vector<std::string>{"FAP Level check failed for ChannelName=[APP1.SVRCONN] Req. level=" +
                                                        std::to_string(c.required) + ", presented FAP level=" +
                                                        std::to_string(c.presented)});
        } else {
            EXPECT_TRUE(Texts().empty());
        }
    }
    // The first case also skipped the check but logged nothing, as the skip is reported only when
    // tracing.
    Reset();
    ws->set.lTraceLevel = 3;
    ws->set.lFAPLevel = -1;
    EXPECT_EQ(Code(CheckFAP(&rec.cxp, ws.get())), 0);
    EXPECT_EQ(Texts(), std::vector<std::string>{"CheckFAP() Skipped"});
}

}  // namespace
