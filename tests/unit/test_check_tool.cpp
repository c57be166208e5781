// tsrn-check, run as the administrator runs it: exit status, the report
// lines and the settings it prints. The command is taken from the build
// tree beside this test program.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "config/config.h"
#include "sandbox.h"
#include "strict_json.h"
#include "tool_run.h"
#include "ws_fixture.h"

namespace {

// The path is worked out from the running test program at each call, so the current folder does
// not matter. If that fails the path is empty, and SetUp stops the test because nothing can be
// executed there.
std::string Tool() { return BuiltTool("tsrn-check"); }

using Result = ToolResult;

// The arguments are one text that the shell splits, so a test must itself quote whatever holds a
// ';', a '*' or a blank. Standard error is mixed into the result's text.
Result Check(const std::string &args) { return RunBuiltTool(Tool(), args); }

// The standard output alone, as a program reading --json gets it.
Result CheckStdout(const std::string &args) { return RunBuiltTool("{ " + Tool(), args + " 2>/dev/null; }"); }

// Gives each test a folder of its own under /tmp and a start without mqs.ini. The tests share the
// rest of the sandbox, so a file written below /var/mqm stays for the next test unless it is
// removed.
class CheckTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(access(Tool().c_str(), X_OK), 0) << Tool() << " is not built: a test that cannot run fails";
        // The process id keeps test programs running side by side apart, and the counter keeps the
        // tests of one program apart.
        dir = "/tmp/tsrn-check-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        mkdir(dir.c_str(), 0755);
        // The tool compares QMGR= sections with the queue managers mqs.ini lists. A file left by
        // an earlier test could add a warning about QMGR=OTHER; to a report that is compared
        // whole.
        std::remove("/var/mqm/mqs.ini");  // a test that wants one writes its own
    }
    // The default name is the same at each call, so a second file without a name overwrites the
    // first. A test that still needs the first one must give one of the two a name, as "blank.ini"
    // does.
    std::string File(const std::string &content, const char *name = "t.ini") {
        std::string path = dir + "/" + name;
        sandbox::WriteFile(path, content);
        return path;
    }
    std::string dir;
    // Static because gtest makes a new fixture object for each test; an ordinary member would
    // start at 0 every time and give all tests of the program the same folder.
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
                         ": 2 errors (2 lines refused), 1 warning\n");

    // Applied exactly, values in the other queue manager's section are not
    // looked at; an unknown tag refuses there too, as in the exit.
    r = Check("--qmgr QM1 --channel APP1.SVRCONN " + f);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find(":4:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(f + ":6: error: Error - Unknown Tag [ TERM=N;]"), std::string::npos) << r.out;
    // The newline right after "app1," shows that bob, from the other queue manager's section, was
    // not added to the list.
    EXPECT_NE(r.out.find("  Userids           app1,\n"), std::string::npos) << r.out;
}

