// Configuration through the built module: how the exit finds its files from
// the queue manager's own configuration, and what the lines of its parameter
// file (or of the file SCYDATA names with FN=) do to a connection. Each test
// writes a fresh /var/mqm of its own and plays calls as a channel agent does.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "agent.h"
#include "decision.h"
#include "module_fixture.h"
#include "sandbox.h"

using namespace tsrn_sim;
namespace fs = std::filesystem;

namespace {

const char kMqsIni[] =
    "#*******************************************************************#\n"
    "#* Module Name: mqs.ini                                            *#\n"
    "#* Type       : queue manager configuration file                   *#\n"
    "#*******************************************************************#\n"
    "AllQueueManagers:\n"
    "   DefaultPrefix=/var/mqm\n"
    "\n"
    "LogDefaults:\n"
    "   LogPrimaryFiles=3\n"
    "   LogDefaultPath=/var/mqm/log\n"
    "\n"
    "QueueManager:\n"
    "   Name=QM1\n"
    "   Prefix=/var/mqm\n"
    "   Directory=QM1\n"
    "   InstallationName=Installation1\n";

// The qm.ini the exit should read: its ExitPath: names /var/mqm/exits. The
// 64-bit path and a key of the same name in another stanza lead elsewhere.
const char kQmIni[] =
    "#* qm.ini *#\n"
    "ApiExitLocal:\n"
    "   ExitsDefaultPath=/var/mqm/decoy\n"
    "ExitPath:\n"
    "   ExitsDefaultPath=/var/mqm/exits\n"
    "   ExitsDefaultPath64=/var/mqm/decoy\n"
    "Log:\n"
    "   LogPrimaryFiles=3\n"
    "   ExitsDefaultPath=/var/mqm/decoy\n";

// A qm.ini the exit must not read.
const char kDecoyQmIni[] = "ExitPath:\n   ExitsDefaultPath=/var/mqm/decoy\n";

const std::string kMqsMissing[] = {"Connection refused, Specified file [/var/mqm/mqs.ini] was not found.",
                                   "Connection refused, Reason: No such file or directory"};

class ConfigTest : public ModuleTest {
protected:

    void SetUp() override {
        ClearVarMqm();
        Write("/var/mqm/mqs.ini", kMqsIni);
        Write("/var/mqm/qmgrs/QM1/qm.ini", kQmIni);
        Ini("# integration tests\n");
        // Whatever reaches the decoy directory shows in the accept line.
        Write("/var/mqm/decoy/Tessaryn.ini", "AllowBlankUserID=Y;\n");
        // From any address, unless a test names its own patterns.
        StartChannel();
    }

    std::vector<MQLONG> Play(const std::vector<MQLONG> &sequence = DefaultSequence()) {
        std::unique_ptr<Instance> in = NewInstance();
        std::vector<MQLONG> out;
        for (MQLONG r : sequence) out.push_back(in->Call(r).response);
        return out;
    }

