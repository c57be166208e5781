// tsrn-report, run as the administrator runs it, on audit files the tests
// write in the exit's record format: the counts of each table, files in any
// order, malformed lines, the selection options, --config, JSON and the
// HTML page as headless chromium renders it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "sandbox.h"
#include "strict_json.h"
#include "tool_run.h"

namespace {

std::string Tool() { return BuiltTool("tsrn-report"); }

// One audit record with every field of the format; the rule only when
// ruleLine > 0.
struct Rec {
    // The defaults describe an accepted connection, so a test sets only what it is about. The time
    // has no default and must be given. Values go into the JSON unescaped, so any that need
    // escaping must already be in JSON form.
    std::string time, qmgr = "QM1", channel = "APP.SVRCONN", reason = "MQXR_INIT_SEC", outcome = "accepted",
                      user = "app1", conname = "10.1.2.3", filter = "CheckCONList", ruleFile, ruleText;
    long ruleLine = 0;
    std::string extra;  // members added as they are, e.g. ,"remote_user_hex":"..."

    // Each line ends in a newline, so records can simply be joined. The extra text lands inside
    // the outer object after "limit", which is why it has to begin with a comma.
    std::string Line() const {
        std::string s = "{\"time\":\"" + time + "\",\"host\":\"host1\",\"pid\":4711,\"tid\":3,\"qmgr\":\"" + qmgr +
                        "\",\"channel\":\"" + channel + "\",\"channel_type\":\"SVRCONN\",\"reason\":\"" + reason +
                        "\",\"scydata\":\"NONE;\",\"conname\":\"" + conname + "\",\"remote_user\":\"" + user +
                        "\",\"partner\":\"\",\"fap\":13,\"ssl_peer\":\"\",\"ssl_issuer\":\"\","
                        "\"definition_mca_user\":\"\",\"client_user\":\"\",\"outcome\":\"" + outcome +
                        "\",\"filter\":\"" + filter + "\"";
        if (ruleLine > 0)
            s += ",\"rule\":{\"file\":\"" + ruleFile + "\",\"line\":" + std::to_string(ruleLine) + ",\"text\":\"" +
                 ruleText + "\"}";
        s += ",\"mca_user\":{\"short\":\"app1\",\"long\":\"app1\"},\"active\":1,\"limit\":5" + extra + "}\n";
        return s;
    }
};

class ReportTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(access(Tool().c_str(), X_OK), 0) << "tsrn-report is not built: " << Tool();
        // The process id keeps parallel test runs apart, and the counter keeps the tests of one
        // run apart.
        dir = "/tmp/tsrn-report-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    }
    // Returns the full path so that a call can stand inside a command line. A failed write is
    // reported with EXPECT because ASSERT cannot be used in a function that returns a value.
    std::string File(const std::string &name, const std::string &content) {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(sandbox::WriteFile(path, content));
        return path;
    }
    static std::string Lines(const std::vector<Rec> &recs) {
        std::string s;
        for (const Rec &r : recs) s += r.Line();
        return s;
    }
    // The output holds the tool's standard error as well as its standard output, so messages can
    // be looked for in out.
    ToolResult Run(const std::string &args) { return RunBuiltTool(Tool(), args); }
    // The JSON summary, checked to be one valid document.
    std::string Json(const std::string &args) {
        // Meant for runs that succeed without a message: a line on the standard error would end up
        // in the same text and make the document invalid.
        const ToolResult r = Run("--json " + args);
        EXPECT_EQ(r.status, 0) << r.out;
        std::string why;
        EXPECT_TRUE(strict_json::Valid(r.out, &why)) << why << "\n" << r.out;
        return r.out;
    }
    std::string dir;
    // Static because GoogleTest creates a new fixture object for each test. A plain member would
    // be 0 every time, and the second mkdir would fail on a name already taken.
    static inline int counter = 0;
};

// A plain substring search. The expected texts include column padding and newlines, so a changed
// width or an extra row between two expected ones fails the test.
bool Has(const std::string &out, const std::string &part) { return out.find(part) != std::string::npos; }