TEST_F(CheckTool, LineNumbersOfLongLinesAndStatusOfCleanFiles) {
    // A line of 450 characters reaches the exit as two lines, both on line 2.
    std::string f = File("# comment\nUserids=" + std::string(442, 'a') + "\nUserids=b;\n");
    // "Userids=" has 8 characters, so with 442 more the line has 450 and goes past the 399 of one
    // read. The first piece therefore holds no ';' and is refused as an invalid specification.
    Result r = Check(f);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(f + ":2: error: Connection refused, invalid specification"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(f + ":3:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(f + ":2: warning: the line is longer than 399 characters"), std::string::npos) << r.out;

    // A long comment hides no rule from the administrator: the tail the exit
    // reads as a rule of its own is pointed out.
    std::string comment = File("#" + std::string(398, 'x') + "Userids=evil;\n", "comment.ini");
    // The '#' and 398 characters fill the first piece exactly, 399 in all, so the second begins
    // with "Userids=evil;" and no longer with a comment sign.
    r = Check(comment);
    EXPECT_NE(r.out.find(comment + ":1: warning: the line is longer than 399 characters"), std::string::npos)
        << r.out;

    // A last line without its newline is no long line.
    for (const std::string &last : {std::string("Userids=b;"), "#" + std::string(398, 'x')}) {
        // The second text is exactly 399 characters with no newline behind them, the longest line
        // that fits one read; it must not be taken for a line that goes on.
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
    // The same file as just before, now read with --fn as an FN= file: its line of blanks changes
    // from a refusal into a line that is skipped, and the status from 1 to 0.
    r = Check("--fn --qmgr QM1 --channel C1 " + blank);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  Patterns          *;\n"), std::string::npos) << r.out;

    // A parameter file that does not exist counts as a failed check, status 1, and not as a usage
    // error, which is status 2.
    EXPECT_EQ(Check(dir + "/missing.ini").status, 1);
}

TEST_F(CheckTool, MessagesNeverLeaveTheCapture) {
    // Log settings of the checked file do not route the tool's own capture:
    // the message of the last line still shows, and nothing is written to
    // the configured places.
    std::string elsewhere = dir + "/elsewhere";
    // The folder must exist for the check at the end to mean something: ReadAll gives an empty
    // text for a missing file too, and without the folder no log could be created there in any
    // case.
    mkdir(elsewhere.c_str(), 0755);
    // Removes what an earlier test may have left at the default log place, so that content found
    // there afterwards can only come from this run.
    std::remove("/var/mqm/exits/Tessaryn001.log");
    std::string f = File("LogPath=" + elsewhere + "/;\nSysLog=ONLY;\nNoLogFileName=Y;\nLogCycle=N;\nBogus;\n");
    Result r = Check("--qmgr QM1 --channel APP1.SVRCONN " + f);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(":5: error: Error - Unknown Tag [Bogus;]"), std::string::npos) << r.out;
    // The file name is only ".log" because NoLogFileName=Y takes the name part away and leaves the
    // path and the extension.
    EXPECT_NE(r.out.find("  log file          " + elsewhere + "/.log\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  log destination   system log only\n"), std::string::npos) << r.out;
    EXPECT_TRUE(ReadAll(elsewhere + "/.log").empty());
    EXPECT_TRUE(ReadAll("/var/mqm/exits/Tessaryn001.log").empty());
}

TEST_F(CheckTool, SectionsAreCountedApartWhenEveryOneIsChecked) {
    std::string a, b;
    // Forty rules are below the limit of 64 and two times forty are above it, so the same rules
    // pass in two sections and fail in one.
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
    // ASC= is a known tag only when the MQCXP version is above 5. The same file passes without the
    // option because the version the tool assumes by itself is 9.
    Result r = Check("--cxp-version 5 " + f);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(":1: error: Error - Unknown Tag [ASC=Y;]"), std::string::npos) << r.out;

    // Status 2 is kept for a command that cannot be carried out, so a script can tell it from
    // status 1, which says something about the configuration.
    EXPECT_EQ(Check("").status, 2);
    EXPECT_EQ(Check("--bogus " + f).status, 2);
    EXPECT_EQ(Check("--cxp-version x " + f).status, 2);
    // The versions taken are those the exit does not refuse as invalid, the
    // same range tsrn-table and tsrn-sim take.
    for (const char *v : {"0", "-1", "100", "1000"}) {
        // The value "-1" looks like an option but must be read as the number that belongs to the
        // option before it, since the message expected is the one about the range.
        r = Check(std::string("--mqcxp-version ") + v + " " + f);
        EXPECT_EQ(r.status, 2) << v << "\n" << r.out;
        EXPECT_NE(r.out.find("tsrn-check: --mqcxp-version needs a number from 1 to 99\n"), std::string::npos) << r.out;
    }
    // Version 1 is inside the range: the status is 1, from the refused ASC= line, and not the 2 of
    // a value the tool does not take.
    EXPECT_EQ(Check("--mqcxp-version 1 " + f).status, 1);  // ASC= needs more than 5
    EXPECT_EQ(Check("--mqcxp-version 99 " + f).status, 0);
    r = Check("--help");
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match only at the start, so this asks whether the help text begins
    // with the usage line.
    EXPECT_EQ(r.out.rfind("usage: tsrn-check", 0), 0u);
}

TEST_F(CheckTool, FindsTheParameterFileLikeTheExit) {
    // With no file named, the tool follows the exit's own path: Prefix and Directory in mqs.ini
    // lead to /var/mqm/qmgrs/QM1/qm.ini, its ExitsDefaultPath leads to this test's folder, and
    // Tessaryn.ini is read there.
    sandbox::WriteFile("/var/mqm/mqs.ini", "QueueManager:\n Name=QM1\n Prefix=/var/mqm\n Directory=QM1\n");
    sandbox::WriteFile("/var/mqm/qmgrs/QM1/qm.ini", "ExitPath:\n ExitsDefaultPath=" + dir + "\n");
    File("Userids=app1;\n", "Tessaryn.ini");
    Result r = Check("--qmgr QM1 --channel APP1.SVRCONN");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(dir + "/Tessaryn.ini: clean\n"), std::string::npos) << r.out;

    // A queue manager mqs.ini does not list is a mistyped name, not a file
    // to look for at /qmgrs//qm.ini; a channel needs its queue manager.
    r = Check("--qmgr QM9");
    // An unlisted name is a mistake in the command and gives 2. The missing qm.ini further down
    // gives 1, because there the exit itself would refuse the connection.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("tsrn-check: queue manager QM9 is not listed in /var/mqm/mqs.ini"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("/qmgrs//"), std::string::npos) << r.out;
    r = Check("--channel APP1.SVRCONN");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("tsrn-check: --channel needs --qmgr"), std::string::npos) << r.out;
    // The exit's own refusal when qm.ini is missing.
    std::remove("/var/mqm/qmgrs/QM1/qm.ini");
    // mqs.ini still lists QM1, so the name is accepted and the search gets as far as the missing
    // qm.ini.
    r = Check("--qmgr QM1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("discovery: error: Connection refused, Specified file [/var/mqm/qmgrs/QM1/qm.ini] was not found."),
              std::string::npos)
        << r.out;
}

