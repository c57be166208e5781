// tsrn-sim --replay as an administrator runs it: recorded decisions played
// again through the module against a new configuration, each change told,
// what cannot be replayed counted apart, and the host's /var/mqm left alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "sandbox.h"
#include "sim_run.h"
#include "strict_json.h"

namespace fs = std::filesystem;

namespace {

// A replay that hangs ends its test within a minute.
SimRun Sim(const std::vector<std::string> &args, bool stdoutOnly = false) { return RunSim(args, stdoutOnly, 60); }

// A recorded decision: the fields of a record as the exit writes them, each
// value JSON already; overrides replace a field, or with "" leave it out.
std::string Record(const std::vector<std::pair<std::string, std::string>> &overrides = {}) {
    std::vector<std::pair<std::string, std::string>> fields = {
        {"time", "\"2026-12-14T09:00:00.000+01:00\""},
        {"host", "\"mq1\""},
        {"pid", "10"},
        {"tid", "11"},
        {"qmgr", "\"QM1\""},
        {"channel", "\"APP1.SVRCONN\""},
        {"channel_type", "\"MQCHT_SVRCONN\""},
        {"reason", "\"MQXR_INIT_SEC\""},
        {"scydata", "\"*\""},
        {"conname", "\"10.1.2.3\""},
        {"remote_user", "\"bob\""},
        {"partner", "\"\""},
        {"fap", "12"},
        {"ssl_peer", "\"\""},
        {"ssl_issuer", "\"\""},
        {"definition_mca_user", "\"\""},
        {"outcome", "\"accepted\""},
        {"filter", "\"CheckCONList\""},
        {"rule", "{\"file\":\"/var/mqm/exits/Tessaryn.ini\",\"line\":2,\"text\":\"CON=10.1.*;*;MCA=APPUSR;\"}"},
        {"mca_user", "{\"short\":\"APPUSR\",\"long\":\"APPUSR\"}"},
    };
    for (const auto &o : overrides) {
        bool found = false;
        for (auto &f : fields)
            if (f.first == o.first) {
                f.second = o.second;
                found = true;
            }
        if (!found) fields.push_back(o);
    }
    std::string out = "{";
    for (const auto &f : fields) {
        if (f.second.empty()) continue;
        out += (out.size() > 1 ? "," : "") + ("\"" + f.first + "\":") + f.second;
    }
    return out + "}\n";
}

// The new file: mallory is blocked now, everyone else of the subnet runs
// as APPUSR.
const char kNewRules[] = "# the new rules\nCON=10.1.*;mallory;BLOCK;\nCON=10.1.*;*;MCA=APPUSR;\n";

class ReplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        fs::remove_all(cfg, ec);
        ASSERT_TRUE(sandbox::WriteFile(cfg + "/mqs.ini", kMqsIni));
        ASSERT_TRUE(sandbox::WriteFile(cfg + "/qmgrs/QM1/qm.ini", kQmIni));
        ASSERT_TRUE(sandbox::WriteFile(ini, kNewRules));
        for (const auto &e : fs::directory_iterator("/var/mqm")) fs::remove_all(e.path(), ec);
        ASSERT_TRUE(sandbox::WriteFile(kProductionLog, kProductionLine));
    }
    // Whatever the replay played, the host's log is as it was.
    void TearDown() override { EXPECT_EQ(sandbox::ReadFile(kProductionLog), kProductionLine); }

    std::string Records(const std::string &name, const std::string &content) {
        const std::string path = "/tmp/" + name;
        EXPECT_TRUE(sandbox::WriteFile(path, content));
        return path;
    }

    const std::string cfg = "/tmp/tsrn-replay-cfg";
    const std::string ini = cfg + "/exits/Tessaryn.ini";
    static constexpr const char *kProductionLog = "/var/mqm/exits/Tessaryn001.log";
    static constexpr const char *kProductionLine = "2026-01-01|00:00:00|    1|production line\n";
};