// A day of traffic on two queue managers in two cycled files: a refusal
// by a rule, a limit refusal at MQXR_INIT, a would-be refusal, and the
// records that are no decision (a close, the MCA user applied, a limit
// check that passed).
std::vector<Rec> Day() {
    // Gives 13 records, of which 10 are decisions: 6 accepted, 3 refused and 1 warned. The
    // expected counts in several tests below come from these, so a record added here changes them
    // all.
    std::vector<Rec> v;
    for (int i = 0; i < 6; ++i) {
        Rec r;
        // The times run 08:10, 08:11, 08:12, then 09:13, 09:14, 09:15, three in each hour. The
        // last is later than any record added after it, so the end of the period cannot be read
        // off the last line.
        r.time = "2024-05-01T0" + std::to_string(8 + i / 3) + ":1" + std::to_string(i) + ":00Z";
        r.ruleFile = "/var/mqm/exits64/Tessaryn.ini", r.ruleLine = 3, r.ruleText = "CON=*;app*;MCA=app1;";
        v.push_back(r);
    }
    Rec refused;
    // The offset matters to the hourly table: read without it, this refusal would fall into an
    // hour of its own at 10:00.
    refused.time = "2024-05-01T10:30:00+02:00";  // 08:30 UTC
    refused.outcome = "refused", refused.user = "mallory", refused.conname = "10.9.9.9(51234)";
    refused.ruleFile = "/var/mqm/exits64/Tessaryn.ini", refused.ruleLine = 2, refused.ruleText = "CON=10.9.*;*;BLOCK;";
    v.push_back(refused);
    // The second refusal keeps the user, address and rule of the first, so both add up in the same
    // rows although their reasons differ.
    refused.time = "2024-05-01T08:31:00Z", refused.reason = "MQXR_SEC_MSG";
    v.push_back(refused);
    Rec limit;
    limit.time = "2024-05-01T09:00:00Z", limit.reason = "MQXR_INIT", limit.outcome = "refused";
    // No rule line is set, so this refusal counts for its channel, user and address but adds no
    // row to the rules.
    limit.qmgr = "QM2", limit.channel = "PAY.SVRCONN", limit.user = "pay", limit.filter = "MAXCHL";
    v.push_back(limit);
    Rec warned;
    warned.time = "2024-05-01T09:05:00Z", warned.outcome = "warned", warned.user = "trent";
    warned.filter = "CheckBlockUsers";
    v.push_back(warned);
    Rec other;
    other.time = "2024-05-01T09:06:00Z";
    // Reason and outcome together decide what a record is. The last two are "accepted" and still
    // no decisions, while the limit record above has the reason MQXR_INIT too and is one, because
    // it was refused.
    other.reason = "MQXR_TERM", other.outcome = "closed";
    v.push_back(other);
    other.reason = "MQXR_SEC_PARMS", other.outcome = "accepted";
    v.push_back(other);
    other.reason = "MQXR_INIT", other.outcome = "accepted";
    v.push_back(other);
    return v;
}

