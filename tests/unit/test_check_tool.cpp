// tsrn-check, run as the administrator runs it: exit status, the report
// lines and the settings it prints. The command is taken from the build
// tree beside this test program.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "sandbox.h"
#include "tool_run.h"
#include "ws_fixture.h"

namespace {

std::string Tool() { return BuiltTool("tsrn-check"); }

using Result = ToolResult;

Result Check(const std::string &args) { return RunBuiltTool(Tool(), args); }

class CheckTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(access(Tool().c_str(), X_OK), 0) << Tool() << " is not built: a test that cannot run fails";
        dir = "/tmp/tsrn-check-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        mkdir(dir.c_str(), 0755);
    }
    std::string File(const std::string &content, const char *name = "t.ini") {
        std::string path = dir + "/" + name;
        sandbox::WriteFile(path, content);
        return path;
    }
    std::string dir;
    static inline int counter = 0;
};

TEST_F(CheckTool, ReportsRefusedLinesOfEverySection) {
    std::string f = File("Userids=app1;\n"
                         "QMGR=OTHER;\n"
                         "Userids=bob;\n"
                         "LogCycle=Maybe;\n"
                         "CHANNEL=X.*;\n"
                         " TERM=N;\n"
                         "LogCount=0;\n");
    Result r = Check(f);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, f + ":4: error: Connection refused, LogCycle= invalid [Maybe]. Legal arguments are Y or N\n" +
                         f + ":6: error: Error - Unknown Tag [ TERM=N;], connection refused\n" + f +
                         ":7: warning: Invalid value was specified for LogCount, value reset to default [3]\n" + f +
                         ": 2 lines refused\n");

    // Applied exactly, values in the other queue manager's section are not
    // looked at; an unknown tag refuses there too, as in the exit.
    r = Check("--qmgr QM1 --channel APP1.SVRCONN " + f);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find(":4:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(f + ":6: error: Error - Unknown Tag [ TERM=N;]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Userids           app1,\n"), std::string::npos) << r.out;
}

TEST_F(CheckTool, LineNumbersOfLongLinesAndStatusOfCleanFiles) {
    // A line of 450 characters reaches the exit as two lines, both on line 2.
    std::string f = File("# comment\nUserids=" + std::string(442, 'a') + "\nUserids=b;\n");
    Result r = Check(f);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(f + ":2: error: Connection refused, invalid specification"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(f + ":3:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(f + ":2: warning: the line is longer than 399 characters"), std::string::npos) << r.out;

    // A long comment hides no rule from the administrator: the tail the exit
    // reads as a rule of its own is pointed out.
    std::string comment = File("#" + std::string(398, 'x') + "Userids=evil;\n", "comment.ini");
    r = Check(comment);
    EXPECT_NE(r.out.find(comment + ":1: warning: the line is longer than 399 characters"), std::string::npos)
        << r.out;

    // A last line without its newline is no long line.
    for (const std::string &last : {std::string("Userids=b;"), "#" + std::string(398, 'x')}) {
        r = Check(File(last, "last.ini"));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("longer than"), std::string::npos) << r.out;
    }

    r = Check(File("Userids=b;\n"));
    EXPECT_EQ(r.status, 0);

    // An empty line is skipped (as the example's header says); a line of
    // blanks is refused in a parameter file and skipped in an FN= file.
    EXPECT_EQ(Check(File("Userids=b;\n\nUserids=c;\n", "empty.ini")).status, 0);
    std::string blank = File("Userids=b;\n   \n", "blank.ini");
    EXPECT_EQ(Check(blank).status, 1);
    r = Check("--fn --qmgr QM1 --channel C1 " + blank);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  Patterns          *;\n"), std::string::npos) << r.out;

    EXPECT_EQ(Check(dir + "/missing.ini").status, 1);
}

TEST_F(CheckTool, MessagesNeverLeaveTheCapture) {
    // Log settings of the checked file do not route the tool's own capture:
    // the message of the last line still shows, and nothing is written to
    // the configured places.
    std::string elsewhere = dir + "/elsewhere";
    mkdir(elsewhere.c_str(), 0755);
    std::remove("/var/mqm/exits/Tessaryn001.log");
    std::string f = File("LogPath=" + elsewhere + "/;\nSysLog=ONLY;\nNoLogFileName=Y;\nLogCycle=N;\nBogus;\n");
    Result r = Check("--qmgr QM1 --channel APP1.SVRCONN " + f);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(":5: error: Error - Unknown Tag [Bogus;]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  log file          " + elsewhere + "/.log\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  log destination   system log only\n"), std::string::npos) << r.out;
    EXPECT_TRUE(ReadAll(elsewhere + "/.log").empty());
    EXPECT_TRUE(ReadAll("/var/mqm/exits/Tessaryn001.log").empty());
}