// Each decision that the new file decides otherwise is told with its
// connection, the outcome and MCA user before and after, and what decides
// now; the rest is counted. A recorded "warned" is a refusal.
TEST_F(ReplayTest, TellsEachChangedDecisionAndCountsTheUnchanged) {
    const std::string file = Records(
        "week.jsonl",
        Record() +                                                          // unchanged
            Record({{"remote_user", "\"mallory\""}, {"time", "\"2026-12-14T09:00:01.000+01:00\""}}) +  // now refused
            Record({{"remote_user", "\"carol\""}, {"mca_user", "{\"short\":\"OLDUSR\",\"long\":\"OLDUSR\"}"}}) +
            Record({{"remote_user", "\"mallory\""}, {"outcome", "\"warned\""}, {"mca_user", ""}}) +  // unchanged
            Record({{"remote_user", "\"eve\""}, {"outcome", "\"refused\""}, {"filter", "\"CheckBlockedUserId\""},
                    {"rule", ""}, {"mca_user", ""}}) +  // now accepted
            "\n");
    SimRun r = Sim({"--replay", file, "--config", cfg});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r, "\n2 unchanged, 3 changed\n")) << r.out;
    EXPECT_TRUE(Has(r, "changed  " + file + ":2  2026-12-14T09:00:01.000+01:00  QM1 APP1.SVRCONN\n"
                       "  connection  conname 10.1.2.3 user mallory\n"
                       "  outcome     accepted -> refused\n"
                       "  mca user    APPUSR -> -\n"
                       "  now         refused by CheckCONList (CON= rules)\n"
                       "  rule        " + ini + ":2 CON=10.1.*;mallory;BLOCK;\n"))
        << r.out;
    EXPECT_TRUE(Has(r, "  connection  conname 10.1.2.3 user carol\n"
                       "  outcome     accepted -> accepted\n"
                       "  mca user    OLDUSR -> APPUSR\n"
                       "  now         accepted\n"
                       "  rule        " + ini + ":3 CON=10.1.*;*;MCA=APPUSR;\n"))
        << r.out;
    EXPECT_TRUE(Has(r, "  outcome     refused -> accepted\n")) << r.out;
    EXPECT_FALSE(Has(r, ":1  ")) << "the unchanged decision is not told\n" << r.out;
    EXPECT_FALSE(Has(r, ":4  ")) << "warned was a refusal, and is one now\n" << r.out;

    // Against a file that decides as before nothing changed: status 0.
    ASSERT_TRUE(sandbox::WriteFile(ini, "CON=10.1.*;*;MCA=APPUSR;\n"));
    SimRun same = Sim({"--replay", Records("same.jsonl", Record() + Record({{"remote_user", "\"dave\""}})),
                       "--config", cfg});
    EXPECT_EQ(same.status, 0) << same.out;
    EXPECT_TRUE(Has(same, "\n2 unchanged, 0 changed\n")) << same.out;
}

// A long replay: the log of its lives is dropped from time to time, so it
// never cycles under the replay, and no life's lines are lost or taken for
// another's.
TEST_F(ReplayTest, ALongReplayTellsEveryChangeWithItsFilter) {
    std::string content;
    for (int i = 0; i < 400; ++i) content += Record({{"remote_user", i % 2 ? "\"mallory\"" : "\"bob\""}});
    SimRun r = Sim({"--replay", Records("long-week.jsonl", content), "--config", cfg});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r, "\n200 unchanged, 200 changed\n")) << r.out.substr(r.out.size() - 300);
    size_t told = 0;
    for (size_t at = 0; (at = r.out.find("  now         refused by CheckCONList (CON= rules)\n"
                                         "  rule        " + ini + ":2 CON=10.1.*;mallory;BLOCK;\n"
                                         "  line        Connection refused, CON was requested blocked\n",
                                         at)) != std::string::npos;
         ++at)
        ++told;
    EXPECT_EQ(told, 200u);
}