TEST_F(ReportTool, CountsEveryTableAndFilesInAnyOrder) {
    const std::vector<Rec> day = Day();
    // The split falls between the two refusals of mallory, so the rows for that user, address and
    // rule are right only if counts are added up across files. The first file gets 7 records and
    // the second 6.
    const std::string older = File("Tessaryn002.jsonl", Lines({day.begin(), day.begin() + 7}));
    const std::string newer = File("Tessaryn001.jsonl", Lines({day.begin() + 7, day.end()}));
    const ToolResult r = Run(older + " " + newer);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "tsrn-report: 2 files, 13 lines, 13 records, 0 malformed\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "period: 2024-05-01T08:10:00Z to 2024-05-01T09:15:00Z\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "other records: 1 closed, 1 MCA users applied, 1 limit checks passed, 0 other\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "  accepted 6\n  refused  3\n  warned   1 (would-be refusals of warn-only mode)\n"
                           "  total    10\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "  QM1 APP.SVRCONN                  6         2         1         9\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "  QM2 PAY.SVRCONN                  0         1         0         1\n")) << r.out;
    // Only refusals are listed here, the highest count first, so trent, who was merely warned,
    // must not appear between the two names or above them.
    EXPECT_TRUE(Has(r.out, "USER\n          2  mallory\n          1  pay\n")) << r.out;
    // The port cut off the connection name.
    EXPECT_TRUE(Has(r.out, "ADDRESS\n          2  10.9.9.9\n          1  10.1.2.3\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "          6         0         0  /var/mqm/exits64/Tessaryn.ini:3: CON=*;app*;MCA=app1;\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "          0         2         0  /var/mqm/exits64/Tessaryn.ini:2: CON=10.9.*;*;BLOCK;\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "          1  QM1 APP.SVRCONN trent 10.1.2.3 CheckBlockUsers\n")) << r.out;
    // The hours are in UTC. The 08:00 row has two refusals because the one recorded as 10:30+02:00
    // belongs there, and both rows add up to the 10 decisions.
    EXPECT_TRUE(Has(r.out, "  2024-05-01T08:00:00Z         3         2         0         5\n"
                           "  2024-05-01T09:00:00Z         3         1         1         5\n"))
        << r.out;

    // The same files the other way round give the same summary.
    const ToolResult swapped = Run(newer + " " + older);
    EXPECT_EQ(swapped.out, r.out);

    // A file that cannot be opened fails the run, the others still count.
    const ToolResult missing = Run(newer + " " + dir + "/none.jsonl");
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(Has(missing.out, dir + "/none.jsonl: cannot open")) << missing.out;
    EXPECT_TRUE(Has(missing.out, "1 file, 6 lines, 6 records")) << missing.out;
}

TEST_F(ReportTool, MalformedLinesAreCountedAndShownNeverFatal) {
    Rec good;
    good.time = "2024-05-01T08:00:00Z";
    // The file has seven lines: a record, garbage, binary bytes, one overlong line, an empty line,
    // a record, and a record cut off without a newline. The binary line needs its length of 4
    // given, as it starts with a zero byte that would end a C string. Forty characters of a record
    // stop just after the h of "host1", inside a string.
    const std::string f = File("bad.jsonl", good.Line() + "garbage\n" + std::string("\x00\xff\x01\n", 4) + std::string(100000, 'x') +
                                                "\n\n" + good.Line() + good.Line().substr(0, 40));
    const ToolResult r = Run(f);
    EXPECT_EQ(r.status, 0) << r.out;
    // The empty line counts among the 7 lines but is neither a record nor malformed, which leaves
    // 2 and 4.
    EXPECT_TRUE(Has(r.out, "tsrn-report: 1 file, 7 lines, 2 records, 4 malformed\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "  malformed: " + f + ":2: not a JSON object\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "  malformed: " + f + ":4: a line over 64 KiB\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "  malformed: " + f + ":7: a string without its end\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "  accepted 2\n")) << r.out;

    // Past ten, the rest of the malformed lines are counted only.
    std::string many;
    // {} is valid JSON but has no time, so each of these lines is malformed. Ten are shown, and 25
    // less 10 gives the 15 below.
    for (int i = 0; i < 25; ++i) many += "{}\n";
    const ToolResult m = Run(File("many.jsonl", many));
    EXPECT_TRUE(Has(m.out, "25 malformed\n")) << m.out;
    EXPECT_TRUE(Has(m.out, "  malformed: ... 15 more\n")) << m.out;
}

TEST_F(ReportTool, SelectsByPeriodAndChannel) {
    const std::string f = File("day.jsonl", Lines(Day()));
    // The start of a period is included and its end is not. The limit refusal at exactly 09:00 is
    // therefore among the 5 from --since 09:00 and not among the 5 up to --until 09:00, and the
    // two halves add up to 10. A channel pattern has to match the whole name, so APP alone selects
    // nothing.
    struct Case {
        std::string args;
        int decisions;
    } cases[] = {
        {"", 10},
        {"--since 2024-05-01T09:00:00Z", 5},
        {"--since 2024-05-01T11:00:00+02:00", 5},  // the same moment
        {"--until 2024-05-01T09:00:00Z", 5},
        {"--since 2024-05-01T08:30:00Z --until 2024-05-01T09:00:00Z", 2},
        {"--since 2024-05-01 --until 2024-05-01", 10},  // the whole day
        {"--since 2024-05-02", 0},
        {"--until 2024-04-30", 0},
        {"--channel PAY.SVRCONN", 1},
        {"--channel 'APP.*'", 9},
        {"--channel APP", 0},
    };
    for (const Case &c : cases) {
        const std::string out = Json(c.args + " " + f);
        // The key that follows ties the match to the total of all decisions, as the rows of the
        // tables carry a "total" too.
        EXPECT_TRUE(Has(out, "\"total\":" + std::to_string(c.decisions) + "},\"other_records\"")) << c.args << "\n"
                                                                                               << out;
    }
    // Each of these is an error of usage, hence status 2 and not 1: a time without a zone, a word
    // for a date, a period that ends before it starts, an option whose value would have to be the
    // file name, a count that is no number, and an unknown option.
    for (const char *bad : {"--since 2024-05-01T09:00:00", "--until yesterday", "--since 2024-05-02 --until 2024-05-01",
                            "--channel", "--top x", "--bogus"}) {
        const ToolResult r = Run(std::string(bad) + " " + f);
        EXPECT_EQ(r.status, 2) << bad << "\n" << r.out;
    }
}

TEST_F(ReportTool, ConfigListsEveryRuleWithItsCountNeverDecidingOnesIncluded) {
    const std::string cfg = File("Tessaryn.ini",
                                 "# rules\n"
                                 "CON=10.9.*;*;BLOCK;\n"
                                 "CON=*;app*;MCA=app1;\n"
                                 "QMGR=QM2;\n"
                                 "CHANNEL=PAY.*;\n"
                                 "SSL=CN=pay*;MCA=pay;\n"
                                 "CON=*;old*;BLOCK;   # kept for now\n"
                                 "BlockUsers=eve;\n");
    std::vector<Rec> recs = Day();
    // A rule of a file since changed: its line now holds another rule.
    Rec stale;
    stale.time = "2024-05-01T09:30:00Z", stale.outcome = "refused";
    stale.ruleFile = "/var/mqm/exits64/Tessaryn.ini", stale.ruleLine = 5, stale.ruleText = "CON=*;gone*;BLOCK;";
    recs.push_back(stale);
    // A list line that decided: the file holds it, though --config lists
    // only CON= and SSL= rules.
    Rec list;
    list.time = "2024-05-01T09:40:00Z", list.outcome = "refused", list.filter = "CheckBlockedUserId";
    list.ruleFile = "/var/mqm/exits64/Tessaryn.ini", list.ruleLine = 8, list.ruleText = "BlockUsers=eve;";
    recs.push_back(list);
    const std::string f = File("a.jsonl", Lines(recs));
    // The records name the file of their own host; the folder given here
    // holds the same file.
    const ToolResult r = Run("--config " + dir + " " + f);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "rules and how often each decided (every rule of --config)\n"
                           "   ACCEPTED   REFUSED    WARNED  RULE\n"
                           "          0         2         0  " + cfg + ":2: CON=10.9.*;*;BLOCK;\n"
                           "          6         0         0  " + cfg + ":3: CON=*;app*;MCA=app1;\n"
                           "          0         0         0  " + cfg + ":6: SSL=CN=pay*;MCA=pay;  (never decided)\n"
                           "          0         0         0  " + cfg + ":7: CON=*;old*;BLOCK;  (never decided)\n"
                           "  recorded rules that no --config holds (a file changed since, or another file):\n"
                           "          0         1         0  /var/mqm/exits64/Tessaryn.ini:5: CON=*;gone*;BLOCK;\n"
                           "  recorded lines of other tags (--config lists only CON= and SSL= rules):\n"
                           "          0         1         0  /var/mqm/exits64/Tessaryn.ini:8: BlockUsers=eve;\n"))
        << r.out;

    // Here --config names the file itself, where the run above gave its folder. A rule that never
    // decided still gets a full entry with zeros.
    const std::string out = Json("--config " + cfg + " " + f);
    EXPECT_TRUE(Has(out, "{\"file\":\"" + cfg + "\",\"line\":7,\"text\":\"CON=*;old*;BLOCK;\",\"accepted\":0,"
                                                "\"refused\":0,\"warned\":0,\"total\":0,\"configured\":true}"))
        << out;

    const ToolResult missing = Run("--config " + dir + "/nowhere " + f);
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(Has(missing.out, "nowhere: cannot open")) << missing.out;
}