TEST_F(CheckTool, SectionsAreCountedApartWhenEveryOneIsChecked) {
    std::string a, b;
    for (int i = 0; i < 40; ++i) a += "CON=10.1.1." + std::to_string(i) + ";app1;\n";
    b = a;
    std::string f = File("CHANNEL=A;\n" + a + "CHANNEL=B;\n" + b);
    EXPECT_EQ(Check(f).status, 0);
    Result r = Check("--qmgr QM1 --channel A " + f);
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 300);
    // The limit itself is still seen within one section.
    std::string g = File("CHANNEL=A;\n" + a + b, "g.ini");
    r = Check(g);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(":66: error: Connection refused, CON Too many CON= specs active. Max [64]"), std::string::npos)
        << r.out.substr(0, 300);
}

TEST_F(CheckTool, VersionDependentTagsAndUsage) {
    std::string f = File("ASC=Y;\n");
    EXPECT_EQ(Check(f).status, 0);
    Result r = Check("--cxp-version 5 " + f);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(":1: error: Error - Unknown Tag [ASC=Y;]"), std::string::npos) << r.out;

    EXPECT_EQ(Check("").status, 2);
    EXPECT_EQ(Check("--bogus " + f).status, 2);
    EXPECT_EQ(Check("--cxp-version x " + f).status, 2);
    r = Check("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: tsrn-check", 0), 0u);
}

TEST_F(CheckTool, FindsTheParameterFileLikeTheExit) {
    sandbox::WriteFile("/var/mqm/mqs.ini", "QueueManager:\n Name=QM1\n Prefix=/var/mqm\n Directory=QM1\n");
    sandbox::WriteFile("/var/mqm/qmgrs/QM1/qm.ini", "ExitPath:\n ExitsDefaultPath=" + dir + "\n");
    File("Userids=app1;\n", "Tessaryn.ini");
    Result r = Check("--qmgr QM1 --channel APP1.SVRCONN");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(dir + "/Tessaryn.ini: clean\n"), std::string::npos) << r.out;

    // A queue manager mqs.ini does not list is a mistyped name, not a file
    // to look for at /qmgrs//qm.ini; a channel needs its queue manager.
    r = Check("--qmgr QM9");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("tsrn-check: queue manager QM9 is not listed in /var/mqm/mqs.ini"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("/qmgrs//"), std::string::npos) << r.out;
    r = Check("--channel APP1.SVRCONN");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("tsrn-check: --channel needs --qmgr"), std::string::npos) << r.out;
    // The exit's own refusal when qm.ini is missing.
    std::remove("/var/mqm/qmgrs/QM1/qm.ini");
    r = Check("--qmgr QM1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("discovery: Connection refused, Specified file [/var/mqm/qmgrs/QM1/qm.ini] was not found."),
              std::string::npos)
        << r.out;
}