// The long MCA user counts where the life hands one: with the client's
// security parameters, a rule's long user id reaches MQXR_SEC_PARMS.
TEST_F(ReplayTest, LongMcaUserCountsWhereTheLifeHandsOne) {
    ASSERT_TRUE(sandbox::WriteFile(ini, "CON=10.1.*;*;MCA=APPLICATIONUSER1;\n"));
    const std::string client = "\"app\"";
    const std::string file = Records(
        "long.jsonl",
        Record({{"client_user", client}, {"mca_user", "{\"short\":\"APPLICATIONU\",\"long\":\"APPLICATIONUSER1\"}"}}) +
            Record({{"client_user", client}, {"mca_user", "{\"short\":\"APPLICATIONU\",\"long\":\"APPLICATIONUSER2\"}"}}));
    SimRun r = Sim({"--replay", file, "--config", cfg});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r, "\n1 unchanged, 1 changed\n")) << r.out;
    EXPECT_TRUE(Has(r, "  mca user    APPLICATIONU (long APPLICATIONUSER2) -> APPLICATIONU (long APPLICATIONUSER1)\n"))
        << r.out;
}

// What a replay cannot play is counted apart by cause, never guessed; a
// replay that could play none of the decisions it was given says so with
// status 2.
TEST_F(ReplayTest, RecordsItCannotReplayAreCountedApartByCause) {
    std::string content = Record();
    const struct {
        std::vector<std::pair<std::string, std::string>> fields;
        const char *cause;
    } apart[] = {
        {{{"qmgr", "\"QM2\""}}, "of another queue manager than QM1"},
        {{{"conname", ""}}, "no conname"},
        {{{"channel", ""}}, "no channel"},
        {{{"channel_type", ""}}, "no channel_type"},
        {{{"scydata", ""}}, "no scydata"},
        {{{"fap", ""}}, "no fap"},
        {{{"channel_type", "\"MQCHT_NOSUCH\""}}, "a channel_type of no known kind"},
        {{{"channel", "\"A.CHANNEL.NAME.OF.21C\""}}, "a channel longer than the channel's records hold"},
        {{{"reason", "\"MQXR_INIT\""}, {"outcome", "\"refused\""}, {"active", "10"}, {"limit", "10"}},
         "a limit check at MQXR_INIT (its answer depends on the instances running then)"},
    };
    for (const auto &a : apart) content += Record(a.fields);
    // No decisions at all: an instance counted in, an MCA user handed, a close.
    content += Record({{"reason", "\"MQXR_INIT\""}, {"active", "1"}, {"limit", "10"}});
    content += Record({{"reason", "\"MQXR_SEC_PARMS\""}});
    content += Record({{"reason", "\"MQXR_TERM\""}, {"outcome", "\"closed\""}});
    content += "not a record\n{\"time\":\"2026-12-14T09:00:00Z\"}\n" + std::string(70000, 'x') + "\n";
    const std::string file = Records("apart.jsonl", content);
    SimRun r = Sim({"--replay", file, "--config", cfg});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r, "\n1 unchanged, 0 changed\n12 not replayed: ")) << r.out;
    for (const auto &a : apart) EXPECT_TRUE(Has(r, std::string(", 1 ") + a.cause) || Has(r, std::string(": 1 ") + a.cause))
                                    << a.cause << "\n" << r.out;
    EXPECT_TRUE(Has(r, "1 a malformed line (not a JSON object)")) << r.out;
    EXPECT_TRUE(Has(r, "1 a malformed line (no reason)")) << r.out;
    EXPECT_TRUE(Has(r, "1 a malformed line (a line over 64 KiB)")) << r.out;
    EXPECT_TRUE(Has(r, "  " + file + ":2: of another queue manager than QM1\n")) << r.out;
    EXPECT_TRUE(Has(r, "\n3 other records (no decision")) << r.out;

    // The records of another queue manager are replayed for it.
    ASSERT_TRUE(sandbox::WriteFile(cfg + "/mqs.ini", std::string(kMqsIni) +
                                                         "QueueManager:\n   Name=QM2\n   Prefix=/var/mqm\n   Directory=QM2\n"));
    ASSERT_TRUE(sandbox::WriteFile(cfg + "/qmgrs/QM2/qm.ini", kQmIni));
    SimRun qm2 = Sim({"--replay", Records("qm2.jsonl", Record({{"qmgr", "\"QM2\""}})), "--config", cfg, "--qmgr", "QM2"});
    EXPECT_EQ(qm2.status, 0) << qm2.out;
    EXPECT_TRUE(Has(qm2, "\n1 unchanged, 0 changed\n")) << qm2.out;
    // Nothing that could be replayed: no answer can be given.
    SimRun none = Sim({"--replay", Records("none.jsonl", Record({{"qmgr", "\"QM2\""}})), "--config", cfg});
    EXPECT_EQ(none.status, 2) << none.out;
    EXPECT_TRUE(Has(none, "no recorded decision could be replayed")) << none.out;
}