// A --json run that fails answers with one document all the same: the
// summary of what could be read with the files that could not and the
// status, or for an error before any file a document of its own.
TEST_F(ReportTool, JsonNamesWhatCouldNotBeReadAndTheStatus) {
    const std::string good = File("a.jsonl", Lines(Day()));
    const std::string none = dir + "/none.jsonl";
    struct Case {
        std::string args;
        int status;
        std::vector<std::string> parts;  // what the document holds, in order
    } cases[] = {
        {none, 1,
         {R"("records":0,)", R"("unreadable":[{"file":")" + none + R"(","error":"cannot open: No such file or directory"}],)"
          R"("error":")" + none + R"(: cannot open: No such file or directory","status":1})"}},
        {good + " " + none + " " + dir, 1,
         {R"("records":13,)", R"("unreadable":[{"file":")" + none + R"(","error":"cannot open: No such file or )"
          R"(directory"},{"file":")" + dir + R"(","error":"cannot read: Is a directory"}],"error":")" + none +
          ": cannot open: No such file or directory; " + dir + R"(: cannot read: Is a directory","status":1})"}},
        {good, 0, {R"("records":13,)", R"("unreadable":[],"status":0})"}},
        {"--bogus " + good, 2,
         {R"({"tool":"tsrn-report","version":")", R"(","error":"unknown option --bogus","status":2})" "\n"}},
        {"--config " + none + " " + good, 1, {R"("error":")", R"(","status":1})"}},
    };
    for (const Case &c : cases) {
        // The option is tried first and last. Placed last, it comes after the bad option, and the
        // error still has to be answered in JSON.
        for (const std::string &args : {"--json " + c.args, c.args + " --json"}) {
            // The shell group drops the standard error, so what is left in out must be a whole
            // document by itself. The closing part goes in with the arguments because the group
            // has to end after them.
            const ToolResult r = RunBuiltTool("{ " + Tool(), args + " 2>/dev/null; }");
            EXPECT_EQ(r.status, c.status) << args << "\n" << r.out;
            std::string why;
            EXPECT_TRUE(strict_json::Valid(r.out, &why)) << args << ": " << why << "\n" << r.out;
            // Each search starts where the part before it was found, which checks the order as
            // well as the presence. After a miss the loop stops, since a search from npos would
            // only fail again for every later part.
            size_t at = 0;
            for (const std::string &part : c.parts) {
                at = r.out.find(part, at);
                EXPECT_NE(at, std::string::npos) << args << "\n" << part << "\n" << r.out;
                if (at == std::string::npos) break;
            }
        }
    }
    // The message is still on the standard error.
    EXPECT_TRUE(Has(Run("--json " + none).out, "tsrn-report: " + none + ": cannot open: No such file or directory\n"));
}