TEST_F(CheckTool, RulesThatCanNeverFireAreWarnedAbout) {
    struct Case {
        const char *name;
        std::string lines;
        const char *warning;  // the warning on the last line, null for none
    } cases[] = {
        {"after CON=*;*;", "CON=*;*;\nCON=10.1.*;bob;BLOCK;\n",
         "this CON= rule never fires: CON=*;*; (line 1) fits every connection it fits"},
        {"a narrower address and user", "CON=10.1.*;app*;\nCON=10.1.2.#;app01,app02;MCA=X;\n",
         "this CON= rule never fires: CON=10.1.*;app*; (line 1) fits every connection it fits"},
        {"a user the first does not fit", "CON=10.1.*;app*;\nCON=10.1.2.3;app01,bob;MCA=X;\n", nullptr},
        {"a rule without users fits nothing", "CON=*;\nCON=10.1.*;bob;\n", nullptr},
        {"a host name is not an address pattern", "CON=10.*;*;\nCON=peer.example;*;\n", nullptr},
        {"the blank user only behind *", "CON=*;BLANK_USERID;\nCON=*;BLANK_USERID;MCA=X;\n", nullptr},
        {"another section", "CON=*;*;\nCHANNEL=APP2.*;\nCON=10.1.*;bob;\n", nullptr},
        {"SSL= after CN=*", "SSL=CN=*;MCA=*;\nSSL=CN=pay*,O=ACME;MCA=PAY;\n",
         "this SSL= rule never fires: SSL=CN=*;MCA=*; (line 1) fits every certificate it fits"},
        {"SSL= mask the first leaves open", "SSL=CN=pay*;MCA=PAY;\nSSL=CN=payroll,O=ACME;BLOCK;\n",
         "this SSL= rule never fires: SSL=CN=pay*;MCA=PAY; (line 1) fits every certificate it fits"},
        {"SSL= constrained by an attribute the second lacks", "SSL=CN=*,O=ACME;MCA=X;\nSSL=CN=bob;MCA=Y;\n", nullptr},
        {"SSL= without CN wants an empty CN", "SSL=O=ACME;BLOCK;\nSSL=CN=bob,O=ACME;MCA=Y;\n", nullptr},
        {"a blocked user also allowed", "BlockUsers=mallory,tmp*;\nUserids=alice,tmp01;\n",
         "Userids= entry tmp01 is always refused: BlockUsers= entry tmp* is tested first"},
    };
    for (const Case &c : cases) {
        std::string f = File(c.lines);
        Result r = Check(f);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out;  // warnings, not errors
        const std::string last = std::to_string(std::count(c.lines.begin(), c.lines.end(), '\n'));
        if (c.warning) {
            EXPECT_NE(r.out.find(f + ":" + last + ": warning: " + c.warning + "\n"), std::string::npos)
                << c.name << "\n" << r.out;
        } else {
            EXPECT_EQ(r.out.find("warning"), std::string::npos) << c.name << "\n" << r.out;
        }
    }
}

TEST_F(CheckTool, WarnsWhereTheExitReadsALineOtherwiseThanItLooks) {
    const struct {
        std::string line, warning;
    } cases[] = {
        {"MAXCHL=APP1.*;fifty;", "MAXCHL= limit [fifty] is not a plain positive number: the exit reads it as 0"},
        {"MAXCHL=APP1.*;-5;", "MAXCHL= limit [-5] is not a plain positive number: the exit reads it as -5"},
        {"MAXCHL=APP1.*;50x;", "MAXCHL= limit [50x] is not a plain positive number: the exit reads it as 50"},
        {"NoBlockUsers=eve;", "\"BlockUsers=\" stands inside the word \"NoBlockUsers=\": the exit finds it there "
                              "and takes the line as BlockUsers="},
        {"Userids=c;BlockUsers=d;", "the line holds more than one tag (Userids=, BlockUsers=)"},
        {"LogFileName=../qm;", "LogFileName= [../qm] holds a '..': the log file then lies outside"},
        {"LogExt=/hostname;", "LogExt= [/hostname] holds a '/': the log file then lies outside"},
        {"Userids=a;\r", "the line ends in a carriage return (a CR LF line end)"},
        {"  # a comment", "an indented '#' is no comment"},
        {"patterns=10.*;", "\"patterns=\" is spelled \"Patterns=\" by the exit, which compares tags case by case"},
    };
    for (const auto &c : cases) {
        std::string f = File("# header\n" + c.line + "\n");
        Result r = Check(f);
        EXPECT_NE(r.out.find(f + ":2: warning: " + c.warning), std::string::npos) << c.line << "\n" << r.out;
    }
    // A byte-order mark is named, and is only looked for at the start.
    std::string bom = File("\xEF\xBB\xBFUserids=a;\n", "bom.ini");
    EXPECT_NE(Check(bom).out.find(bom + ":1: warning: the file starts with a byte-order mark (bytes EF BB BF)"),
              std::string::npos);

    // Warnings leave the status alone, unless --strict; lines the exit
    // reads as they look give none.
    std::string warned = File("NoBlockUsers=eve;\n", "warned.ini");
    EXPECT_EQ(Check(warned).status, 0);
    Result r = Check("--strict " + warned);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(warned + ": 1 warning (--strict)"), std::string::npos) << r.out;
    std::string quiet = File("NoLogFileName=Y;\nLogCycle=N;\nLOGCYCLE=Y;\nMAXCHL=APP1.*;50;\nSSL=CN=x,O=y;\n"
                             "CON=10.1.*;CON=app1;\nBlockMqmUsers=Y;\n#  indented inside a comment\n",
                             "quiet.ini");
    r = Check("--strict " + quiet);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
}

