// The parameter language: token and cut, tag order, sections, the logging
// and system tags, the filter and security tags, limits and refusals.
#include <cstring>
#include <string>
#include <vector>

#include "ws_fixture.h"

namespace {

// A field of the work storage, as text, by name.
std::string Field(const WorkStorage &w, const std::string &name) {
    // Both tables are built anew on each call, so they hold the values the storage has at that
    // moment. Numbers and switches share one table as long and come back in decimal, so a switch
    // that is on reads "1".
    const std::pair<const char *, long> ints[] = {
        {"lLogFormat", w.set.lLogFormat},           {"bNoLogFileName", w.set.bNoLogFileName},
        {"lLogCount", w.set.lLogCount},             {"lLogSize", w.set.lLogSize},
        {"bNoLogCycle", w.set.bNoLogCycle},         {"bLogTerm", w.set.bLogTerm},
        {"lLogDestination", w.set.lLogDestination}, {"lSysLogFacility", w.set.lSysLogFacility},
        {"lSysLogPriority", w.set.lSysLogPriority}, {"bTmpPath", w.set.bTmpPath},
        {"bIncQMgr", w.set.bIncQMgr},               {"lExpiry", w.set.lExpiry},
        {"bBlockMqmUsers", w.set.bBlockMqmUsers},   {"bAllowBlankUserID", w.set.bAllowBlankUserID},
        {"bUseridAnyCase", w.set.bUseridAnyCase},   {"bRespectMCA", w.set.bRespectMCA},
        {"bAllowSelfSigned", w.set.bAllowSelfSigned}, {"bUseSecurityParms", w.set.bUseSecurityParms},
        {"bSecParmsOff", w.set.bSecParmsOff},       {"lFAPLevel", w.set.lFAPLevel},
        {"lMaxChannelActive", w.set.lMaxChannelActive}, {"lCONCount", w.set.lCONCount},
    };
    for (const auto &i : ints)
        if (name == i.first) return std::to_string(i.second);
    const std::pair<const char *, const char *> texts[] = {
        {"LogFileName", w.set.LogFileName}, {"LogExt", w.set.LogExt},     {"LogPath", w.set.LogPath},
        {"LogDrive", w.set.LogDrive},       {"ConfigQueue", w.set.ConfigQueue}, {"QMgrShortName", w.set.QMgrShortName},
        {"Users", w.set.Users},             {"BlockUsers", w.set.BlockUsers},   {"Patterns", w.set.Patterns},
        {"PartnerName", w.set.PartnerName},
    };
    for (const auto &t : texts)
        if (name == t.first) return t.second;
    // An unknown name fails the test without ending it. The empty text returned alone could equal
    // a case that wants "", so the recorded failure is what exposes a misspelt field name.
    ADD_FAILURE() << "no field " << name;
    return "";
}

// One row of RunFieldCases. The result is 2 or 1 as Run gives it, and the wanted value is text
// even for numeric fields, as in "50". A line with two effects to check needs two rows, since a
// row looks at one field.
struct FieldCase {
    std::string line;
    int rc;
    const char *field;
    std::string want;
};

// A work storage as InitialiseData leaves it before the parameter file.
class ParamTest : public WorkStorageTest {
protected:
    // Besides the call before each test, loops call this to start a new case in the same test.
    // What a case changes must therefore be put back here, or it would leak into the next one. The
    // base SetUp comes first because the rest writes through ws.
    void SetUp() override {
        WorkStorageTest::SetUp();
        ResetSettings(ws.get());
        // From version 6 on the security parameter tags are known; with 5 they would be refused as
        // unknown.
        ws->call.lExitParmsVersion = 6;
        // At this reason unknown tags and matched sections are logged, which the expected messages
        // rely on.
        ws->call.lExitReason = MQXR_INIT;
        ws->read.bFirstReading = 1;
        // Both flags start on, so lines that stand before any QMGR= or CHANNEL= section take
        // effect.
        ws->read.bQMgrMatch = 1;
        ws->read.bApply = 1;
        // The placeholder is dropped by the first Patterns= line that has a value. A test of plain
        // appending must put another text here first.
        CopyText(ws->set.Patterns, sizeof ws->set.Patterns, "NONE;");
        ws->set.bAllowSelfSigned = 0;
        ws->set.PartnerName[0] = '\0';
        // The messages come through a sink, wherever a line sends the log.
        capture = LogCapture();
        // The storage keeps the address of the member. Assigning a fresh LogCapture empties the
        // texts but leaves that address the same.
        ws->log.pLogSink = &capture;
    }
    // One line through ProcessData, from a writable copy as the reader has
    // it: 2 when a tag took it, 1 when it was refused, as the tables give it.
    int Run(const std::string &line) {
        // The range leaves out the terminating NUL, so it is added by hand. An empty line still
        // gives a buffer of one byte and a valid pointer.
        std::vector<char> buf(line.begin(), line.end());
        buf.push_back('\0');
        // Any result other than kGoOn counts as a refusal.
        return ProcessData(buf.data(), ws.get()) == ReadResult::kGoOn ? 2 : 1;
    }
    // Lines in file order; the results in the same order.
    std::vector<int> RunAll(const std::vector<std::string> &lines) {
        // A refused line does not stop the run. Later lines still work on the state the earlier
        // ones left, which the section tests depend on.
        std::vector<int> rc;
        for (const auto &l : lines) rc.push_back(Run(l));
        return rc;
    }
    // One fresh work storage per case: the line, its result, one field.
    void RunFieldCases(const std::vector<FieldCase> &cases) {
        for (const auto &c : cases) {
            // Each row starts from the defaults, so the order of the rows does not matter and a
            // wanted default proves that the line left the field alone.
            SetUp();
            EXPECT_EQ(Run(c.line), c.rc) << c.line;
            EXPECT_EQ(Field(*ws, c.field), c.want) << c.line << " -> " << c.field;
        }
    }
    // The texts logged so far ("" when none).
    std::string Logged() {
        std::string all;
        // The newline marks where one message ends, so a comparison of the whole text also checks
        // the number and order of messages.
        for (const auto &t : capture.texts) all += t + "\n";
        return all;
    }
    LogCapture capture;
};


}  // namespace