TEST_F(ReportTool, JsonKeepsTheExactBytesOfEveryName) {
    Rec r;
    r.time = "2024-05-01T08:00:00Z", r.outcome = "refused";
    r.user = "S\\ufffdren\\u0007";
    // The exact name is 53 f8 72 65 6e 07, six bytes.
    r.extra = ",\"remote_user_hex\":\"53f872656e07\"";
    const std::string f = File("bytes.jsonl", r.Line());
    const std::string out = Json(f);
    // The JSON report gives the readable form and the hex side by side, the same pair the record
    // had.
    EXPECT_TRUE(Has(out, R"("refused_users":{"rows":[{"user":"S\ufffdren\u0007","user_hex":"53f872656e07",)")) << out;
    const ToolResult text = Run(f);
    // The text report has no second field for the bytes, so it prints f8 and 07 as visible escapes
    // in the name.
    EXPECT_TRUE(Has(text.out, "          1  S\\xf8ren\\x07\n")) << text.out;
}

TEST_F(ReportTool, KeysBeyondTheCapAreCountedAsOther) {
    // 10,000 distinct users are kept; the 25 after them add up as other.
    std::string lines;
    Rec r;
    r.time = "2024-05-01T08:00:00Z", r.outcome = "refused";
    // Every user has one refusal, so all counts tie and no kept key can stand out by number.
    for (int i = 0; i < 10025; ++i) {
        r.user = "u" + std::to_string(i);
        lines += r.Line();
    }
    const std::string out = Json("--top 3 " + File("many.jsonl", lines));
    EXPECT_TRUE(Has(out, R"("refused_users":{"rows":[{"user":"u0",)")) << out.substr(0, 2000);
    // Other holds 25 and not 10,022: --top limits the rows printed, while this figure counts only
    // the keys beyond the cap. The decisions are still counted in full.
    EXPECT_TRUE(Has(out, R"("other":{"accepted":0,"refused":25,"warned":0,"total":25}},"refused_addresses")"))
        << out.substr(0, 2000);
    EXPECT_TRUE(Has(out, R"("decisions":{"accepted":0,"refused":10025,)")) << out.substr(0, 2000);
}