TEST_F(CheckTool, RulesThatCanNeverFireAreWarnedAbout) {
    // Each case is a whole file in which the last rule is the one in question. For example 10.1.*
    // with app* covers 10.1.2.# with app01 and app02, so the second rule can never be reached;
    // with bob in its user list it can, and nothing may be said.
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
        // Each text ends its last line with a newline, so the count of newlines is the number of
        // the last line. A new case must end with one too.
        const std::string last = std::to_string(std::count(c.lines.begin(), c.lines.end(), '\n'));
        if (c.warning) {
            // The newline at the end of the expected text fixes where the message stops, so a
            // longer message would fail here.
            EXPECT_NE(r.out.find(f + ":" + last + ": warning: " + c.warning + "\n"), std::string::npos)
                << c.name << "\n" << r.out;
        } else {
            EXPECT_EQ(r.out.find("warning"), std::string::npos) << c.name << "\n" << r.out;
        }
    }
}

TEST_F(CheckTool, WarnsWhereTheExitReadsALineOtherwiseThanItLooks) {
    // Only the start of each warning is given, since it is searched for without a line end. The
    // MAXCHL= cases show how the exit reads a number: digits up to the first other character, so
    // 50x is 50 and fifty is 0.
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
    // In the literal the escape \xBF ends only because the U after it is no hex digit; a text
    // starting with a letter from a to f would be drawn into the escape.
    EXPECT_NE(Check(bom).out.find(bom + ":1: warning: the file starts with a byte-order mark (bytes EF BB BF)"),
              std::string::npos);

    // Warnings leave the status alone, unless --strict; lines the exit
    // reads as they look give none.
    std::string warned = File("NoBlockUsers=eve;\n", "warned.ini");
    EXPECT_EQ(Check(warned).status, 0);
    Result r = Check("--strict " + warned);
    // The same file and the same finding as just before; only the option turns the status from 0
    // into 1, and the summary names the option as the reason.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(warned + ": 1 warning (--strict)"), std::string::npos) << r.out;
    // Near misses that must stay quiet. NoLogFileName= contains LogFileName= but is a tag of its
    // own, LOGCYCLE= is a spelling the exit knows, 50 is a plain number, and the '#' of the last
    // line stands in the first column.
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
    // The flags are looked for in the whole text, file name included, so the "-q" inside
    // "pay-qm.ini" switches the quiet mode on. The tool has to say where it found it, or nobody
    // would expect it.
    EXPECT_NE(r.out.find("  -q          quiet: no accept and close lines (refusals are always written)  (found "
                         "inside the FN= file name \"/var/mqm/exits/pay-qm.ini\")"),
              std::string::npos)
        << r.out;

    // One text tries three things: a pattern list closed by its ';', two flags written without a
    // blank between them, and a word behind a blank, which must be reported as not read.
    r = Check("--scydata '10.1.*;-d1-n userids=x'");
    EXPECT_NE(r.out.find("  patterns    10.1.*;\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  -d1         trace level 3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  -n          privileged user ids refused\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("is not read"), std::string::npos) << r.out;  // after the blank

    EXPECT_NE(Check("--scydata ''").out.find("  patterns    none: NONE;"), std::string::npos);
    EXPECT_NE(Check("--scydata 'abc'").out.find("  patterns    refused:"), std::string::npos);
    // SCYDATA and a parameter file are separate questions to the tool, and asking both in one
    // command is a usage error.
    EXPECT_EQ(Check("--scydata x " + File("Userids=a;\n")).status, 2);
}

TEST_F(CheckTool, SaysWhichSettingsThisBuildDoesNotEnforce) {
    std::string f = File("Userids=app1;\nMAXCHL=APP1.*;5;\n");
    Result r = Check("--qmgr QM1 --channel APP1.SVRCONN " + f);
    EXPECT_EQ(r.status, 0) << r.out;
    const size_t settings = r.out.find("settings for queue manager QM1");
    // The test stops here when the heading is missing, because the positions below are compared
    // with it: npos is the largest value, so any position found would then count as standing
    // before the settings.
    ASSERT_NE(settings, std::string::npos) << r.out;
    for (const char *key : {"Userids", "MAXCHL"}) {
        // The expected note comes from the same function of the configuration code, called in this
        // test program, so the test follows the build: once a setting is enforced and the function
        // returns null, the test demands that the note is gone.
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
    // The version appears twice, once for the tool and once for the exit whose reading it follows,
    // and both must be the version this test was built with.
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
    // Only an error is ruled out on this line: a user id of 32 characters may still be warned
    // about, because it is longer than the 12 the channel definition holds.
    EXPECT_EQ(r.out.find(f + ":6: error"), std::string::npos) << r.out;
}

// Each fragment of a parameter file gives exactly its one finding (or none,
// and then "clean"); the exit's reading of the fragment is not changed by it.
TEST_F(CheckTool, EachFragmentGivesItsFinding) {
    // The tool can judge a QMGR= line only against a list of names, which SetUp has removed.
    // PAYQM1 is there for the wrongly spelled payqm1 and for the pattern PAY*, and QM2 for the
    // section that names it exactly.
    sandbox::WriteFile("/var/mqm/mqs.ini", "QueueManager:\n Name=PAYQM1\n Prefix=/var/mqm\n Directory=PAYQM1\n"
                                           "QueueManager:\n Name=QM2\n Prefix=/var/mqm\n Directory=QM2\n");
    // A new case must cause one finding and no second one, since the loop counts the lines of
    // output. Where a fragment would bring another finding along, add lines that prevent it.
    const struct {
        const char *name;
        std::string fragment;
        long line;             // of the finding
        const char *severity;  // null: the file is clean
        const char *text;      // the start of the finding's text
    } cases[] = {
        {"unknown CON= action", "CON=*;*;BLOK;\n", 1, "error",
         "CON= action [BLOK] is neither BLOCK nor MCA=: the exit takes it as no action, so a connection this rule "
         "fits is accepted"},
        {"unknown SSL= key", "SSL=CN=clear*,OX=Clearing*;MCA=CLR;\n", 1, "error",
         "SSL= mask key OX= is none the exit knows (C=, O=, OU=, L=, CN=, ST=, PC=): the exit does not test "
         "[OX=Clearing*], so this rule fits whatever the certificate holds"},
        {"SSL= key in another case", "SSL=CN=a,o=ACME;MCA=A;\n", 1, "error",
         "SSL= mask key o= is none the exit knows (C=, O=, OU=, L=, CN=, ST=, PC=; keys are compared case by case: "
         "write O=)"},
        {"SSL= key ending in a known key", "SSL=CN=a,XO=ACME;MCA=A;\n", 1, "error",
         "SSL= mask key XO= is none the exit knows (C=, O=, OU=, L=, CN=, ST=, PC=): the exit finds \"O=\" inside "
         "it and tests the certificate's O against [ACME]"},
        {"C= found inside PC=", "SSL=CN=a,PC=12,C=DK;MCA=A;\n", 1, "error",
         "the exit takes the first \"C=\" of the masks, inside [PC=12]: it tests the certificate's C against [12], "
         "and [C=DK] is not tested; put C= before PC="},
        {"a second item of a key", "SSL=CN=a,OU=MQ,OU=PAY;MCA=A;\n", 1, "error",
         "the exit tests only the first OU= item of an SSL= rule: [OU=PAY] is not tested"},
        {"SSL= item without a key", "SSL=CN=a,ACME;MCA=A;\n", 1, "error",
         "SSL= mask item [ACME] has no KEY=: a ',' ends each mask, so the exit does not test it"},
        {"section for a queue manager mqs.ini lacks", "QMGR=payqm1;\nUserids=a;\n", 1, "warning",
         "QMGR= [payqm1] matches no queue manager /var/mqm/mqs.ini lists (PAYQM1, QM2): the lines of this section "
         "apply to none here; names are compared case by case: write PAYQM1"},
        {"MCA= from below 1", "SSL=CN=*;MCA=CN(0,8);\n", 1, "error",
         "SSL= MCA=CN(0,8) cannot give a user id (the exit says: Invalid MCA Specification was spefified. From "
         "shall be positive (1 thru 99)): every certificate this rule fits is refused when it connects"},
        {"MCA= without length", "SSL=CN=*;MCA=CN(15);\n", 1, "error",
         "SSL= MCA=CN(15) cannot give a user id (the exit says: Invalid MCA Specification was spefified. Format "
         "like: MCA=CN(15,8))"},
        {"MCA= key too long", "SSL=CN=*;MCA=COMMONN(1,4);\n", 1, "error",
         "SSL= MCA=COMMONN(1,4) cannot give a user id (the exit says: the attribute name before '(' must have 1 to "
         "6 characters)"},
        {"MCA= id of 14 characters", "CON=*;*;MCA=ABCDEFGHIJKLMN;\n", 1, "warning",
         "CON= MCA= user id [ABCDEFGHIJKLMN] has 14 characters, but the channel definition's MCA user id holds 12: "
         "the agent runs as \"ABCDEFGHIJKL\" unless the call brings security parameters"},
        {"MCA= cut longer than 12", "SSL=CN=*;MCA=CN(1,20);\n", 1, "warning",
         "SSL= MCA=CN(1,20) takes up to 20 characters, the channel definition's MCA user id holds 12"},
        {"CON= MCA= with a certificate cut", "CON=*;*;MCA=CN(1,8);\n", 1, "warning",
         "CON= takes MCA=CN(1,8) as a user id as it stands: only SSL= rules cut a user id out of a certificate "
         "attribute"},
        {"CON= text after the action", "CON=*;*;MCA=APP;BLOCK;\n", 1, "warning",
         "CON= text after the action, [BLOCK], is not read by the exit"},
        {"SSL= unknown action", "SSL=CN=bad*;BLOK;\nSSL=CN=*;MCA=*;\n", 1, "warning",
         "SSL= action [BLOK] is neither BLOCK nor MCA=: a certificate this rule fits is refused as one that fits no "
         "rule"},
        {"MAXCHL= outside its section's channels", "CHANNEL=APP1.*;\nMAXCHL=APP2.*;5;\n", 2, "error",
         "MAXCHL= pattern [APP2.*] matches no channel of this section (CHANNEL=APP1.*; on line 1): the exit never "
         "applies this limit"},
        {"MAXCHL= against a list of channels", "CHANNEL=APP1.*,APP2.SVR;\nMAXCHL=PAY.SVR;5;\n", 2, "error",
         "MAXCHL= pattern [PAY.SVR] matches no channel of this section"},
        {"MAXCHL= by the end of names", "CHANNEL=*.SVRCONN;\nMAXCHL=*.RCVR;5;\n", 2, "error",
         "MAXCHL= pattern [*.RCVR] matches no channel of this section"},
        {"LogSize= reset", "LogSize=65536;\n", 1, "warning",
         "LogSize= [65536] is below 102400 bytes: the exit silently uses 204800 instead"},
        {"SSL= meant as TLS only", "Userids=a;\nSSL=CN=*;BLOCK;\n", 2, "warning",
         "every SSL= rule in effect here blocks (line 2): a connection with TLS is refused whatever its "
         "certificate, while a connection without TLS is not subject to SSL= rules and passes them"},
        {"a blank inside an SSL= value", "SSL=CN=pay*,O=Nordbank A/S;MCA=PAY;\n", 1, "error",
         "Connection refused, invalid specification, parm not terminated with \";\" [SSL=CN=pay*,O=Nordbank]: the "
         "value goes on after the blank, but the exit ends the line at its first blank, so no value can hold one; "
         "in an SSL= mask write ? (one character) or * for it: O=Nordbank?A/S"},
        {"a blank inside another value", "LogPath=/var/mqm/my logs/;\n", 1, "error",
         "Connection refused, invalid specification, parm not terminated with \";\" [LogPath=/var/mqm/my]: the "
         "value goes on after the blank"},
        {"a line of blanks", "Userids=a;\n   \n", 2, "error",
         "the line holds only blanks: the exit reads it as an unknown tag and refuses the file"},
        {"a tab before a comment", "Userids=auditor;\tcomment\n", 1, "error",
         "Connection refused, invalid specification, parm not terminated with \";\" [Userids=auditor;?comment]: "
         "the line holds a tab, which the exit does not take as a blank"},
        {"a tab in front of a tag", "\tTERM=N;\n", 1, "error",
         "Error - Unknown Tag [?TERM=N;], connection refused: the line holds a tab"},
        {"CR LF line ends", "# head\r\nUserids=a;\r\nUserids=b;\r\n", 2, "error",
         "the file has CR LF line ends (2 lines): the exit reads the CR as part of each line and refuses every line "
         "whose tag it ends"},
        // What the exit reads as it looks gives nothing.
        {"known actions", "CON=*;*;BLOCK;\nCHANNEL=X;\nCON=10.*;app*;MCA=APPUSER;\nCON=*;*;MCA=*;\n", 0, nullptr, ""},
        {"known keys and a good cut", "SSL=CN=a,O=ACME,OU=MQ,L=x,ST=y,C=DK,PC=1;MCA=CN(1,8);\n", 0, nullptr, ""},
        {"MAXCHL= inside its section", "CHANNEL=APP*;\nMAXCHL=APP1.*;5;\nCHANNEL=*.SVRCONN;\nMAXCHL=APP1.*;5;\n",
         0, nullptr, ""},
        {"LogSize= at its floor", "LogSize=102400;\n", 0, nullptr, ""},
        {"SSL= rules that do not all block", "SSL=CN=evil*;BLOCK;\nSSL=CN=*;MCA=*;\n", 0, nullptr, ""},
        {"a section of a listed queue manager", "QMGR=PAY*;\nUserids=a;\nQMGR=QM2;\n", 0, nullptr, ""},
        {"a CR after the token", "Userids=a; \r\n", 0, nullptr, ""},
    };
    for (const auto &c : cases) {
        const std::string f = File(c.fragment);
        Result r = Check(f);
        // A fragment expected to be clean is compared with the whole output, so even a warning
        // that leaves the status at 0 fails the case.
        if (c.severity == nullptr) {
            EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out;
            EXPECT_EQ(r.out, f + ": clean\n") << c.name;
            continue;
        }
        // Builds the start of the report line, such as "t.ini:2: error: MAXCHL= pattern" with the
        // folder in front. The end stays open, so a case may give only the first part of a long
        // message.
        const std::string at = f + ":" + std::to_string(c.line) + ": " + c.severity + ": " + c.text;
        EXPECT_NE(r.out.find(at), std::string::npos) << c.name << "\n" << r.out;
        // The output is the line of the finding and the line of the summary. A second finding
        // would make it three lines, even if the expected one is among them.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << c.name << ": one finding only\n" << r.out;
        const bool error = std::string(c.severity) == "error";
        EXPECT_EQ(r.status, error ? 1 : 0) << c.name << "\n" << r.out;
        // --strict fails on a warning too, and never calls such a file clean.
        r = Check("--strict " + f);
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
        EXPECT_EQ(r.out.find("clean"), std::string::npos) << c.name << "\n" << r.out;
    }
}

TEST_F(CheckTool, ScyDataThatRefusesEveryConnectionFails) {
    EXPECT_EQ(Check("--scydata 'abc'").status, 1);
    EXPECT_EQ(Check("--scydata 'FN=/var/mqm/exits/pay.ini'").status, 1);  // no closing ';'
    EXPECT_EQ(Check("--scydata '10.1.*;-d'").status, 0);
    EXPECT_EQ(Check("--scydata ''").status, 0);  // the file's Patterns= may still let names in
    // Both names of the MQCXP version option are taken.
    const std::string f = File("ASC=Y;\n");
    // Versions 5 and 6 stand on the two sides of the point from which ASC= is known, so an option
    // name that was accepted but had no effect would show up at 5.
    EXPECT_EQ(Check("--mqcxp-version 5 " + f).status, 1);
    EXPECT_EQ(Check("--cxp-version 5 " + f).status, 1);
    EXPECT_EQ(Check("--mqcxp-version 6 " + f).status, 0);
}

TEST_F(CheckTool, JsonIsOneValidDocumentWhateverTheFileHolds) {
    // A Latin-1 byte, an escape sequence, a quote and a CR LF end.
    const std::string f = File("Userids=S\xf8ren;\nBogus\x1b[2J\"x;\r\nCON=*;*;BLOK;\n");
    Result r = Check("--json " + f);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(strict_json::Valid(r.out)) << r.out;
    // The document is one line with its newline at the end, so none of the file's own line ends
    // may have reached the output unescaped.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(r.out.rfind("{\"tool\":\"tsrn-check\",", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(R"({"file":")" + f + R"(","line":3,"severity":"error","text":"CON= action [BLOK])"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(R"("line":2,"severity":"error","text":"Error - Unknown Tag [Bogus\u001b[2J\"x;])"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(R"("errors":3,"warnings":0,"refused_lines":2,"status":1)"), std::string::npos) << r.out;

    // The settings in effect come with the lines that set them; bytes that
    // are no UTF-8 keep their exact value beside.
    r = Check("--json --effective --qmgr QM1 --channel APP1 " + File("Userids=S\xf8ren;\n", "s.ini"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(strict_json::Valid(r.out)) << r.out;
    // The byte f8 is no UTF-8 and is shown as U+FFFD, which alone would lose it. The hex text
    // keeps it: 53 f8 72 65 6e 2c, where the last byte is the comma the list stores after each
    // name.
    EXPECT_NE(r.out.find(R"({"name":"Userids","value":"S\ufffdren,","value_hex":"53f872656e2c","lines":[1],"earlier":[]})"),
              std::string::npos)
        << r.out;

    // Without --effective the settings of --json carry their lines too: an
    // empty list says the default holds.
    r = Check("--json --qmgr QM1 --channel APP1 " + File("Userids=a;\n", "plain.ini"));
    // No value_hex stands between value and lines here, because this value is valid UTF-8 and
    // loses nothing in the JSON text.
    EXPECT_NE(r.out.find(R"({"name":"Userids","value":"a,","lines":[1],"earlier":[]})"), std::string::npos) << r.out;

    r = Check("--json --scydata 'abc'");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(strict_json::Valid(r.out)) << r.out;
    EXPECT_NE(r.out.find(R"("refuses_every_connection":true)"), std::string::npos) << r.out;
}

TEST_F(CheckTool, JsonAnswersUsageAndDiscoveryErrorsWithADocument) {
    // A usage error, whether found before --json is read or after.
    for (const char *args : {"--json --bogus", "--bogus --json", "--json --cxp-version x t.ini"}) {
        // Standard error is thrown away, so the document must come on standard output. A program
        // that reads only that still gets an answer to a wrong command.
        Result r = CheckStdout(args);
        EXPECT_EQ(r.status, 2) << args << "\n" << r.out;
        EXPECT_TRUE(strict_json::Valid(r.out)) << args << "\n" << r.out;
        // The closing brace belongs to the search, so the status must be the last member of the
        // document and agree with the exit status checked above.
        EXPECT_NE(r.out.find(R"("status":2})"), std::string::npos) << args << "\n" << r.out;
    }
    EXPECT_NE(CheckStdout("--json --bogus").out.find(R"("error":"unknown option --bogus")"), std::string::npos);

    // A queue manager mqs.ini does not list.
    sandbox::WriteFile("/var/mqm/mqs.ini", "QueueManager:\n Name=QM1\n Prefix=/var/mqm\n Directory=QM1\n");
    Result r = CheckStdout("--json --qmgr QM9");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(strict_json::Valid(r.out)) << r.out;
    EXPECT_NE(r.out.find(R"("error":"queue manager QM9 is not listed in /var/mqm/mqs.ini")"), std::string::npos)
        << r.out;

    // No mqs.ini: the exit's refusal is an error, which the counts and the
    // text say as the status does.
    std::remove("/var/mqm/mqs.ini");
    r = CheckStdout("--json --qmgr QM1");
    // A missing mqs.ini is status 1 and an unlisted queue manager is status 2: without the list
    // the tool cannot say that the name is wrong, and it reports what the exit would do.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(strict_json::Valid(r.out)) << r.out;
    EXPECT_NE(r.out.find(R"("severity":"error","text":"Connection refused, Specified file [/var/mqm/mqs.ini] was )"
                         R"(not found.")"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(R"("errors":2,)"), std::string::npos) << r.out;
    r = Check("--qmgr QM1");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("discovery: error: Connection refused, Specified file [/var/mqm/mqs.ini] was not found."),
              std::string::npos)
        << r.out;
}

TEST_F(CheckTool, EffectiveNamesTheLineOfEverySettingAndRule) {
    const std::string f = File("Userids=app1;\n"
                               "QMGR=QM1;\n"
                               "CHANNEL=APP1.*;\n"
                               "CON=10.*;app*;MCA=APPUSER;\n"
                               "MAXCHL=APP1.*;5;\n"
                               "MAXCHL=APP1.SVR;7;\n"
                               "Userids=bob;\n"
                               "CHANNEL=APP2.*;\n"
                               "CON=*;*;BLOCK;\n"
                               "QMGR=*;\n"
                               "LogCount=4;\n");
    Result r = Check("--effective --qmgr QM1 --channel APP1.SVR " + f);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string src = f + ":";
    // "6 (earlier 5)" has 13 characters. The source column is as wide as its longest entry, so
    // this number has to change when a change to the file makes another source the widest.
    const size_t w = src.size() + 13;  // the widest source: "FILE:6 (earlier 5)"
    // Rebuilds one row as the tool prints it: two blanks, the source filled up to w, two blanks,
    // the label filled up to 17 characters, then the value. The path is kept out of the fixed
    // buffer, so its length does not matter there.
    auto row = [&](const std::string &source, const char *label, const std::string &value) {
        std::string s = "  " + source;
        s.resize(w + 2, ' ');
        char rest[128];
        std::snprintf(rest, sizeof rest, "  %-17s %s\n", label, value.c_str());
        return s + rest;
    };
    EXPECT_NE(r.out.find("settings and rules in effect for queue manager QM1, channel APP1.SVR (MQCXP version 9):\n"),
              std::string::npos)
        << r.out;
    // Each row shows another kind of source: a list fed by two lines, a single rule, a value that
    // replaced an earlier one, a row that joins several log settings, and a setting no line
    // touches.
    for (const std::string &line :
         {row(src + "1,7", "Userids", "app1,bob,"), row(src + "4", "CON=", "10.*;app*;MCA=APPUSER;"),
          row(src + "6 (earlier 5)", "MAXCHL", "7"), row(src + "11", "LogCycle", "Y (LogCount 4, LogSize 204800)"),
          row("(default)", "FAP", "none")})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.out.find("BLOCK"), std::string::npos) << r.out;  // APP2's rule is not in effect
    // What is in effect depends on the section, so the option needs both the queue manager and the
    // channel; with none or only one of them the command is a usage error.
    EXPECT_EQ(Check("--effective " + f).status, 2);
    EXPECT_EQ(Check("--effective --qmgr QM1 " + f).status, 2);
}

// The entry of one setting in --json's "effective", from its name to the
// end of its lines: "" when there is none.
std::string SettingJson(const std::string &out, const std::string &name) {
    // The search text holds the quote and the comma after the name, so a setting whose name merely
    // begins the same way is not found.
    const size_t at = out.find("{\"name\":\"" + name + "\",");
    if (at == std::string::npos) return "";
    // The end is looked for only from the "earlier" list on, so a "]}" inside the value cannot cut
    // the entry short. If there is no such list both searches give npos, and the result is empty.
    const size_t end = out.find("]}", out.find("\"earlier\":[", at));
    return end == std::string::npos ? "" : out.substr(at, end + 2 - at);
}

// Every line that sets a setting is credited, whether it changes the value
// or not: the last is the one in effect, the others are earlier. A line
// that sets nothing (a section not in effect, a MAXCHL= pattern of another
// channel, a tag the exit skips on a line it took already) is credited
// to nothing.
TEST_F(CheckTool, EffectiveCreditsEveryLineThatSetsASetting) {
    struct Case {
        const char *fragment;
        const char *setting;
        const char *lines, *earlier;
    } cases[] = {
        {"AllowBlankUserID=N;\n", "AllowBlankUserID", "1", ""},  // the default
        {"TERM=Y;\nTERM=Y;\n", "TERM", "2", "1"},
        {"MAXCHL=APP1.*;5;\nMAXCHL=APP1.SVR;5;\n", "MAXCHL", "2", "1"},
        {"MAXCHL=APP1.*;5;\nMAXCHL=OTHER.*;9;\n", "MAXCHL", "1", ""},
        {"LogCount=4;\nLogSize=300000;\nLogCycle=Y;\nLogCount=4;\n", "LogCycle", "2,3,4", "1"},
        {"LogCount=5;LogSize=300000;\n", "LogCycle", "1", ""},
        {"LogExt=log;\nLogPath=/var/mqm/exits;\nLogExt=log;\n", "log file", "2,3", "1"},
        {"Patterns=10.*;\nPatterns=10.*;\n", "Patterns", "1,2", ""},  // a list adds every line
        {"QMGR=OTHER;\nTERM=N;\n", "TERM", "", ""},
        {"ASC=N;\nAllowSelfSignedCertificate=N;\n", "AllowSelfSigned", "2", "1"},
        {"INCQMGR=N;\nQMGR_SHORT_NAME=QS;\n", "INCQMGR", "1,2", ""},
    };
    for (const Case &c : cases) {
        const std::string f = File(c.fragment);
        const Result r = Check("--json --effective --qmgr QM1 --channel APP1.SVR " + f);
        const std::string entry = SettingJson(r.out, c.setting);
        // For the two TERM= lines this looks for "lines":[2],"earlier":[1]}. The brackets are part
        // of it, so one more line in either list fails the case.
        EXPECT_NE(entry.find(std::string("\"lines\":[") + c.lines + "],\"earlier\":[" + c.earlier + "]}"),
                  std::string::npos)
            << c.fragment << "\n" << entry << "\n" << r.out;
    }
    // The text names the earlier lines after the one in effect.
    const std::string f = File("MAXCHL=APP1.*;5;\nMAXCHL=APP1.SVR;5;\n");
    const Result r = Check("--effective --qmgr QM1 --channel APP1.SVR " + f);
    EXPECT_NE(r.out.find("  " + f + ":2 (earlier 1)  MAXCHL            5\n"), std::string::npos) << r.out;
}

// WarnOnly is shown as the section in effect has it: an administrator
// sees before a deployment which channels only warn.
TEST_F(CheckTool, ShowsWarnOnlyWhereItIsInEffect) {
    const std::string f = File("Userids=app1;\nQMGR=QM1;\nCHANNEL=APP1.*;\nWarnOnly=Y;\n");
    const std::string src = f + ":";
    const Result warned = Check("--effective --qmgr QM1 --channel APP1.SVR " + f);
    EXPECT_EQ(warned.status, 0) << warned.out;
    EXPECT_NE(warned.out.find(src + "4"), std::string::npos) << warned.out;
    EXPECT_NE(warned.out.find("  WarnOnly          Y\n"), std::string::npos) << warned.out;
    // Each command leaves one of the two sections: QM2 does not fit QMGR=QM1, and APP2.SVR does
    // not fit CHANNEL=APP1.*. One that does not fit is enough for WarnOnly to stay at N.
    for (const char *other : {"--qmgr QM2 --channel APP1.SVR ", "--qmgr QM1 --channel APP2.SVR "}) {
        const Result r = Check(std::string("--effective ") + other + f);
        EXPECT_NE(r.out.find("  WarnOnly          N\n"), std::string::npos) << other << r.out;
    }
}

// Every tag of the exit that sets a setting the tool shows credits its
// line: the tool's table of what each tag sets leaves none out.
TEST_F(CheckTool, EffectiveKnowsWhatEveryTagSets) {
    // Tags that would not take the general value used below, "1;", or that need a certain form to
    // count, such as a rule with its parts. A new tag of that kind needs an entry here.
    const std::map<std::string, std::string> values = {
        {"LOGCYCLE=", "N;"}, {"LogCycle=", "N;"}, {"CON=", "*;*;MCA=A;"}, {"SSL=", "CN=*;MCA=A;"},
        {"MAXCHL=", "*;5;"}, {"Patterns=", "10.*;"}, {"QMGR_SHORT_NAME=", "QS;"},
    };
    // Tags that set nothing the settings show: the sections, and settings
    // of the log's format and of the system log that are not shown.
    const std::set<std::string> showsNone = {"CHANNEL=", "QMGR=", "LogFormat="};
    bool beginsLine = false;
    size_t tags = 0;
    // Walks the exit's own table of tags until it gives null, so a tag added there is tested
    // without a change here. The tags counter goes up for skipped tags too.
    for (size_t i = 0; const char *kw = ParamKeyword(i, &beginsLine); ++i, ++tags) {
        const std::string tag = kw;
        // SYSLOG is compared as a prefix, which leaves out the whole family of system log tags
        // without naming each one.
        if (showsNone.count(tag) || tag.rfind("SYSLOG", 0) == 0) continue;
        auto v = values.find(tag);
        // A tag without an entry gets "1;" when it ends in '=', and only the closing ';' when it
        // takes no value.
        const std::string line = tag + (v != values.end() ? v->second : tag.back() == '=' ? "1;" : ";");
        const Result r = Check("--json --effective --qmgr QM1 --channel APP1.SVR " + File("# " + tag + "\n" + line + "\n"));
        EXPECT_NE(r.out.find("\"lines\":[2],"), std::string::npos) << line << "\n" << r.out;
        EXPECT_EQ(r.out.find("does not know which setting"), std::string::npos) << line << "\n" << r.out;
    }
    // Guards against a loop that ends early: a table that gave null at once would let the test
    // pass without a single tag being tried.
    EXPECT_GT(tags, 50u);
}

TEST_F(CheckTool, ShippedExampleIsClean) {
    std::string src = __FILE__;
    // The source tree is found from the path the compiler put into __FILE__, cut at its last
    // "/tests/". The test therefore needs that path to be valid where it runs, not only where it
    // was built.
    std::string example = src.substr(0, src.rfind("/tests/")) + "/examples/mqm/exits/Tessaryn.ini";
    Result r = Check(example);
    EXPECT_EQ(r.status, 0) << r.out;
    // The first run looks at every section, the second applies the file as QM1 and APP1.SVRCONN
    // would; only the second prints the settings compared below.
    r = Check("--qmgr QM1 --channel APP1.SVRCONN " + example);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  BlockUsers        mallory,\n"), std::string::npos) << r.out;
    // No newline after "app1,", unlike the BlockUsers check: the example may list further users
    // behind it.
    EXPECT_NE(r.out.find("  Userids           app1,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  log file          /var/mqm/exits/Tessaryn001.log\n"), std::string::npos) << r.out;
}

}  // namespace