// ---- the line and its token ------------------------------------------------

TEST_F(ParamTest, TokenIsCutAtTheFirstBlankAndMustEndInSemicolon) {
    // Only a blank cuts the token. "LogPath=/tmp/a b;" becomes "LogPath=/tmp/a", which has no
    // semicolon at its end. A tab or carriage return stays in the token and becomes part of what
    // follows the semicolon, so those lines are refused too. Blanks at the start do not cut, which
    // is why the line of three blanks is reported whole.
    struct Case {
        std::string line;
        int rc;
        std::string message;  // level 0, "" for none
    } cases[] = {
        {"Userids=ALICE; comment; more", 2, ""},
        {"LogPath=/tmp/a b;", 1, "Connection refused, invalid specification, parm not terminated with \";\" [LogPath=/tmp/a]"},
        {"LogPath=/tmp/;\r", 1, "Connection refused, invalid specification, parm not terminated with \";\" [LogPath=/tmp/;\r]"},
        {"Userids=ALICE;\tcomment", 1, "Connection refused, invalid specification, parm not terminated with \";\" [Userids=ALICE;\tcomment]"},
        {"", 1, "Error - Unknown Tag [], connection refused"},
        {"   ", 1, "Error - Unknown Tag [   ], connection refused"},
        {"Bogus=1;", 1, "Error - Unknown Tag [Bogus=1;], connection refused"},
        {";", 1, "Error - Unknown Tag [;], connection refused"},
    };
    for (const auto &c : cases) {
        SetUp();
        EXPECT_EQ(Run(c.line), c.rc) << c.line;
        // The exit's own text; the log writer shows its control characters as '?'.
        EXPECT_EQ(Logged(), c.message.empty() ? "" : c.message + "\n") << c.line;
    }
    SetUp();
    // The second semicolon is missing here, which is fine: the token ends at the blank, right
    // after the first one. The stored list closes the name with a comma in place of the semicolon.
    EXPECT_EQ(Run("Userids=ALICE; comment"), 2);
    EXPECT_STREQ(ws->set.Users, "ALICE,");
}

TEST_F(ParamTest, UnknownTagIsLoggedOnlyAtInitButRefusedAlways) {
    // With a later reason and a reading that is not the first, the unknown tag still gives 1 but
    // leaves no text.
    ws->call.lExitReason = MQXR_INIT_SEC;
    ws->read.bFirstReading = 0;
    EXPECT_EQ(Run("Bogus=1;"), 1);
    EXPECT_EQ(Run(" TERM=N;"), 1);
    EXPECT_EQ(Logged(), "");
    // A known tag without its semicolon takes another path than an unknown one, and its message
    // does not depend on the reason.
    EXPECT_EQ(Run("LogPath=a b;"), 1);  // not terminated: logged at every reason
    EXPECT_NE(Logged().find("parm not terminated"), std::string::npos);
}

// ---- tag order, begins line, skipped when taken, the cut ------------------