// Chromium's command for a headless run as this process's user.
std::string Chromium(const std::string &dir, const std::string &what, const std::string &page) {
    // The profile is put in the test's own folder, so the run neither shares nor changes the
    // profile of the user who runs the tests.
    std::string cmd = "chromium --headless --disable-gpu --disable-background-networking --no-first-run "
                      "--disable-dev-shm-usage --user-data-dir=" + dir + "/profile ";
    // Chromium refuses to start as root with its sandbox on, so the switch is added for that user
    // alone.
    if (geteuid() == 0) cmd += "--no-sandbox ";
    // A browser that hangs is stopped after 120 seconds and gives a failing status instead of
    // blocking the tests. The page path is absolute, so it supplies the third slash of the URL.
    return "timeout 120 " + cmd + what + " file://" + page;
}

TEST_F(ReportTool, HtmlPageRendersInChromiumAndItsChartAddsUpToTheRecords) {
    // A missing browser fails the test and does not skip it, so a run cannot pass without the page
    // having been rendered.
    ASSERT_EQ(system("command -v chromium >/dev/null 2>&1"), 0)
        << "chromium is needed for this test: scripts/install-deps --tests installs it";
    // Three days of records, four an hour, with a count of each outcome
    // that differs.
    std::vector<Rec> recs;
    std::map<std::string, int> want;
    for (int i = 0; i < 72 * 4; ++i) {
        Rec r;
        char time[32];
        // 96 records make a day and 4 an hour. Record 100 gives day 1 + 1 = 2, hour 25 % 24 = 1
        // and minute 0, so 2024-05-02T01:00:00Z.
        std::snprintf(time, sizeof time, "2024-05-%02dT%02d:%02d:00Z", 1 + i / 96, i / 4 % 24, i % 4 * 15);
        r.time = time;
        // The test for 7 comes first, so 0, 77, 154 and 231 are refused and not warned. That makes
        // 42 refused, 23 warned and 223 accepted, three different numbers, so a chart with two
        // outcomes swapped is caught.
        r.outcome = i % 7 == 0 ? "refused" : i % 11 == 0 ? "warned" : "accepted";
        // The markup in the name is what the check for &lt;b&gt; below relies on.
        r.user = "<b>u" + std::to_string(i % 5) + "</b>";
        ++want[r.outcome];
        recs.push_back(r);
    }
    const std::string page = dir + "/report.html";
    const ToolResult r = Run("--html " + page + " " + File("days.jsonl", Lines(recs)));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string html = sandbox::ReadFile(page);
    // Self-contained: nothing is loaded from elsewhere and no script runs.
    for (const char *outside : {"<script", "src=", "href=", "@import", "url("})
        EXPECT_FALSE(Has(html, outside)) << outside;

    // This reads the page as the browser parsed it, not the file as written, so broken markup
    // would show up here.
    const ToolResult dom = RunBuiltTool(Chromium(dir, "--dump-dom", page), "");
    ASSERT_EQ(dom.status, 0) << dom.out;
    ASSERT_TRUE(Has(dom.out, "<svg id=\"chart\"")) << dom.out;
    EXPECT_TRUE(Has(dom.out, "&lt;b&gt;u0&lt;/b&gt;")) << "a name is shown as text, never as markup";
    std::map<std::string, int> charted;
    int bins = 0;
    // The pattern depends on the order of the attributes: a page that wrote them in another order
    // would match no bin at all.
    const std::regex bin("<g class=\"bin\" data-start=\"[^\"]+\" data-accepted=\"(\\d+)\" data-refused=\"(\\d+)\" "
                         "data-warned=\"(\\d+)\">");
    for (auto it = std::sregex_iterator(dom.out.begin(), dom.out.end(), bin); it != std::sregex_iterator(); ++it) {
        ++bins;
        charted["accepted"] += std::stoi((*it)[1]);
        charted["refused"] += std::stoi((*it)[2]);
        charted["warned"] += std::stoi((*it)[3]);
    }
    // The maps are equal only if each outcome adds up exactly, so a record missing from the chart
    // or drawn in two bins fails here.
    EXPECT_EQ(charted, want);
    EXPECT_EQ(bins, 72);  // a bin an hour
    EXPECT_TRUE(Has(dom.out, "data-bin-hours=\"1\"")) << dom.out.substr(0, 3000);

    const std::string png = dir + "/report.png";
    const ToolResult shot = RunBuiltTool(Chromium(dir, "--window-size=1100,900 --screenshot=" + png, page), "");
    ASSERT_EQ(shot.status, 0) << shot.out;
    const std::string image = sandbox::ReadFile(png);
    // Checked with ASSERT because substr(1, 3) on an empty string would throw.
    ASSERT_GT(image.size(), 10000u) << shot.out;
    // A PNG file starts with the byte 89 and then these three letters, hence position 1.
    EXPECT_EQ(image.substr(1, 3), "PNG");
}