TEST_F(CheckTool, DecodesScyData) {
    Result r = Check("--scydata 'FN=/var/mqm/exits/pay-qm.ini;'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  FN=         parameter file /var/mqm/exits/pay-qm.ini instead of Tessaryn.ini"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  -q          quiet: no accept and close lines (refusals are always written)  (found "
                         "inside the FN= file name \"/var/mqm/exits/pay-qm.ini\")"),
              std::string::npos)
        << r.out;

    r = Check("--scydata '10.1.*;-d1-n userids=x'");
    EXPECT_NE(r.out.find("  patterns    10.1.*;\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  -d1         trace level 3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  -n          privileged user ids refused\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("is not read"), std::string::npos) << r.out;  // after the blank

    EXPECT_NE(Check("--scydata ''").out.find("  patterns    none: NONE;"), std::string::npos);
    EXPECT_NE(Check("--scydata 'abc'").out.find("  patterns    refused:"), std::string::npos);
    EXPECT_EQ(Check("--scydata x " + File("Userids=a;\n")).status, 2);
}

TEST_F(CheckTool, SaysWhichSettingsThisBuildDoesNotEnforce) {
    std::string f = File("Userids=app1;\nMAXCHL=APP1.*;5;\n");
    Result r = Check("--qmgr QM1 --channel APP1.SVRCONN " + f);
    EXPECT_EQ(r.status, 0) << r.out;
    const size_t settings = r.out.find("settings for queue manager QM1");
    ASSERT_NE(settings, std::string::npos) << r.out;
    for (const char *key : {"Userids", "MAXCHL"}) {
        const char *today = NotEnforcedYet(key);
        const size_t note = r.out.find("  " + std::string(key) + ": ");
        if (today == nullptr) {
            EXPECT_TRUE(note == std::string::npos || note > settings) << key << "\n" << r.out;
        } else {
            // Said before the settings, so none of them reads as enforced.
            EXPECT_LT(r.out.find("not enforced by this build yet:\n"), settings) << r.out;
            EXPECT_NE(r.out.find("  " + std::string(key) + ": " + today + "\n"), std::string::npos) << r.out;
        }
    }
    r = Check("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("tsrn-check ") + TSRN_VERSION + " (reads as the Tessaryn exit " + TSRN_VERSION +
                         ", Linux build)\n");
}

TEST_F(CheckTool, RulePartsOverTheirLimitsAreReportedAtTheirLines) {
    std::string f = File("# rules\nCON=" + std::string(64, '1') + ";*;\nCON=*;*;MCA=" + std::string(33, 'U') +
                         ";\nSSL=CN=*;MCA=;\nCON=" + std::string(63, '1') + ";*;\nCON=*;*;MCA=" + std::string(32, 'U') + ";\n");
    Result r = Check(f);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(f + ":2: error: Connection refused, CON connection pattern too long, max [63] was [64]\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(f + ":3: error: Connection refused, CON MCA= user id too long, max [32] was [33]\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(f + ":4: error: Connection refused, SSL MCA= names no user id\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(f + ":5:"), std::string::npos) << r.out;  // at the limits: taken
    EXPECT_EQ(r.out.find(f + ":6:"), std::string::npos) << r.out;
}

TEST_F(CheckTool, ShippedExampleIsClean) {
    std::string src = __FILE__;
    std::string example = src.substr(0, src.rfind("/tests/")) + "/examples/mqm/exits/Tessaryn.ini";
    Result r = Check(example);
    EXPECT_EQ(r.status, 0) << r.out;
    r = Check("--qmgr QM1 --channel APP1.SVRCONN " + example);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  BlockUsers        mallory,\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Userids           app1,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  log file          /var/mqm/exits/Tessaryn001.log\n"), std::string::npos) << r.out;
}

}  // namespace