TEST_F(ParamTest, TagOrderAndValues) {
    // 48 characters is the longest queue name accepted. One more refuses the line and leaves the
    // default name in place.
    const std::string q48(48, 'Q');
    // The numeric rows stand on both sides of a limit. LogCount keeps 99 but turns 0 and 100 into
    // 3, and LogSize keeps 102400 but turns 102399 into 204800; these lines are still taken.
    // Expiry is stored times ten, so 5 gives 50. An empty value leaves 6000, and twenty digits end
    // at 2147483647 instead of wrapping. Semicolons before a value are skipped, so "LogPath=;;/x;"
    // stores "/x".
    RunFieldCases({
        // Only begins-line keywords are defeated by a leading blank.
        {" TERM=N;", 1, "bLogTerm", "1"},
        {" LogPath=/tmp/;", 2, "LogPath", "/tmp/"},
        {"xTERM=N;", 1, "bLogTerm", "1"},
        // Keywords with their value match as prefixes.
        {"TERM=No;", 2, "bLogTerm", "0"},
        {"TMPPATH=Y;", 1, "bTmpPath", "1"},
        {"TMPPATH=No;", 2, "bTmpPath", "0"},
        {"INCQMGR=Y;", 2, "bIncQMgr", "1"},
        {"RespectMCA=N;", 1, "bRespectMCA", "0"},
        {"RespectMCA=Y;", 2, "bRespectMCA", "1"},
        {"AllowBlankUserID=Y;", 2, "bAllowBlankUserID", "1"},
        {"SysLog=ONLY;", 2, "lLogDestination", "2"},
        {"SysLog=BOTH;", 2, "lLogDestination", "3"},
        {"WinLog=ONLY;", 1, "lLogDestination", "1"},
        {"SYSLOGFCLTY=LOG_USER;", 2, "lSysLogFacility", std::to_string(plat::kLogUser)},
        {"SYSLOGPRTY=LOG_WARNING;", 2, "lSysLogPriority", std::to_string(plat::kLogWarning)},
        {"SYSLOGPRTY=LOG_ERR;", 2, "lSysLogPriority", std::to_string(plat::kLogErr)},
        // A keyword standing inside another takes the line first.
        {"NoLogFileName=X;", 2, "LogFileName", "X"},
        {"NoLogFileName=Y;", 2, "LogFileName", "Tessaryn"},
        {"NoLogFileName=Y;", 2, "bNoLogFileName", "1"},
        // Test 14 is not skipped when taken and comes before Userids=.
        {"Userids=BOB;BlockMqmUsers=Y;", 2, "bBlockMqmUsers", "1"},
        {"Userids=BOB;BlockMqmUsers=Y;", 2, "Users", ""},
        // Reading a value cuts the line before the second keyword.
        {"LogPath=/tmp/;BlockMqmUsers=Y;", 2, "bBlockMqmUsers", "0"},
        {"LogPath=/tmp/;BlockMqmUsers=Y;", 2, "LogPath", "/tmp/"},
        {"LogPath=;;/x;", 2, "LogPath", "/x"},
        {"LogExt=;", 2, "LogExt", "log"},
        {"LogFormat=DU;", 2, "lLogFormat", "11"},
        {"LogFormat=xnCM;", 2, "lLogFormat", "21"},
        {"LogCount=99;", 2, "lLogCount", "99"},
        {"LogCount=0;", 2, "lLogCount", "3"},
        {"LogCount=100;", 2, "lLogCount", "3"},
        {"LogSize=102399;", 2, "lLogSize", "204800"},
        {"LogSize=102400;", 2, "lLogSize", "102400"},
        {"LOGCYCLE=N;", 2, "bNoLogCycle", "1"},
        {"LogCycle=N;", 2, "bNoLogCycle", "1"},
        {"LOGCYCLE=Yes;", 1, "bNoLogCycle", "0"},
        {"LogCycle=;", 1, "bNoLogCycle", "0"},
        {"Expiry=5;", 2, "lExpiry", "50"},
        {"Expiry=;", 2, "lExpiry", "6000"},
        {"Expiry=99999999999999999999;", 2, "lExpiry", "2147483647"},
        {"ConfigQueue=" + q48 + ";", 2, "ConfigQueue", q48},
        {"ConfigQueue=" + q48 + "Q;", 1, "ConfigQueue", "SYSTEM.ADMIN.TSRN.QUEUE"},
        {"QMGR_SHORT_NAME=ABCDEFGHIJ;", 2, "QMgrShortName", "ABCDEFGH"},
        {"QMGR_SHORT_NAME=QMX;", 2, "QMgrShortName", "QMX"},
        {"FAP=abc;", 2, "lFAPLevel", "0"},
        {"FAP=12;", 2, "lFAPLevel", "12"},
        {"UseridUpperLowerCase=*;", 2, "bUseridAnyCase", "1"},
        {"USESECPARMS=Y;", 2, "bUseSecurityParms", "1"},
        {"SECPARMSOFF=Y;", 2, "bSecParmsOff", "1"},
        {"AllowSelfSignedCertificates=Y;", 2, "bAllowSelfSigned", "1"},
    });
}

TEST_F(ParamTest, MessagesOfTheLoggingTags) {
    ws->set.lTraceLevel = 2;
    // A value out of range gives two lines, first the value as read and then the reset, and the
    // tag is still taken. A wrong LOGCYCLE or an overlong queue name gives only the refusal. The
    // keyword in the message is spelled as the line had it, LOGCYCLE= or LogCycle=.
    struct Case {
        std::string line;
        int rc;
        std::string logged;
    } cases[] = {
        {"LogCount=100;", 2,
         "Number of logfiles set [100]\nInvalid value was specified for LogCount, value reset to default [3]\n"},
        {"LogSize=5;", 2, "Size of logfiles set [5]\nInvalid value was specified for LogSize, value reset to default [204800]\n"},
        {"LOGCYCLE=;", 1, "Connection refused, LOGCYCLE= semicolon(;) is missing\n"},
        {"LOGCYCLE=Yes;", 1, "Connection refused, LOGCYCLE= invalid [Yes]. Legal arguments are Y or N\n"},
        {"LogCycle=y;", 1, "Connection refused, LogCycle= invalid [y]. Legal arguments are Y or N\n"},
        {"Expiry=5;", 2, "Expiry for channel rescan [50]\n"},
        {"ConfigQueue=" + std::string(49, 'Q') + ";", 1,
         "Configuration queue is invalid [" + std::string(49, 'Q') + "] name too long(49). max 48\n"},
        {"ConfigQueue=MY.Q;", 2, "Configuration queue is set to [MY.Q]\n"},
        {"FAP=7;", 2, "FAP Level check set to [7]\n"},
    };
    for (const auto &c : cases) {
        SetUp();
        // SetUp puts the trace level back, so it has to be raised again after it; otherwise the
        // informational lines would be absent.
        ws->set.lTraceLevel = 2;
        EXPECT_EQ(Run(c.line), c.rc) << c.line;
        EXPECT_EQ(Logged(), c.logged) << c.line;
    }
    // The LogCount reset is a level-0 line; the LogSize one is not.
    SetUp();
    // Both values are out of range and both lines are taken, so at trace level 0 only the message
    // tells the two resets apart.
    EXPECT_EQ(RunAll({"LogCount=0;", "LogSize=1;"}), (std::vector<int>{2, 2}));
    EXPECT_EQ(Logged(), "Invalid value was specified for LogCount, value reset to default [3]\n");
}