// Whatever bytes the records hold (control characters, escape sequences,
// bytes that are no UTF-8, given exactly by a _hex sibling), they reach the
// module as they were recorded, the text answer shows them escaped and the
// JSON answer stays valid and keeps them exactly.
TEST_F(ReplayTest, HostileBytesInFieldsAreReplayedAndShownSafely) {
    const std::string file = Records(
        "hostile.jsonl",
        Record({{"remote_user", "\"m\\ufffd\\u001b[2J\""}, {"remote_user_hex", "\"6dff1b5b324a\""},
                {"conname", "\"10.1.2.3\\u0000\\n\\\"x\""}, {"host", "\"h\\u0007\""},
                {"partner", "\"\\u00e9\\ud83d\\ude00\""}, {"ssl_peer", "\"CN=\\\\;;\\t\""},
                {"definition_mca_user", "\"\\ufffd\""}, {"definition_mca_user_hex", "\"fe\""},
                {"mca_user", "{\"short\":\"OLD\\u001b[1m\",\"long\":\"OLD\"}"}}) +
            Record({{"remote_user", "\"mallory\""}, {"scydata", "\"*\\u0001-d\""}, {"channel", "\"APP1\\u0000X\""}}));
    SimRun r = Sim({"--replay", file, "--config", cfg});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r, "\n0 unchanged, 2 changed\n")) << r.out;
    EXPECT_TRUE(Has(r, "  connection  conname 10.1.2.3\\x00\\x0a\"x user m\\xff\\x1b[2J\n")) << r.out;
    EXPECT_FALSE(Has(r, "\x1b")) << "no escape sequence reaches the terminal";
    EXPECT_FALSE(Has(r, std::string(1, '\0')));
    EXPECT_FALSE(Has(r, "\x07"));

    SimRun j = Sim({"--json", "--replay", file, "--config", cfg}, true);
    std::string why;
    EXPECT_TRUE(strict_json::Checker(j.out).Valid(&why)) << why << "\n" << j.out;
    EXPECT_EQ(j.status, r.status) << j.out;
    EXPECT_TRUE(Has(j, "\"remote_user_hex\":\"6dff1b5b324a\"")) << j.out;
}