// The page is written only into a regular file at its own name: a link or
// a pipe planted at that name (say in /tmp) is refused, and what a link
// points to is left as it was.
TEST_F(ReportTool, HtmlPageIsNeverWrittenThroughALinkOrIntoAPipe) {
    const std::string records = File("a.jsonl", Lines(Day()));
    const std::string victim = File("qm.ini", "kept\n");
    const std::string link = dir + "/link.html";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    const std::string fifo = dir + "/fifo.html";
    // Nothing reads from this pipe, so a plain open for writing would wait forever; the tool has
    // to refuse it without getting stuck.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    for (const std::string &page : {link, fifo}) {
        const ToolResult r = Run("--html " + page + " " + records);
        EXPECT_EQ(r.status, 1) << page << "\n" << r.out;
        EXPECT_TRUE(Has(r.out, page + ": cannot write: ")) << page << "\n" << r.out;
    }
    // The status alone would not show whether the target of the link was emptied before the
    // refusal.
    EXPECT_EQ(sandbox::ReadFile(victim), "kept\n");
    // A regular file there is replaced whole.
    const std::string page = File("page.html", std::string(100000, 'x'));
    EXPECT_EQ(Run("--html " + page + " " + records).status, 0);
    const std::string written = sandbox::ReadFile(page);
    // rfind from position 0 can match only at the start, so this asks whether the page begins with
    // the doctype.
    EXPECT_EQ(written.rfind("<!DOCTYPE html>", 0), 0u);
    // Looks for a run of 51 x, which would be a remainder of the old file.
    EXPECT_EQ(written.find('x' + std::string(50, 'x')), std::string::npos);
}

}  // namespace