TEST_F(ParamTest, SecurityParameterTagsNeedMqcxpVersion6) {
    // Below version 6 these keywords are not recognised at all, so the message is the one for an
    // unknown tag and not one about the version.
    for (const char *line : {"ASC=Y;", "AllowSelfSignedCertificate=Y;", "USESECPARMS=Y;", "SECPARMSOFF=Y;"}) {
        SetUp();
        ws->call.lExitParmsVersion = 5;
        EXPECT_EQ(Run(line), 1) << line;
        // The sum checks at once that none of the three switches was set.
        EXPECT_EQ(ws->set.bAllowSelfSigned + ws->set.bUseSecurityParms + ws->set.bSecParmsOff, 0) << line;
        EXPECT_EQ(Logged(), std::string("Error - Unknown Tag [") + line + "], connection refused\n");
    }
    SetUp();
    // ASC= and AllowSelfSignedCertificate= write the same switch. The short form turns it on here
    // and the long form turns it off below.
    EXPECT_EQ(RunAll({"ASC=Y;", "USESECPARMS=Y;", "SECPARMSOFF=Y;"}), (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(ws->set.bAllowSelfSigned, 1);
    EXPECT_EQ(RunAll({"AllowSelfSignedCertificate=N;", "USESECPARMS=N;", "SECPARMSOFF=N;"}),
              (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(ws->set.bAllowSelfSigned + ws->set.bUseSecurityParms + ws->set.bSecParmsOff, 0);
}

// The number in each row is the longest value that fits, without the semicolon. For LogDrive three
// characters pass and four are refused.
TEST_F(ParamTest, ValuesLongerThanTheirFieldAreRefused) {
    struct Case {
        const char *tag;
        const char *field;
        size_t max;
    } cases[] = {{"LogPath=", "LogPath", 127}, {"LogFileName=", "LogFileName", 63}, {"LogExt=", "LogExt", 31},
                 {"LogDrive=", "LogDrive", 3}};
    for (const auto &c : cases) {
        SetUp();
        // The value before the call is kept because the defaults differ by field. A refusal must
        // leave it whole, not cut the new value to fit.
        std::string before = Field(*ws, c.field);
        std::string fits(c.max, 'a');
        EXPECT_EQ(Run(c.tag + std::string(c.max + 1, 'b') + ";"), 1) << c.tag;
        EXPECT_EQ(Field(*ws, c.field), before) << c.tag;
        EXPECT_EQ(Logged(), std::string("Connection refused, ") + c.tag + " value too long, max [" +
                                std::to_string(c.max) + "] was [" + std::to_string(c.max + 1) + "]\n");
        // The same storage is used after the refusal, which shows that a refused line does not
        // block the next one.
        EXPECT_EQ(Run(c.tag + fits + ";"), 2) << c.tag;
        EXPECT_EQ(Field(*ws, c.field), fits) << c.tag;
    }
}

// ---- sections ---------------------------------------------------------------

TEST_F(ParamTest, SectionsScopeTheLines) {
    // Level 1 is enough for the matched lines checked at the end.
    ws->set.lTraceLevel = 1;
    auto rc = RunAll({
        "QMGR_SHORT_NAME=A;",        // before any section: applies
        "QMGR=OTHER;",               // another queue manager
        "CHANNEL=*;",                // ignored inside it
        "QMGR_SHORT_NAME=B;",        // ignored
        "LOGCYCLE=bad;",             // out of effect: not even checked
        "LogPath=" + std::string(300, 'p') + ";",
        "QMGR=*;",                   // back to every queue manager
        "ConfigQueue=C;",
        "CHANNEL=APP.*;",            // APP1.SVRCONN does not begin with APP.
        "ConfigQueue=D;",
        "CHANNEL=APP2.*,APP1.SVRCONN;",  // second pattern of the list
        "FAP=5;",
        "CHANNEL=OTHER;",
        "CHANNEL=;",                 // no value: the section stays as it was
        "FAP=6;",
        "QMGR=QM1;",
        "Expiry=7;",
    });
    // Skipped lines also count as taken. The index is raised by one so that a failure names the
    // line as counted from 1.
    for (size_t i = 0; i < rc.size(); ++i) EXPECT_EQ(rc[i], 2) << "line " << i + 1;
    EXPECT_STREQ(ws->set.QMgrShortName, "A");
    // "D" stood under CHANNEL=APP.*; and was skipped. That pattern needs a dot after APP, where
    // the channel has a 1.
    EXPECT_STREQ(ws->set.ConfigQueue, "C");
    // The 6 came after CHANNEL=OTHER;. The empty CHANNEL= that followed did not end that section,
    // so the 5 stays.
    EXPECT_EQ(ws->set.lFAPLevel, 5);
    // A matching QMGR= opens a new scope of its own. The earlier CHANNEL=OTHER; no longer holds,
    // and 7 is stored as 70.
    EXPECT_EQ(ws->set.lExpiry, 70);
    EXPECT_EQ(ws->set.bNoLogCycle, 0);
    // The path of 300 characters is over the limit of 127, yet its line gave 2: out of effect, the
    // length is not checked.
    EXPECT_STRNE(ws->set.LogPath, std::string(300, 'p').c_str());
    // Only sections that match are logged. Those that do not, and the empty CHANNEL=, leave no
    // text at this level.
    EXPECT_EQ(Logged(),
              "QMGR= [QM1] matched [*].\n"
              "CHANNEL= [APP1.SVRCONN] matched [APP2.*,APP1.SVRCONN].\n"
              "QMGR= [QM1] matched [QM1].\n");
}

TEST_F(ParamTest, SectionsMatchWildcardsAndStrippedNames) {
    // Queue manager names are padded with blanks in MQ fields. QM? has to match "QM1" although the
    // field goes on after it. In the channel pattern, # stands for the digit 1.
    CopyText(ws->call.QMgrName, sizeof ws->call.QMgrName, "QM1   ");
    EXPECT_EQ(RunAll({"QMGR=QM?;", "CHANNEL=APP#.*;", "ConfigQueue=X;"}), (std::vector<int>{2, 2, 2}));
    EXPECT_STREQ(ws->set.ConfigQueue, "X");
    EXPECT_EQ(ws->read.bApply, 1);
    // Matched lines are not logged after MQXR_INIT; the line is taken anyway.
    ws->call.lExitReason = MQXR_SEC_MSG;
    ws->read.bFirstReading = 0;
    // Even with a high trace level no matched line may appear, so the silence comes from the
    // reason and the reading, not from the level.
    ws->set.lTraceLevel = 3;
    EXPECT_EQ(RunAll({"QMGR=QM1;", "CHANNEL=APP1.SVRCONN;"}), (std::vector<int>{2, 2}));
    EXPECT_EQ(Logged(), "");
    EXPECT_EQ(ws->read.bApply, 1);
}

TEST_F(ParamTest, OutOfEffectLinesAreTakenButStillMustBeKnownAndTerminated) {
    // The rest of the test means nothing unless this section is closed, so a failure here ends it.
    ASSERT_EQ(Run("QMGR=OTHER;"), 2);
    // In effect this line would be refused, as 200 characters exceed the 79 allowed. The next one
    // would be refused too, because its pattern matches but has no number.
    EXPECT_EQ(Run("CON=" + std::string(200, 'c') + ";"), 2);
    EXPECT_EQ(Run("MAXCHL=APP1.SVRCONN;"), 2);
    EXPECT_EQ(ws->set.lCONCount, 0);
    EXPECT_EQ(Run("Bogus=1;"), 1);
    EXPECT_EQ(Run("LogPath=a b;"), 1);
    // CHANNEL= in another queue manager's section does not reopen anything.
    EXPECT_EQ(Run("CHANNEL=APP1.SVRCONN;"), 2);
    // A matching channel is not enough: the queue manager flag must be on as well before lines
    // apply.
    EXPECT_EQ(ws->read.bApply, 0);
    // An empty QMGR= changes nothing, so the section stays closed and does not fall back to every
    // queue manager.
    EXPECT_EQ(Run("QMGR=;"), 2);
    EXPECT_EQ(ws->read.bQMgrMatch, 0);
}

TEST_F(ParamTest, OverlongSectionElementsAreRefusedAndCloseTheSection) {
    const std::string e255(255, 'x');
    // QM1 stands first and would match on its own. The line is refused all the same, and both
    // flags are cleared so that nothing after it applies.
    EXPECT_EQ(Run("QMGR=QM1," + e255 + ";"), 1);
    EXPECT_EQ(ws->read.bQMgrMatch + ws->read.bApply, 0);
    EXPECT_EQ(Logged(), "Connection refused, QMGR= element too long, max [254] was [255]\n");
    SetUp();
    EXPECT_EQ(Run("CHANNEL=" + e255 + ",APP1.SVRCONN;"), 1);
    EXPECT_EQ(ws->read.bApply, 0);
    // The line gives 2 because it is skipped, and the extension keeps its default. The refusal
    // closed the channel section.
    EXPECT_EQ(Run("LogExt=X;"), 2);
    EXPECT_STREQ(ws->set.LogExt, "log");
    SetUp();
    // 254 characters is the longest element accepted, and a run of asterisks matches the channel
    // as one would.
    EXPECT_EQ(Run("CHANNEL=" + std::string(254, '*') + ";"), 2);
    EXPECT_EQ(ws->read.bApply, 1);
}

// ---- filter and security tags ------------------------------------------------

TEST_F(ParamTest, PatternsAccumulateAndDropThePlaceholder) {
    // The empty line leaves "NONE;" standing, and the next one replaces it instead of adding to
    // it.
    EXPECT_EQ(RunAll({"Patterns=;", "Patterns=10.1.*,10.2.*;"}), (std::vector<int>{2, 2}));
    EXPECT_STREQ(ws->set.Patterns, "10.1.*,10.2.*;");
    SetUp();
    EXPECT_EQ(Run("Patterns=;"), 2);  // no value: the placeholder stays
    EXPECT_STREQ(ws->set.Patterns, "NONE;");
    SetUp();
    // Any text other than the placeholder is kept and the new list goes behind it. Commas part the
    // patterns within a line, and a semicolon closes each line's group.
    CopyText(ws->set.Patterns, sizeof ws->set.Patterns, "10.3.*;");
    EXPECT_EQ(RunAll({"Patterns=10.1.*,10.2.*;", "Patterns=host*;"}), (std::vector<int>{2, 2}));
    EXPECT_STREQ(ws->set.Patterns, "10.3.*;10.1.*,10.2.*;host*;");
    SetUp();
    // With an empty list nothing is put before the value, so no stray semicolon leads the result.
    ws->set.Patterns[0] = '\0';  // start of an FN= file
    EXPECT_EQ(Run("Patterns=1.*;"), 2);
    EXPECT_STREQ(ws->set.Patterns, "1.*;");
    // SCYDATA patterns without a closing ';' (SCYDATA 10.3.*-d) stay a
    // pattern of their own.
    for (const char *scy : {"10.3.*", "10.3.*,"}) {
        SetUp();
        CopyText(ws->set.Patterns, sizeof ws->set.Patterns, scy);
        EXPECT_EQ(Run("Patterns=10.1.*;"), 2);
        // Index 6 is the character after "10.3.*". It is the NUL in the first text, so a semicolon
        // is expected before the new pattern; it is the comma in the second, so nothing is added
        // and the result is "10.3.*,10.1.*;".
        EXPECT_STREQ(ws->set.Patterns, (std::string(scy) + (scy[6] ? "" : ";") + "10.1.*;").c_str()) << scy;
    }
}

TEST_F(ParamTest, PatternsLimits) {
    // value + list + 1 may reach 4095, not more.
    const std::string have = std::string(3999, '1') + ";";
    // The lengths are 30+1+29+1+29+4 = 94. Each element stays under 32 characters, so only the
    // total can refuse the line. With 4000 in the list and one closing semicolon that makes 4095;
    // the extra "4" makes 4096.
    const std::string value = std::string(30, '2') + "," + std::string(29, '2') + "," + std::string(29, '2') +
                              ",333";  // 94 characters
    CopyText(ws->set.Patterns, sizeof ws->set.Patterns, have.c_str());
    EXPECT_EQ(Run("Patterns=" + value + "4;"), 1);
    EXPECT_STREQ(ws->set.Patterns, have.c_str());
    EXPECT_EQ(Logged(), "Connection refused, Pattern string is too long, max[4095] was [4096]\n");
    EXPECT_EQ(Run("Patterns=" + value + ";"), 2);
    EXPECT_EQ(std::strlen(ws->set.Patterns), 4095u);
    SetUp();
    // An element is compared whole or not at all: one over 32 characters
    // refuses its line rather than being cut.
    EXPECT_EQ(Run("Patterns=1.*," + std::string(32, '9') + ";"), 2);
    SetUp();
    EXPECT_EQ(Run("Patterns=1.*," + std::string(33, '9') + ";"), 1);
    EXPECT_STREQ(ws->set.Patterns, "NONE;");
    EXPECT_EQ(Logged(), "Connection refused, Patterns= element too long, max [32] was [33]\n");
    // A file of patterns is named by a path, which may be longer.
    SetUp();
    // The path has 88 characters, far over the 32 allowed for a pattern, and is stored whole
    // together with its FN= mark.
    const std::string path = "/var/mqm/exits/channels/" + std::string(60, 'p') + ".ini";
    EXPECT_EQ(Run("Patterns=FN=" + path + ";"), 2);
    EXPECT_EQ(std::string(ws->set.Patterns), "FN=" + path + ";");
}

TEST_F(ParamTest, UserListsJoinWithCommas) {
    // Each line leaves a comma at the end of the list, so the next one can be added directly
    // behind it.
    EXPECT_EQ(RunAll({"Userids=ALICE,BOB;", "Userids=CAROL;", "BlockUsers=ALICE,BOB;", "BlockUsers=CAROL;"}),
              (std::vector<int>{2, 2, 2, 2}));
    EXPECT_STREQ(ws->set.Users, "ALICE,BOB,CAROL,");
    EXPECT_STREQ(ws->set.BlockUsers, "ALICE,BOB,CAROL,");
    // The SCYDATA user ids are stored without a trailing comma.
    SetUp();
    CopyText(ws->set.Users, sizeof ws->set.Users, "dave,erin");
    // Without that comma the old and new names would run together as "erinfrank", so one is put
    // between them first.
    EXPECT_EQ(Run("Userids=frank;"), 2);
    EXPECT_STREQ(ws->set.Users, "dave,erin,frank,");
    SetUp();
    // An empty value adds nothing, not even a comma.
    EXPECT_EQ(Run("Userids=;"), 2);
    EXPECT_STREQ(ws->set.Users, "");
}

TEST_F(ParamTest, AnyCaseUpperCasesTheWholeLists) {
    CopyText(ws->set.Users, sizeof ws->set.Users, "dave");  // from SCYDATA
    EXPECT_EQ(RunAll({"Userids=alice;", "BlockUsers=mallory;"}), (std::vector<int>{2, 2}));
    EXPECT_STREQ(ws->set.Users, "dave,alice,");
    // Names read before the switch end in upper case as well, including those from SCYDATA.
    // Converting only the new names would leave the lists mixed.
    EXPECT_EQ(RunAll({"UseridUpperLowerCase=*;", "Userids=bob;", "BlockUsers=eve;"}),
              (std::vector<int>{2, 2, 2}));
    EXPECT_STREQ(ws->set.Users, "DAVE,ALICE,BOB,");
    EXPECT_STREQ(ws->set.BlockUsers, "MALLORY,EVE,");

    // The strupr trace shows the Users list only while it is short.
    SetUp();
    ws->set.lTraceLevel = 3;
    ws->set.bUseridAnyCase = 1;
    EXPECT_EQ(Run("Userids=bob;"), 2);
    EXPECT_EQ(Logged(), "Length of pWS->Users [4]\nUsers Before strupr [bob,]\nUsers After strupr [BOB,]\n");
    SetUp();
    ws->set.lTraceLevel = 3;
    ws->set.bUseridAnyCase = 1;
    // 196 letters and a comma make 197, and "ab," brings the list to 200. At that length the trace
    // gives only the number, not the list.
    CopyText(ws->set.Users, sizeof ws->set.Users, (std::string(196, 'u') + ",").c_str());
    EXPECT_EQ(Run("Userids=ab;"), 2);  // 200 characters
    EXPECT_EQ(Logged(), "Length of pWS->Users [200]\n");
}

TEST_F(ParamTest, UserListLimits) {
    // The replace turns the 31st w into a comma, so the elements have 30, 30 and 32 characters.
    // None is over the element limit, and the 94 characters test the total alone.
    const std::string value = std::string(30, 'v') + "," + std::string(63, 'w').replace(30, 1, ",");  // 94 chars
    ASSERT_EQ(value.size(), 94u);
    for (std::string tag : {"Userids=", "BlockUsers="}) {
        const char *msg = tag == "Userids=" ? "Users" : "BlockUsers";
        // 4000 characters without a trailing comma: the joining comma counts.
        SetUp();
        char *list = tag == "Userids=" ? ws->set.Users : ws->set.BlockUsers;
        // 4000 + 1 joining comma + 94 + 1 closing comma = 4096, one over the limit. The list must
        // then keep its old length.
        CopyText(list, kListSize, std::string(4000, 'a').c_str());
        EXPECT_EQ(Run(tag + value + ";"), 1) << tag;
        EXPECT_EQ(std::strlen(list), 4000u);
        EXPECT_EQ(Logged(), std::string("Connection refused, ") + msg +
                                " string is too long, max[4095], was [4096]\n");
        // The same length, but its last character is already a comma, so none is added: 4000 + 94
        // + 1 = 4095 fits.
        CopyText(list, kListSize, (std::string(3999, 'a') + ",").c_str());
        EXPECT_EQ(Run(tag + value + ";"), 2) << tag;
        EXPECT_EQ(std::strlen(list), 4095u);
        EXPECT_EQ(list[4094], ',');

        SetUp();
        // The pointer is taken again after SetUp, so that it refers to the storage now in use.
        list = tag == "Userids=" ? ws->set.Users : ws->set.BlockUsers;
        // "bob" is valid but is not stored either. The elements are checked before the list is
        // touched.
        EXPECT_EQ(Run(tag + "bob," + std::string(33, 'u') + ";"), 1) << tag;
        EXPECT_STREQ(list, "");
        EXPECT_EQ(Logged(), "Connection refused, " + tag + " element too long, max [32] was [33]\n");
        EXPECT_EQ(Run(tag + std::string(32, 'u') + ";"), 2) << tag;
    }
}

TEST_F(ParamTest, PartnerNameIsReplaced) {
    // Unlike the user lists, a second line does not add to the first, and no comma is put at the
    // end.
    EXPECT_EQ(RunAll({"PartnerName=QMA,QMB;", "PartnerName=QMC;"}), (std::vector<int>{2, 2}));
    EXPECT_STREQ(ws->set.PartnerName, "QMC");
    EXPECT_EQ(Run("PartnerName=QMD," + std::string(255, 'p') + ";"), 1);
    EXPECT_STREQ(ws->set.PartnerName, "QMC");
    EXPECT_EQ(Logged(), "Connection refused, PartnerName= element too long, max [254] was [255]\n");
    SetUp();
    // Each round adds 201 characters, so the loop passes 4096 and the text is cut to the exact
    // length. No element is longer than 200, under the 254 allowed, so only the total is tested.
    std::string big;
    while (big.size() < 4096) big += std::string(200, 'n') + ",";
    big.resize(4096);
    EXPECT_EQ(Run("PartnerName=" + big + ";"), 1);
    EXPECT_EQ(Logged(), "Connection refused, PartnerName string is too long, max[4095], was [4096]\n");
    big.resize(4095);
    EXPECT_EQ(Run("PartnerName=" + big + ";"), 2);
    EXPECT_EQ(std::strlen(ws->set.PartnerName), 4095u);
}

TEST_F(ParamTest, ConRulesKeepTheRestOfTheToken) {
    ws->set.lTraceLevel = 3;
    // The value runs to the end of the token, so the inner semicolons stay in it and the blank
    // drops the comment. The message counts from 1 while the list index starts at 0.
    EXPECT_EQ(Run("CON=10.1.*;USER=bob;MCA=app; trailing comment"), 2);
    EXPECT_STREQ(ws->set.CONList[0], "10.1.*;USER=bob;MCA=app;");
    EXPECT_EQ(Logged(), "CON= inserted CONList[1] [10.1.*;USER=bob;MCA=app;]\n");

    SetUp();
    // 2 + 76 + 1 = 79 characters, the final semicolon included. One "c" in front makes 80, which
    // is refused without raising the count.
    const std::string v79 = "1;" + std::string(76, 'c') + ";";
    EXPECT_EQ(Run("CON=" + v79), 2);
    EXPECT_EQ(ws->set.CONList[0], v79);
    EXPECT_EQ(Run("CON=c" + v79), 1);
    EXPECT_EQ(ws->set.lCONCount, 1);
    EXPECT_EQ(Logged(), "Connection refused, CON Spec string is too long, max [79], was [80]\n");
}

TEST_F(ParamTest, The65thConInEffectIsRefusedAcrossSections) {
    // The limit counts the rules stored, not the lines read or the rules of one section. The
    // skipped line between the two halves must not use up a place.
    for (int i = 0; i < 32; ++i) ASSERT_EQ(Run("CON=10.0.0." + std::to_string(i) + ";"), 2);
    ASSERT_EQ(Run("CHANNEL=OTHER;"), 2);
    ASSERT_EQ(Run("CON=skipped;"), 2);
    ASSERT_EQ(Run("CHANNEL=APP1.SVRCONN;"), 2);
    for (int i = 32; i < 64; ++i) ASSERT_EQ(Run("CON=10.0.0." + std::to_string(i) + ";"), 2);
    EXPECT_EQ(ws->set.lCONCount, 64);
    EXPECT_STREQ(ws->set.CONList[63], "10.0.0.63;");
    // All 64 places are filled, so the next rule is refused and the count stays where it is.
    EXPECT_EQ(Run("CON=10.9.9.9;"), 1);
    EXPECT_EQ(ws->set.lCONCount, 64);
    EXPECT_EQ(Logged(), "Connection refused, CON Too many CON= specs active. Max [64]\n");
}

TEST_F(ParamTest, SslRules) {
    ws->set.lTraceLevel = 1;
    // The value has an equals sign and semicolons of its own, and all of them are kept to the end
    // of the token.
    EXPECT_EQ(Run("SSL=CN=app*;MCA=app;"), 2);
    EXPECT_STREQ(ws->set.SSLList[0], "CN=app*;MCA=app;");
    EXPECT_EQ(Logged(), "SSL CN spec added [CN=app*;MCA=app;]\n");
    // One rule is already stored, so counting from 1 adds 255 more and fills the list to 256.
    for (int i = 1; i < 256; ++i) ASSERT_EQ(Run("SSL=CN=u" + std::to_string(i) + ";"), 2);
    EXPECT_EQ(ws->set.lSSLCount, 256);
    ws->set.lTraceLevel = 0;
    EXPECT_EQ(Run("SSL=CN=one.more;"), 1);
    EXPECT_EQ(ws->set.lSSLCount, 256);
    // The sink also holds the lines from the rules added before, so the refusal is searched for
    // instead of compared with the whole text.
    EXPECT_NE(Logged().find("Connection refused, number of SSL exceeds [256]\n"), std::string::npos);

    SetUp();
    // The semicolon counts towards the length: 78 + 1 = 79 fits, and 79 + 1 = 80 does not.
    EXPECT_EQ(Run("SSL=" + std::string(78, 's') + ";"), 2);
    EXPECT_EQ(Run("SSL=" + std::string(79, 's') + ";"), 1);
    EXPECT_EQ(ws->set.lSSLCount, 1);
    EXPECT_EQ(Logged(), "Connection refused, SSL Spec string is too long, max[79], was [80]\n");
}

TEST_F(ParamTest, MaxChl) {
    CopyText(ws->call.ChannelName, sizeof ws->call.ChannelName, "SYSTEM.DEF.SVRCONN");
    ws->set.lTraceLevel = 1;
    // A limit of -1 shows that no line has set one. A pattern that matches needs a number, so
    // "SYSTEM.*" alone is refused, while "APP.*" alone is skipped and taken. Repeated semicolons
    // before the number are passed over. The pattern may have 55 characters; at 56 the line is
    // refused even though it would match.
    struct Case {
        std::string line;
        int rc;
        long limit;
        std::string logged;
    } cases[] = {
        {"MAXCHL=SYSTEM.*;5;", 2, 5,
         "MAX active channels set on [SYSTEM.DEF.SVRCONN] set to [5] Pattern used[SYSTEM.*]\n"},
        {"MAXCHL=SYSTEM.DEF.SVRCONN;;7;", 2, 7,
         "MAX active channels set on [SYSTEM.DEF.SVRCONN] set to [7] Pattern used[SYSTEM.DEF.SVRCONN]\n"},
        {"MAXCHL=SYSTEM.*;", 1, -1, "MAX active channels set on [SYSTEM.DEF.SVRCONN], number missing\n"},
        {"MAXCHL=APP.*;", 2, -1, "MAX active channels set on [APP.*], was skipped.\n"},
        {"MAXCHL=;", 2, -1, ""},
        {"MAXCHL=APP.*,SYSTEM.*;5;", 2, -1, "MAX active channels set on [APP.*,SYSTEM.*], was skipped.\n"},
        {"MAXCHL=" + std::string(56, '*') + ";5;", 1, -1,
         "Connection refused, MAXCHL= pattern too long, max [55] was [56]\n"},
        {"MAXCHL=" + std::string(55, '*') + ";9;", 2, 9,
         "MAX active channels set on [SYSTEM.DEF.SVRCONN] set to [9] Pattern used[" + std::string(55, '*') + "]\n"},
    };
    for (const auto &c : cases) {
        SetUp();
        // SetUp starts again from the fixture's own channel, so the name and the trace level are
        // set after it.
        CopyText(ws->call.ChannelName, sizeof ws->call.ChannelName, "SYSTEM.DEF.SVRCONN");
        ws->set.lTraceLevel = 1;
        EXPECT_EQ(Run(c.line), c.rc) << c.line;
        EXPECT_EQ(ws->set.lMaxChannelActive, c.limit) << c.line;
        EXPECT_EQ(Logged(), c.logged) << c.line;
    }
    // A comma is part of the single pattern.
    SetUp();
    CopyText(ws->call.ChannelName, sizeof ws->call.ChannelName, "APP1");
    EXPECT_EQ(Run("MAXCHL=APP1,APP2;5;"), 2);
    // "APP1,APP2" is compared as one text, so it does not match APP1 although that name is in it.
    EXPECT_EQ(ws->set.lMaxChannelActive, -1);
    // The last matching line sets the limit.
    EXPECT_EQ(RunAll({"MAXCHL=APP*;4;", "MAXCHL=OTHER;2;", "MAXCHL=APP1;3;"}), (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(ws->set.lMaxChannelActive, 3);
}

TEST_F(ParamTest, SwitchesTakenEvenWhenAnotherTestTookTheLine) {
    EXPECT_EQ(Run("BlockMqmUsers=Y;"), 2);
    EXPECT_EQ(ws->set.bBlockMqmUsers, 1);
    EXPECT_EQ(Run("LogExt=x;BlockMqmUsers=N;"), 2);  // cut before the keyword
    EXPECT_EQ(ws->set.bBlockMqmUsers, 1);
    // The keyword is found inside the CON= value. The switch goes off and no rule is stored, as
    // the count of 0 shows.
    EXPECT_EQ(Run("CON=BlockMqmUsers=N;"), 2);  // 14 comes before CON= and takes it first
    EXPECT_EQ(ws->set.bBlockMqmUsers, 0);
    EXPECT_EQ(ws->set.lCONCount, 0);
    EXPECT_EQ(Run("AllowBlankUserID=Y;"), 2);
    EXPECT_EQ(Run("AllowBlankUserID=N;"), 2);
    EXPECT_EQ(ws->set.bAllowBlankUserID, 0);
}