// The JSON answer: one document with the head, each change with its
// connection, before and after, and the counts.
TEST_F(ReplayTest, JsonAnswerIsOneDocument) {
    const std::string file = Records("j.jsonl", Record() + Record({{"remote_user", "\"mallory\""}}) +
                                                    Record({{"qmgr", "\"QM2\""}}) + "oops\n");
    SimRun r = Sim({"--json", "--replay", file, "--config", cfg}, true);
    EXPECT_EQ(r.status, 1) << r.out;
    std::string why;
    EXPECT_TRUE(strict_json::Checker(r.out).Valid(&why)) << why << "\n" << r.out;
    for (const std::string &part :
         {std::string("{\"tool\":\"tsrn-sim\","), "\"qmgr\":\"QM1\",\"files\":[\"" + file + "\"],\"changes\":[{\"file\":\"" +
                                                      file + "\",\"line\":2,",
          std::string("\"remote_user\":\"mallory\""),
          std::string("\"before\":{\"outcome\":\"accepted\",\"mca_user\":{\"short\":\"APPUSR\",\"long\":\"APPUSR\"},"
                      "\"filter\":\"CheckCONList\",\"rule\":{\"file\":\"/var/mqm/exits/Tessaryn.ini\",\"line\":2,"),
          "\"after\":{\"outcome\":\"refused\",\"mca_user\":null,\"filter\":\"CheckCONList (CON= rules)\",\"line\":"
          "\"Connection refused, CON was requested blocked\",\"rule\":{\"file\":\"" + ini + "\",\"line\":2,\"text\":"
          "\"CON=10.1.*;mallory;BLOCK;\"}}}]",
          std::string("\"unchanged\":1,\"changed\":1,\"not_replayed\":{\"total\":2,\"by_cause\":{"),
          std::string("\"status\":1}")})
        EXPECT_TRUE(Has(r, part)) << part << "\n" << r.out;
}

// Files that cannot be read, options that mean nothing to a replay: status
// 2 before anything is played, and a FIFO never holds the run.
TEST_F(ReplayTest, UnreadableFilesAndUsageErrorsExitTwo) {
    const std::string good = Records("good.jsonl", Record());
    // Records of no decision (a close) are no evidence that nothing changes.
    const std::string closes = Records("closes.jsonl", Record({{"reason", "\"MQXR_TERM\""}, {"outcome", "\"closed\""}}));
    const std::string empty = Records("empty.jsonl", "");
    const std::string fifo = "/tmp/tsrn-replay.fifo";
    ::unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--replay", "/tmp/no-such.jsonl"}, "cannot read the records /tmp/no-such.jsonl"},
        {{"--replay", "/tmp"}, "are not a regular file"},
        {{"--replay", fifo}, "are not a regular file"},
        {{"--replay", good, "--replay", "/tmp/no-such.jsonl"}, "cannot read the records"},
        {{"--replay", good, "--channel", "X"}, "--channel has no meaning with --replay"},
        {{"--replay", good, "--cases", good}, "--cases has no meaning with --replay"},
        {{"--replay"}, "--replay needs a value"},
        {{"--replay", empty}, "the records hold no decision to replay"},
        {{"--replay", closes}, "the records hold no decision to replay"},
        {{good}, "unknown option " + good},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--config", cfg});
        SimRun r = Sim(args);
        EXPECT_EQ(r.status, 2) << c.says << "\n" << r.out;
        EXPECT_TRUE(Has(r, c.says)) << r.out;
        args.insert(args.begin(), "--json");
        SimRun j = Sim(args, true);
        std::string why;
        EXPECT_TRUE(strict_json::Checker(j.out).Valid(&why)) << why << "\n" << j.out;
        EXPECT_TRUE(Has(j, "\"status\":2}")) << j.out;
    }
    ::unlink(fifo.c_str());
    // Several files, read one after the other.
    SimRun two = Sim({"--replay", good, "--replay", Records("b.jsonl", Record({{"remote_user", "\"mallory\""}})),
                      "--config", cfg});
    EXPECT_EQ(two.status, 1) << two.out;
    EXPECT_TRUE(Has(two, "replay   2 files of records")) << two.out;
    EXPECT_TRUE(Has(two, "\n1 unchanged, 1 changed\n")) << two.out;
    // The files a shell pattern gives after one --replay, in their order.
    SimRun glob = Sim({"--config", cfg, "--replay", good, Records("c.jsonl", Record({{"remote_user", "\"mallory\""}}))});
    EXPECT_EQ(glob.status, 1) << glob.out;
    EXPECT_TRUE(Has(glob, "replay   2 files of records")) << glob.out;
    EXPECT_TRUE(Has(glob, "changed  /tmp/c.jsonl:1 ")) << glob.out;
}

}  // namespace