    std::string AllTexts() const {
        std::string all;
        for (const std::string &t : Texts()) all += "\n  " + t;
        return all;
    }
};


const std::vector<MQLONG> kAllOk = {0, 0, 0, 0};

std::string Accept(const std::string &flags, const std::string &channel = "CH", const std::string &user = "APP1") {
    return "Connection accepted, Channel [" + channel + "] ConName [10.1.2.3] Flags [" + flags + "] User [" + user +
           "]";
}
const std::string kClose = "Channel closed [CH] Connection Name [10.1.2.3]";
const std::string kFileErrors = "Errors found in Tessaryn.ini - Connection refused for Channel [CH]";

// What a log file line holds after its date, time and thread fields, or a
// marker when the line lacks one of them (the fallback file writes no
// thread id).
std::string AfterThread(const std::string &line) {
    static const std::regex head(R"(^\d{4}-\d\d-\d\d\|\d\d:\d\d:\d\d\| *\d+\|)");
    std::smatch m;
    if (!std::regex_search(line, m, head)) return "<no date|time|thread> " + line;
    return m.suffix();
}

std::vector<std::string> FileLines(const std::string &path) {
    std::vector<std::string> lines;
    std::string content = sandbox::ReadFile(path), line;
    for (char c : content) {
        if (c == '\n') {
            lines.push_back(AfterThread(line));
            line.clear();
        } else {
            line += c;
        }
    }
    return lines;
}

// ---- discovery through mqs.ini and qm.ini ------------------------------------------

TEST_F(ConfigTest, FindsItsQueueManagerAmongTheStanzasOfMqsIni) {
    struct Case {
        const char *name;
        const char *qmgr;
        std::string mqs;
        const char *qmIni;                  // the one to be read
        std::vector<const char *> decoys;   // qm.ini files that must not be read
    } cases[] = {
        {"wanted first, similar names after", "QM1",
         "AllQueueManagers:\n   DefaultPrefix=/var/mqm\n"
         "QueueManager:\n   Name=QM1\n   Prefix=/var/mqm\n   Directory=QM1\n   # Directory=QM1old\n"
         "QueueManager:\n   Name=QM10\n   Prefix=/var/mqm\n   Directory=QM10\n"
         "QueueManager:\n   Name=qm1\n   Prefix=/var/mqm\n   Directory=lower\n",
         "/var/mqm/qmgrs/QM1/qm.ini",
         {"/var/mqm/qmgrs/QM1old/qm.ini", "/var/mqm/qmgrs/QM10/qm.ini", "/var/mqm/qmgrs/lower/qm.ini"}},
        {"wanted last, no newline at the end", "QM1",
         "QueueManager:\n   Name=QM10\n   Prefix=/var/mqm\n   Directory=QM10\n"
         "QueueManager:\n   Name=qm1\n   Prefix=/var/mqm\n   Directory=lower\n"
         "QueueManager:\n\tName=QM1\n\tPrefix=/var/mqm\n\tDirectory=QM1",
         "/var/mqm/qmgrs/QM1/qm.ini", {"/var/mqm/qmgrs/QM10/qm.ini", "/var/mqm/qmgrs/lower/qm.ini"}},
        {"Name= after the other keys, between two stanzas", "QM1",
         "QueueManager:\n   Name=QM2\n   Prefix=/var/mqm\n   Directory=QM2\n"
         "QueueManager:\n   Prefix=/var/mqm/p2\n   Directory=QM1x\n   Name=QM1\n"
         "QueueManager:\n   Name=QM3\n   Prefix=/var/mqm\n   Directory=QM3\n"
         "DefaultQueueManager:\n   Name=QM3\n",
         "/var/mqm/p2/qmgrs/QM1x/qm.ini",
         {"/var/mqm/qmgrs/QM1/qm.ini", "/var/mqm/qmgrs/QM2/qm.ini", "/var/mqm/qmgrs/QM3/qm.ini"}},
        {"dotted name in a mangled directory", "QM.TWO",
         std::string(kMqsIni) + "QueueManager:\n   Name=QM.TWO\n   Prefix=/var/mqm\n   Directory=QM!TWO\n",
         "/var/mqm/qmgrs/QM!TWO/qm.ini", {"/var/mqm/qmgrs/QM.TWO/qm.ini"}},
        {"multi-instance data path", "QM1",
         "QueueManager:\n   Name=QM1\n   Prefix=/var/mqm\n   Directory=QM1\n"
         "   DataPath=/var/mqm/shared/data/QM1\n",
         "/var/mqm/shared/data/QM1/qm.ini", {"/var/mqm/qmgrs/QM1/qm.ini"}},
    };
    for (const Case &c : cases) {
        SetUp();
        Write("/var/mqm/mqs.ini", c.mqs);
        for (const char *d : c.decoys) Write(d, kDecoyQmIni);
        Write(c.qmIni, kQmIni);
        Ini("BlockMqmUsers=Y;\n");
        ch.qmgr = c.qmgr;
        EXPECT_EQ(Play(), kAllOk) << c.name << AllTexts();
        EXPECT_TRUE(Logged(Accept("BlockMqmUsers=Y IQNiL=0"))) << c.name << AllTexts();
    }
}

TEST_F(ConfigTest, QmIniWithoutExitPathLooksForTheFileInTheRootDirectory) {
    ASSERT_FALSE(fs::exists("/Tessaryn.ini")) << "this host has a /Tessaryn.ini, which the test cannot hide";
    Write("/var/mqm/qmgrs/QM1/qm.ini", "Log:\n   LogPrimaryFiles=3\nChannels:\n   MaxChannels=200\n");
    Ini("BlockMqmUsers=Y;\nBogus;\n");  // would refuse if it were read
    ch.scydata = "*;-d8";
    EXPECT_EQ(Play(), kAllOk) << AllTexts();
    EXPECT_TRUE(Logged(Accept("IQNiL=0"))) << AllTexts();
    EXPECT_TRUE(Logged("Info: Tessaryn.ini [/Tessaryn.ini] to look for.")) << AllTexts();
    EXPECT_TRUE(Logged("Info: Tessaryn.ini [/Tessaryn.ini] was not found. (No such file or directory)"));
}

// mqs.ini is read at every call and says so every time; qm.ini says so at
// MQXR_INIT only. Either way every call but the last is refused, the last
// lets the instance go, and no close line is written.
TEST_F(ConfigTest, UnreadableQueueManagerFilesRefuseEveryCall) {
    const std::vector<MQLONG> life = {MQXR_INIT, MQXR_INIT_SEC, MQXR_SEC_MSG, MQXR_SEC_PARMS, MQXR_TERM};
    struct Case {
        const char *name;
        const char *qmgr;
        const char *remove;
        std::vector<std::string> atInit, later;
    } cases[] = {
        {"no mqs.ini", "QM1", "/var/mqm/mqs.ini", {kMqsMissing[0], kMqsMissing[1]}, {kMqsMissing[0], kMqsMissing[1]}},
        {"no qm.ini", "QM1", "/var/mqm/qmgrs/QM1/qm.ini",
         {"Connection refused, Specified file [/var/mqm/qmgrs/QM1/qm.ini] was not found.",
          "Connection refused, Reason: No such file or directory"},
         {}},
        {"queue manager not in mqs.ini", "QM7", nullptr,
         {"Connection refused, Specified file [/qmgrs//qm.ini] was not found.",
          "Connection refused, Reason: No such file or directory"},
         {}},
    };
    for (const Case &c : cases) {
        SetUp();
        if (c.remove) fs::remove(c.remove);
        ch.qmgr = c.qmgr;
        std::unique_ptr<Instance> in = NewInstance();
        for (MQLONG r : life) {
            watch.Restart();
            EXPECT_EQ(in->Call(r).response, r == MQXR_TERM ? MQXCC_OK : MQXCC_SUPPRESS_FUNCTION)
                << c.name << " " << ReasonName(r);
            EXPECT_EQ(Texts(), r == MQXR_INIT ? c.atInit : c.later) << c.name << " " << ReasonName(r);
        }
    }
}

// An instance whose first call was refused before it was counted in the
// channel table gives no place back at its end: neither when the limit was
// never read nor when the file that sets it also refused the call.
TEST_F(ConfigTest, InstanceRefusedBeforeTheCountGivesNoPlaceBack) {
    struct Case {
        const char *name;
        const char *remove;
        const char *file;
    } cases[] = {
        {"no mqs.ini", "/var/mqm/mqs.ini", "# nothing\n"},
        {"limit, then a refused line", nullptr, "MAXCHL=*;5;\nNoSuchTag=1;\n"},
    };
    for (const Case &c : cases) {
        SetUp();
        if (c.remove) fs::remove(c.remove);
        Ini(c.file);
        ch.scydata = "*;-d";
        std::unique_ptr<Instance> in = NewInstance();
        EXPECT_EQ(in->Call(MQXR_INIT).response, MQXCC_SUPPRESS_FUNCTION) << c.name;
        watch.Restart();
        EXPECT_EQ(in->Call(MQXR_TERM).response, MQXCC_OK) << c.name;
        EXPECT_FALSE(Logged("======= TERM ======")) << c.name << AllTexts();
    }
}

// ---- the parameter file ------------------------------------------------------------

TEST_F(ConfigTest, TagsSetTheFlagsOfTheAcceptLine) {
    struct Case {
        const char *file;
        const char *flags;
        MQLONG type;
        MQLONG cxpVersion;
        const char *scydata;
        const char *remoteUser;  // the accept line shows APP1 in every case
    } cases[] = {
        {"", "IQNiL=0", MQCHT_SVRCONN, 9, "*", "APP1"},
        {"BlockMqmUsers=Y;\n", "BlockMqmUsers=Y IQNiL=0", MQCHT_SVRCONN, 9, "*", "APP1"},
        {"BlockMqmUsers=Y;\nBlockMqmUsers=N;\n", "IQNiL=0", MQCHT_SVRCONN, 9, "*", "APP1"},
        // The file comes after the SCYDATA flags.
        {"BlockMqmUsers=N;\n", "IQNiL=0", MQCHT_SVRCONN, 9, "*;-n", "APP1"},
        {"AllowBlankUserID=N;\n", "IQNiL=0", MQCHT_RECEIVER, 9, "*", "APP1"},
        {"AllowBlankUserID=Y; # a comment after the token\n", "AllowBlankUserID=Y IQNiL=0", MQCHT_SVRCONN, 9, "*",
         "APP1"},
        // BlockMqmUsers= counts anywhere and is tested even after an earlier tag took the line ...
        {"Userids=BOB;BlockMqmUsers=Y;\n", "BlockMqmUsers=Y IQNiL=0", MQCHT_SVRCONN, 9, "*", "APP1"},
        // ... but reading a value cuts the line before it.
        {"LogPath=/var/mqm/exits/;BlockMqmUsers=Y;\n", "IQNiL=0", MQCHT_SVRCONN, 9, "*", "APP1"},
        {"UseridUpperLowerCase=*;\n", "UseridUpperLowerCase=* IQNiL=0", MQCHT_SVRCONN, 9, "*", "app1"},
        {"ASC=Y;\n", "ASC=Y IQNiL=0", MQCHT_SVRCONN, 6, "*", "APP1"},
        {"AllowSelfSignedCertificates=Y;\n", "ASC=Y IQNiL=0", MQCHT_SVRCONN, 9, "*", "APP1"},
        {"ASC=N;\n", "IQNiL=0", MQCHT_SVRCONN, 9, "*;-s", "APP1"},
        {"INCQMGR=Y;\nINCQMGR=N;\n", "IQNiL=0", MQCHT_SVRCONN, 9, "*", "APP1"},
    };
    for (const Case &c : cases) {
        SetUp();
        Ini(c.file);
        ch.channelType = c.type;
        ch.cxpVersion = c.cxpVersion;
        ch.scydata = c.scydata;
        ch.remoteUser = c.remoteUser;
        EXPECT_EQ(Play(), kAllOk) << c.file << AllTexts();
        EXPECT_TRUE(Logged(Accept(c.flags))) << c.file << AllTexts();
    }
}

TEST_F(ConfigTest, RefusedLinesRefuseEveryCallAndTheOtherLinesStillRun) {
    struct Case {
        std::string bad;
        std::vector<std::string> messages;
        bool unknownTag;  // its message is written at MQXR_INIT only
        MQLONG cxpVersion;
    } cases[] = {
        {"NoSuchTag=1;", {"Error - Unknown Tag [NoSuchTag=1;], connection refused"}, true, 9},
        {"RespectMCA=N;", {"Error - Unknown Tag [RespectMCA=N;], connection refused"}, true, 9},
        // A leading blank defeats a keyword that must begin the line.
        {" TERM=N;", {"Error - Unknown Tag [ TERM=N;], connection refused"}, true, 9},
        {"   ", {"Error - Unknown Tag [   ], connection refused"}, true, 9},
        // Known from parameter block version 6 on only.
        {"ASC=Y;", {"Error - Unknown Tag [ASC=Y;], connection refused"}, true, 5},
        // A file with CR LF line ends (the log shows the CR as '?').
        {"TERM=N;\r", {"Connection refused, invalid specification, parm not terminated with \";\" [TERM=N;?]"},
         false, 9},
        {" # indented comment", {"Connection refused, invalid specification, parm not terminated with \";\" [ #]"},
         false, 9},
        {"LogPath=/var/mqm/my logs/;",
         {"Connection refused, invalid specification, parm not terminated with \";\" [LogPath=/var/mqm/my]"}, false, 9},
        {"LOGCYCLE=Yes;\nLogCycle=;",
         {"Connection refused, LOGCYCLE= invalid [Yes]. Legal arguments are Y or N",
          "Connection refused, LogCycle= semicolon(;) is missing"},
         false, 9},
        {"MAXCHL=C*;", {"MAX active channels set on [CH], number missing"}, false, 9},
    };
    for (const Case &c : cases) {
        SetUp();
        // The good lines around the bad one still run: their trace shows.
        Ini("LogCount=5;\n" + c.bad + "\nLogSize=300000;\n");
        ch.scydata = "*;-d";
        ch.cxpVersion = c.cxpVersion;
        std::unique_ptr<Instance> in = NewInstance();
        EXPECT_EQ(in->Call(MQXR_INIT).response, MQXCC_SUPPRESS_FUNCTION) << c.bad;
        for (const std::string &m : c.messages) EXPECT_TRUE(Logged(m)) << c.bad << AllTexts();
        EXPECT_TRUE(Logged(kFileErrors)) << c.bad << AllTexts();
        EXPECT_TRUE(Logged("Number of logfiles set [5]")) << c.bad;
        EXPECT_TRUE(Logged("Size of logfiles set [300000]")) << c.bad;

        watch.Restart();
        EXPECT_EQ(in->Call(MQXR_INIT_SEC).response, MQXCC_SUPPRESS_FUNCTION) << c.bad;
        EXPECT_EQ(Logged(c.messages[0]), !c.unknownTag) << c.bad << AllTexts();
        EXPECT_FALSE(Logged("Connection accepted")) << c.bad;

        watch.Restart();
        EXPECT_EQ(in->Call(MQXR_TERM).response, MQXCC_OK) << c.bad;
        EXPECT_FALSE(Logged("Channel closed")) << c.bad;
    }
}

TEST_F(ConfigTest, BypassFlagSkipsTheParameterFileButNotTheQueueManagerFiles) {
    Ini("BlockMqmUsers=Y;\nBogus;\n");
    ch.scydata = "*;-i-d1";
    EXPECT_EQ(Play(), kAllOk) << AllTexts();
    EXPECT_TRUE(Logged(Accept("IQNiL=0"))) << AllTexts();
    EXPECT_TRUE(Logged("Processing of Tessaryn.ini Bypassed."));
    EXPECT_FALSE(Logged("Unknown Tag"));

    SetUp();
    fs::remove("/var/mqm/mqs.ini");
    ch.scydata = "*;-i";
    EXPECT_EQ(Play({MQXR_INIT, MQXR_INIT_SEC, MQXR_TERM}), (std::vector<MQLONG>{-1, -1, 0}));
    EXPECT_TRUE(Logged(kMqsMissing[0])) << AllTexts();
}

// Nothing is kept from one call to the next: the file as it is when a call
// comes is the one that call applies.
TEST_F(ConfigTest, EditedFileAppliesAtTheNextCallOfTheSameInstance) {
    Ini("BlockMqmUsers=Y;\n");
    std::unique_ptr<Instance> in = NewInstance();
    EXPECT_EQ(in->Call(MQXR_INIT).response, MQXCC_OK);
    Ini("AllowBlankUserID=Y;\n");
    EXPECT_EQ(in->Call(MQXR_INIT_SEC).response, MQXCC_OK);
    EXPECT_EQ(Texts(), std::vector<std::string>{Accept("AllowBlankUserID=Y IQNiL=0")});
    Ini("Bogus;\n");
    EXPECT_EQ(in->Call(MQXR_SEC_MSG).response, MQXCC_SUPPRESS_FUNCTION);
    Ini("");
    EXPECT_EQ(in->Call(MQXR_SEC_MSG).response, MQXCC_OK);
    EXPECT_EQ(in->Call(MQXR_TERM).response, MQXCC_OK);
    EXPECT_EQ(Texts().back(), kClose);

    // A file broken at MQXR_INIT and mended before the next call.
    SetUp();
    Ini("Bogus;\n");
    in = NewInstance();
    EXPECT_EQ(in->Call(MQXR_INIT).response, MQXCC_SUPPRESS_FUNCTION);
    Ini("BlockMqmUsers=Y;\n");
    EXPECT_EQ(in->Call(MQXR_INIT_SEC).response, MQXCC_OK);
    EXPECT_TRUE(Logged(Accept("BlockMqmUsers=Y IQNiL=0"))) << AllTexts();
}

TEST_F(ConfigTest, SectionsScopeLinesByQueueManagerAndChannel) {
    const char *file =
        "AllowBlankUserID=N;\n"
        "QMGR=QM9,QM8;\n"
        // Wrong values in another queue manager's section go unnoticed ...
        "LOGCYCLE=Maybe;\n"
        "MAXCHL=*;\n"
        "CHANNEL=*;\n"
        "BlockMqmUsers=Y;\n"
        "QMGR=Q?1;\n"
        "CHANNEL=APP1.*,APP2.SVRCONN;\n"
        "BlockMqmUsers=Y;\n"
        // A queue-manager line ends the channel section.
        "QMGR=QM1;\n"
        "ASC=Y;\n"
        "CHANNEL=OTHER;\n"
        "TERM=N;\n"
        "CHANNEL=*;\n"
        "AllowBlankUserID=Y;\n"
        "QMGR=QM9;\n"
        "Userids=NINE;\n"
        "QMGR=*;\n"
        "Userids=APP1;\n";
    struct Case {
        const char *qmgr;
        const char *channel;
        const char *flags;  // null: refused
        bool closeLine;
    } cases[] = {
        {"QM1", "APP1.SVRCONN", "BlockMqmUsers=Y AllowBlankUserID=Y ASC=Y IQNiL=0", true},
        {"QM1", "APP2.SVRCONN", "BlockMqmUsers=Y AllowBlankUserID=Y ASC=Y IQNiL=0", true},
        {"QM1", "APP2.SVRCONNX", "AllowBlankUserID=Y ASC=Y IQNiL=0", true},
        {"QM1", "APP1", "AllowBlankUserID=Y ASC=Y IQNiL=0", true},
        {"QM1", "OTHER", "AllowBlankUserID=Y ASC=Y IQNiL=0", false},
        // ... and refuse where they are in effect.
        {"QM9", "APP1.SVRCONN", nullptr, false},
    };
    for (const Case &c : cases) {
        SetUp();
        Write("/var/mqm/mqs.ini", std::string(kMqsIni) + "QueueManager:\n   Name=QM9\n   Prefix=/var/mqm\n"
                                                          "   Directory=QM9\n");
        Write("/var/mqm/qmgrs/QM9/qm.ini", kQmIni);
        Ini(file);
        ch.qmgr = c.qmgr;
        ch.channel = c.channel;
        ch.scydata = "*;-d";
        std::vector<MQLONG> got = Play();
        const std::string where = std::string(c.qmgr) + "/" + c.channel;
        if (c.flags) {
            EXPECT_EQ(got, kAllOk) << where << AllTexts();
            EXPECT_TRUE(Logged(Accept(c.flags, c.channel))) << where << AllTexts();
            EXPECT_TRUE(Logged("Users: [APP1,] len [5] 5")) << where << AllTexts();
            EXPECT_EQ(Texts().back().find("Channel closed [") == 0, c.closeLine) << where << AllTexts();
        } else {
            EXPECT_EQ(got[0], MQXCC_SUPPRESS_FUNCTION) << where;
            EXPECT_TRUE(Logged("Connection refused, LOGCYCLE= invalid [Maybe]. Legal arguments are Y or N"))
                << AllTexts();
            EXPECT_FALSE(Logged("Connection accepted"));
        }
    }
    // The matches are traced at MQXR_INIT.
    SetUp();
    Ini(file);
    ch.channel = "APP1.SVRCONN";
    ch.scydata = "*;-d0";
    Play({MQXR_INIT});
    EXPECT_TRUE(Logged("QMGR= [QM1] matched [Q?1].")) << AllTexts();
    EXPECT_TRUE(Logged("CHANNEL= [APP1.SVRCONN] matched [APP1.*,APP2.SVRCONN].")) << AllTexts();
    EXPECT_TRUE(Logged("QMGR= [QM1] matched [*].")) << AllTexts();
    EXPECT_FALSE(Logged("matched [QM9,QM8]"));
}

// The list the user-id check receives, as the trace shows it just before
// the check: the SCYDATA list first, then every Userids= line in effect.
TEST_F(ConfigTest, UserListsOfScydataAndFileAreJoined) {
    struct Case {
        const char *scydata;
        const char *file;
        const char *users;
        const char *remoteUser;  // one the list admits
    } cases[] = {
        {"*;userids=ALICE,BOB;-d", "", "ALICE,BOB", "BOB"},
        {"*;userids=ALICE,BOB;-d", "Userids=CAROL;\nUserids=DAVE,EVE;\n", "ALICE,BOB,CAROL,DAVE,EVE,", "EVE"},
        {"*;-d", "Userids=ALICE; # and not BOB\n", "ALICE,", "ALICE"},
        {"*;-d", "UseridUpperLowerCase=*;\nUserids=carol;\n", "CAROL,", "carol"},
        {"*;userids=alice;-d", "UseridUpperLowerCase=*;\nUserids=carol;\n", "ALICE,CAROL,", "Alice"},
        {"*;userids=alice;-d", "QMGR=QM9;\nUserids=carol;\n", "alice", "alice"},
        // The first tag takes the line; BlockMqmUsers= is read beside it.
        {"*;-d", "Userids=BOB;BlockMqmUsers=Y;\n", "", "APP1"},
    };
    for (const Case &c : cases) {
        SetUp();
        Ini(c.file);
        ch.scydata = c.scydata;
        ch.remoteUser = c.remoteUser;
        EXPECT_EQ(Play(), kAllOk) << c.scydata << " / " << c.file << AllTexts();
        const std::string len = std::to_string(std::string(c.users).size());
        EXPECT_TRUE(Logged("Users: [" + std::string(c.users) + "] len [" + len + "] " + len))
            << c.scydata << " / " << c.file << AllTexts();
    }
}

TEST_F(ConfigTest, LogTagsChooseTheFileTheLinesLandIn) {
    struct Case {
        const char *file;
        const char *log;
    } cases[] = {
        {"", "/var/mqm/exits/Tessaryn001.log"},
        {"LogCycle=N;\n", "/var/mqm/exits/Tessaryn.log"},
        {"LOGCYCLE=N;\nLOGCYCLE=Y;\n", "/var/mqm/exits/Tessaryn001.log"},
        {"LogFileName=Chl;\n", "/var/mqm/exits/Chl001.log"},
        {"NoLogFileName=X;\n", "/var/mqm/exits/X001.log"},  // read as LogFileName=
        {"LogExt=txt;\n", "/var/mqm/exits/Tessaryn001.txt"},
        {"LogPath=/var/mqm/logs;\n", "/var/mqm/logs/Tessaryn001.log"},
        {"LogPath=var/mqm/logs/;\n", "/var/mqm/logs/Tessaryn001.log"},
        {"LogFormat=MC;\n", "/var/mqm/exits/Tessaryn_QM1_CH001.log"},
        {"LogFormat=U;\nLogFormat=N;\n", "/var/mqm/exits/Tessaryn_APP1001.log"},
        {"NoLogFileName=Y;\nLogFormat=C;\nLogCycle=N;\n", "/var/mqm/exits/CH.log"},
        {"QMGR=QM9;\nLogFileName=Other;\n", "/var/mqm/exits/Tessaryn001.log"},
    };
    for (const Case &c : cases) {
        SetUp();
        fs::create_directories("/var/mqm/logs");
        Ini(c.file);
        EXPECT_EQ(Play(), kAllOk) << c.file;
        EXPECT_EQ(FileLines(c.log), (std::vector<std::string>{Accept("IQNiL=0"), kClose})) << c.file;
        if (std::string(c.log) != "/var/mqm/exits/Tessaryn001.log") {
            EXPECT_FALSE(fs::exists("/var/mqm/exits/Tessaryn001.log")) << c.file;
        }
    }
}

TEST_F(ConfigTest, IncQmgrPutsTheShortNameInEveryLine) {
    struct Case {
        const char *file;
        const char *field;  // what stands between the thread id and the text
        const char *flags;
    } cases[] = {
        {"INCQMGR=Y;\n", "QM1|", "IQNiL=1"},
        {"INCQMGR=Y;\nQMGR_SHORT_NAME=ABCDEFGHIJ;\n", "ABCDEFGH|", "IQNiL=1"},
        {"QMGR_SHORT_NAME=XY;\nINCQMGR=Y;\n", "XY|", "IQNiL=1"},
        {"QMGR_SHORT_NAME=XY;\n", "", "IQNiL=0"},
    };
    for (const Case &c : cases) {
        SetUp();
        Ini(c.file);
        EXPECT_EQ(Play(), kAllOk) << c.file;
        EXPECT_EQ(FileLines("/var/mqm/exits/Tessaryn001.log"),
                  (std::vector<std::string>{c.field + Accept(c.flags), c.field + kClose}))
            << c.file;
    }
}

TEST_F(ConfigTest, TermTagDecidesOnTheCloseLine) {
    struct Case {
        const char *file;
        bool closeLine;
    } cases[] = {
        {"", true},
        {"TERM=N;\n", false},
        {"TERM=No;\n", false},
        {"TERM=N;\nTERM=Y;\n", true},
        {"QMGR=QM9;\nTERM=N;\n", true},
        {"CHANNEL=CH;\nTERM=N;\n", false},
    };
    for (const Case &c : cases) {
        SetUp();
        Ini(c.file);
        EXPECT_EQ(Play(), kAllOk) << c.file;
        EXPECT_EQ(Texts().back() == kClose, c.closeLine) << c.file << AllTexts();
    }

    // What a call sets is carried to the next: a TERM=N; seen at MQXR_INIT
    // holds after it left the file, until a TERM=Y; says otherwise ...
    struct Edit {
        const char *atInit, *later;
        bool closeLine;
    } edits[] = {{"TERM=N;\n", "", false}, {"TERM=N;\n", "TERM=Y;\n", true}, {"", "TERM=N;\n", false}};
    for (const Edit &e : edits) {
        SetUp();
        Ini(e.atInit);
        std::unique_ptr<Instance> in = NewInstance();
        EXPECT_EQ(in->Call(MQXR_INIT).response, MQXCC_OK);
        Ini(e.later);
        EXPECT_EQ(in->Call(MQXR_INIT_SEC).response, MQXCC_OK);
        EXPECT_EQ(in->Call(MQXR_TERM).response, MQXCC_OK);
        EXPECT_EQ(Texts().back() == kClose, e.closeLine) << e.atInit << " then " << e.later << AllTexts();
    }
}

// ---- a file named by SCYDATA FN= ------------------------------------------------------

TEST_F(ConfigTest, NamedFileErrorsRefuseEveryCall) {
    Write("/var/mqm/exits/chl.ini", "BlockMqmUsers=Y;\n");
    Write("/var/mqm/exits/bad.ini", "BlockMqmUsers=Y;\nBogus;\n");
    struct Case {
        const char *scydata;
        std::vector<std::string> messages;
    } cases[] = {
        {"FN=/var/mqm/exits/chl.ini",
         {"Connection refused, invalid file name pattern specified: FN=<filename...>; "
          "[FN=/var/mqm/exits/chl.ini], trailing ';' missing."}},
        {"FN=/var/mqm/exits/none.ini;",
         {"Connection refused, Specified file [/var/mqm/exits/none.ini] was not found.",
          "Connection refused, Reason: No such file or directory"}},
        {"FN=/var/mqm/exits/bad.ini;", {"Error - Unknown Tag [Bogus;], connection refused"}},
    };
    for (const Case &c : cases) {
        watch.Restart();
        ch.scydata = c.scydata;
        std::unique_ptr<Instance> in = NewInstance();
        EXPECT_EQ(in->Call(MQXR_INIT).response, MQXCC_SUPPRESS_FUNCTION) << c.scydata;
        std::vector<std::string> want = c.messages;
        want.push_back("Errors in parameter file - Connection refused for Channel [CH]");
        EXPECT_EQ(Texts(), want) << c.scydata;
        EXPECT_EQ(in->Call(MQXR_INIT_SEC).response, MQXCC_SUPPRESS_FUNCTION) << c.scydata;
        EXPECT_EQ(in->Call(MQXR_TERM).response, MQXCC_OK) << c.scydata;
        EXPECT_FALSE(Logged("Connection accepted")) << c.scydata;
        EXPECT_FALSE(Logged("Channel closed")) << c.scydata;
    }
}

// A configuration that cannot be read fails the call: the lines that say
// why the file as a whole was refused come with the answer, in the verdict
// and in the log in the order they were always written; a refused line of
// the file stays where it fell among the reading's lines.
TEST_F(ConfigTest, FailedReadingIsAnsweredWithItsLinesInTheVerdict) {
    Write("/var/mqm/exits/bad.ini", "Bogus;\n");
    struct Case {
        const char *what;
        const char *scydata;
        std::string ini;  // "" for none
        std::vector<std::string> verdictLines;
    } cases[] = {
        {"SCYDATA FN= file missing", "FN=/var/mqm/exits/none.ini;", "",
         {"Connection refused, Specified file [/var/mqm/exits/none.ini] was not found.",
          "Connection refused, Reason: No such file or directory",
          "Errors in parameter file - Connection refused for Channel [CH]"}},
        {"SCYDATA FN= file with a refused line", "FN=/var/mqm/exits/bad.ini;", "",
         {"Errors in parameter file - Connection refused for Channel [CH]"}},
        {"Patterns=FN= file missing", "*", "Patterns=FN=/var/mqm/exits/none.ini;\n",
         {"Connection refused, Specified file [/var/mqm/exits/none.ini] was not found.",
          "Connection refused, Reason: No such file or directory",
          "Errors in parameter file - Connection refused for Channel [CH]"}},
        {"parameter file with a refused line", "*", "Bogus;\n",
         {"Errors found in Tessaryn.ini - Connection refused for Channel [CH]"}},
        {"SCYDATA no pattern", "abc", "", {"Errors SCYDATA specification - Connection refused for Channel [CH]"}},
    };
    for (const Case &c : cases) {
        Ini(c.ini);
        ch.scydata = c.scydata;
        std::unique_ptr<Instance> in = NewInstance();
        const MQLONG reason = std::string(c.ini).find("Patterns=FN=") == 0 ? MQXR_INIT_SEC : MQXR_INIT;
        if (reason != MQXR_INIT) {
            ASSERT_EQ(in->Call(MQXR_INIT).response, MQXCC_OK) << c.what;
        }
        watch.Restart();
        const CallOutcome out = in->Call(reason);
        EXPECT_EQ(out.response, MQXCC_SUPPRESS_FUNCTION) << c.what;
        ModuleVerdict v;
        ASSERT_TRUE(ParseVerdict(out.verdict, &v)) << c.what << ": " << out.verdict;
        EXPECT_EQ(v.outcome, "failed") << c.what;
        EXPECT_EQ(v.lines, c.verdictLines) << c.what;
        // The log ends with the verdict's lines, each once.
        const std::vector<std::string> texts = Texts();
        ASSERT_GE(texts.size(), c.verdictLines.size()) << c.what;
        EXPECT_EQ(std::vector<std::string>(texts.end() - static_cast<long>(c.verdictLines.size()), texts.end()),
                  c.verdictLines)
            << c.what << AllTexts();
        EXPECT_EQ(in->Call(MQXR_TERM).response, MQXCC_OK) << c.what;
    }
}

// The named file takes the place of Tessaryn.ini, of the SCYDATA user list
// and of the -n and +b flags.
TEST_F(ConfigTest, NamedFileReplacesTheParameterFile) {
    Ini("BlockMqmUsers=Y;\nBogus;\n");
    Write("/var/mqm/exits/chl.ini", "# channel file\n   \nAllowBlankUserID=Y;\nUserids=CAROL;\n");
    Write("/var/mqm/f.ini", "Userids=CAROL;\n");
    struct Case {
        const char *scydata;
        const char *flags;
    } cases[] = {
        {"FN=/var/mqm/exits/chl.ini;-n-d", "AllowBlankUserID=Y IQNiL=0"},
        {"FN=/var/mqm/f.ini;userids=BOB;-d", "IQNiL=0"},
        {"FN=/var/mqm/f.ini;+b-d", "IQNiL=0"},
    };
    for (const Case &c : cases) {
        watch.Restart();
        ch.scydata = c.scydata;
        ch.remoteUser = "CAROL";
        EXPECT_EQ(Play(), kAllOk) << c.scydata << AllTexts();
        EXPECT_TRUE(Logged(Accept(c.flags, "CH", "CAROL"))) << c.scydata << AllTexts();
        EXPECT_TRUE(Logged("Users: [CAROL,] len [6] 6")) << c.scydata << AllTexts();
        EXPECT_FALSE(Logged("Unknown Tag")) << c.scydata;
    }
}

}  // namespace
