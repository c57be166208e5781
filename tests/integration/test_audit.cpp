// Audit records through the built module: what a life of a channel
// instance writes beside the log, whatever the connection brings, and how
// the records' file follows the log's rules (its cycle, its lock, its
// fallback, what may stand at its name).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent.h"
#include "module_fixture.h"
#include "sandbox.h"
#include "strict_json.h"
#include "tool_run.h"

using namespace tsrn_sim;
namespace fs = std::filesystem;

namespace {

// A number such as 001 marks a file of the log's cycle. The name without a number takes the
// records that cannot go beside the log, and it is also the regular name once LogCycle=N is set,
// so finding it does not by itself prove a fallback.
const std::string kLog = "/var/mqm/exits/Tessaryn001.log";
const std::string kRecords = "/var/mqm/exits/Tessaryn001.jsonl";
const std::string kFallbackRecords = "/var/mqm/exits/Tessaryn.jsonl";

// The lines of a file, without their newlines; a last line without one is
// kept as "<cut> ..." so a torn record shows.
std::vector<std::string> Lines(const std::string &path) {
    std::vector<std::string> out;
    std::string content = sandbox::ReadFile(path), line;
    for (char c : content) {
        if (c == '\n') {
            // An empty line is pushed too, so a stray blank line between two records reaches
            // ValidRecord and fails there instead of vanishing.
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) out.push_back("<cut> " + line);
    return out;
}

// Today's date as a log name of LogFormat=D has it.
std::string Today() {
    char date[16];
    const time_t now = time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    return date;
}

// The record from its "qmgr" on: what the call decided, without the time,
// host, process and thread, which each run gives anew.
std::string Decided(const std::string &record) {
    // Cutting after the comma and putting the brace back leaves an object again:
    // {"time":"...","pid":7,"qmgr":"QM1",...} becomes {"qmgr":"QM1",...}. A record without the
    // field comes back whole behind a mark, so the comparison fails and shows it.
    const size_t at = record.find(",\"qmgr\":");
    return at == std::string::npos ? "<no qmgr> " + record : "{" + record.substr(at + 1);
}

// Whether line is one valid JSON object; why not in *why.
bool ValidRecord(const std::string &line, std::string *why) {
    strict_json::Checker c(line);
    if (!c.Valid(why)) return false;
    // An array or a bare string is valid JSON as well, so the first character is tested on its
    // own. The comma expression sets *why and then yields false.
    if (line.empty() || line[0] != '{') return (*why = "not an object: " + line), false;
    return true;
}

// Each test writes its Tessaryn.ini, sets the connection's values in ch, runs lives through the
// built module and compares the record files they leave. Tests that loop over cases call SetUp
// themselves at the top of each pass, so it has to work when it runs several times within one
// test.
class AuditTest : public ModuleTest {
protected:
    void SetUp() override {
        ClearVarMqm();
        WriteQM1();
        StartChannel("APP1.SVRCONN", "app1");
    }
    // One whole life: INIT, INIT_SEC, SEC_PARMS, TERM (an agent goes
    // straight to TERM after a refusal).
    void Life() {
        std::unique_ptr<Instance> in = NewInstance();
        for (MQLONG r : DefaultSequence()) {
            // The loop stops at a refusal without calling MQXR_TERM itself. That call comes when
            // the instance goes at the end of this function, which is why a refused life still
            // ends in a "closed" record.
            if (in->Call(r).response != MQXCC_OK) break;
        }
    }
    // The records of kRecords, each checked to be one valid JSON object,
    // reduced to what was decided.
    static std::vector<std::string> Decisions(const std::string &path = kRecords) {
        std::vector<std::string> out;
        for (const std::string &l : Lines(path)) {
            std::string why;
            // A bad line is reported but still returned, so a caller's count of records covers it.
            // The "<cut>" mark that Lines puts before a torn last line makes that line fail here.
            EXPECT_TRUE(ValidRecord(l, &why)) << why;
            out.push_back(Decided(l));
        }
        return out;
    }
};

TEST_F(AuditTest, OffUnlessTheFileSaysSo) {
    // Four ways to be off: no setting at all, N, a later N overruling an earlier Y, and a Y that
    // stands in the section of QM2 while the channel belongs to QM1.
    for (const char *ini : {"# nothing of records\n", "AuditRecords=N;\n", "AuditRecords=Y;\nAuditRecords=N;\n",
                            "QMGR=QM2;\nAuditRecords=Y;\n"}) {
        SetUp();
        Ini(ini);
        Life();
        EXPECT_FALSE(fs::exists(kRecords)) << ini;
        EXPECT_FALSE(fs::exists(kFallbackRecords)) << ini;
        // Shows that the life really ran and was accepted. Without it, a module that did nothing
        // would pass the two checks above.
        EXPECT_NE(sandbox::ReadFile(kLog).find("Connection accepted"), std::string::npos) << ini;
    }
}

TEST_F(AuditTest, ALimitedLifeWritesEveryDecisionAndItsClose) {
    Ini("AuditRecords=Y;\nMAXCHL=APP1.SVRCONN;5;\nCON=10.1.*;APP*;MCA=APPMCA;\nUseridUpperLowerCase=*;\n");
    ch.mcaUser = "defmca";
    ch.partner = "PARTNER1";
    ch.hasClient = true;
    ch.clientUser = "client1";
    ch.clientPassword = "s3cret-pw";
    Life();
    const std::string conn =
        R"("qmgr":"QM1","channel":"APP1.SVRCONN","channel_type":"MQCHT_SVRCONN","reason":"REASON",)"
        R"("scydata":"*","conname":"10.1.2.3","remote_user":"app1","partner":"PARTNER1","fap":12,)"
        R"("ssl_peer":"","ssl_issuer":"","definition_mca_user":"defmca","client_user":"client1",)";
    // Puts one call's reason into the connection fields that the four records share. The search is
    // case-sensitive, so it passes over the key "reason" and finds the six letters of the
    // placeholder.
    auto with = [&](const std::string &reason, const std::string &rest) {
        std::string c = conn;
        c.replace(c.find("REASON"), 6, reason);
        return "{" + c + rest;
    };
    // The whole list is compared, so an extra record, another order or one new field fails the
    // test. The count includes the instance itself: 1 of 5 is active at MQXR_INIT, and 0 once it
    // has closed. The filter and the rules appear only where a rule was applied, not at
    // MQXR_SEC_PARMS or MQXR_TERM.
    const std::vector<std::string> expected = {
        with("MQXR_INIT", R"("outcome":"accepted","filter":"CheckRunningChannels",)"
                          R"("rule":{"file":"/var/mqm/exits/Tessaryn.ini","line":2,"text":"MAXCHL=APP1.SVRCONN;5;"},)"
                          R"("active":1,"limit":5})"),
        with("MQXR_INIT_SEC",
             R"("outcome":"accepted","rule":{"file":"/var/mqm/exits/Tessaryn.ini","line":3,)"
             R"("text":"CON=10.1.*;APP*;MCA=APPMCA;"},"mca_user":{"short":"APPMCA","long":"APPMCA"},"limit":5})"),
        with("MQXR_SEC_PARMS", R"("outcome":"accepted","mca_user":{"short":"NoBody","long":"APPMCA"},"limit":5})"),
        with("MQXR_TERM", R"("outcome":"closed","active":0,"limit":5})"),
    };
    EXPECT_EQ(Decisions(), expected);
    // Looks through the raw file, not the output of Decisions, so that the front part which
    // Decided drops is searched for the password too.
    EXPECT_EQ(sandbox::ReadFile(kRecords).find("s3cret"), std::string::npos);
    // The first fields: RFC 3339 local time with milliseconds and offset,
    // this host, process and thread.
    const std::vector<std::string> lines = Lines(kRecords);
    ASSERT_FALSE(lines.empty());
    const std::string &first = lines[0];
    // Guards the fixed positions used below. The opening {"time":" takes 9 characters and a time
    // such as 2024-01-02T03:04:05.678+01:00 takes 29, so its closing quote stands at index 38.
    ASSERT_GT(first.size(), 40u);
    EXPECT_EQ(first.substr(0, 9), R"({"time":")");
    const std::string time = first.substr(9, 29);
    EXPECT_TRUE(time[4] == '-' && time[7] == '-' && time[10] == 'T' && time[13] == ':' && time[16] == ':' &&
                time[19] == '.' && (time[23] == '+' || time[23] == '-') && time[26] == ':' && first[38] == '"')
        << time;
    // The zero fill and the size reduced by one keep the name terminated even if the system cuts
    // it. The module is loaded into this test's process, so the pid must be our own, and the comma
    // after it keeps 12 from matching 123.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_NE(first.find(std::string(R"("host":")") + host + R"(","pid":)" + std::to_string(getpid()) + ","),
              std::string::npos)
        << first;
}

TEST_F(AuditTest, RefusalsAndQuietChannelsAreRecorded) {
    struct Case {
        const char *what;
        const char *ini;
        const char *scydata;
        // A channel without a limit writes nothing for an accepted MQXR_INIT, so an accepted life
        // here gives three records. With a limit that call decides something, and its refusal is
        // the first record.
        std::vector<std::string> outcomes;  // "reason outcome" of each record
    } cases[] = {
        {"refused by the user list", "AuditRecords=Y;\nUserids=OTHER;\n", "*",
         {"MQXR_INIT_SEC refused", "MQXR_TERM closed"}},
        {"refused by the limit", "AuditRecords=Y;\nMAXCHL=APP1.SVRCONN;0;\n", "*",
         {"MQXR_INIT refused", "MQXR_TERM closed"}},
        {"quiet: the records are written all the same", "AuditRecords=Y;\n", "*;-q",
         {"MQXR_INIT_SEC accepted", "MQXR_SEC_PARMS accepted", "MQXR_TERM closed"}},
        {"quiet and refused", "AuditRecords=Y;\nUserids=OTHER;\n", "*;-q",
         {"MQXR_INIT_SEC refused", "MQXR_TERM closed"}},
    };
    for (const Case &c : cases) {
        SetUp();
        Ini(c.ini);
        ch.scydata = c.scydata;
        Life();
        std::vector<std::string> got;
        for (const std::string &d : Decisions()) {
            // Reads a string field up to the next quote, which is enough because reasons and
            // outcomes hold no escaped characters. A field that is not there gives "?", which
            // matches no expected outcome.
            auto value = [&](const char *name) {
                const std::string key = std::string("\"") + name + "\":\"";
                const size_t at = d.find(key);
                return at == std::string::npos ? std::string("?")
                                               : d.substr(at + key.size(), d.find('"', at + key.size()) - at - key.size());
            };
            got.push_back(value("reason") + " " + value("outcome"));
        }
        EXPECT_EQ(got, c.outcomes) << c.what;
        if (std::string(c.scydata).find("-q") != std::string::npos) {
            EXPECT_EQ(sandbox::ReadFile(kLog).find("Connection accepted"), std::string::npos) << c.what;
        }
    }
}

TEST_F(AuditTest, HostileBytesOfTheConnectionStayValidJson) {
    Ini("AuditRecords=Y;\n");
    ch.remoteUser = std::string("a\xff\"\\\n\x01", 6);
    // The pair c3 a9 is valid UTF-8 and stays as it is; c0 can never occur in UTF-8 and is
    // replaced. One value thus shows that only the bad byte is lost.
    ch.partner = "P\xc3\xa9\xc0";
    ch.hasSslPeer = true;
    ch.sslPeer = "CN=" + std::string(3000, '\x85') + "x";  // longer than a record carries
    ch.hasSslIssuer = true;
    // The literal is split because a hex escape takes every hex digit that follows, so "\xa8ca"
    // would be read as one escape. The three bytes are U+2028, a line separator that JSON allows
    // unescaped within a string.
    ch.sslIssuer = "CN=\xe2\x80\xa8" "ca";
    ch.hasClient = true;
    // An embedded NUL ends the value: the record must carry "c" and nothing of what stands behind
    // it.
    ch.clientUser = std::string("c\0d", 3);
    ch.clientPassword = "pw";
    {
        // Only two calls are made here; the second of the two expected records is the close,
        // written when the instance goes at the end of this block. It must be gone before the file
        // is read.
        std::unique_ptr<Instance> in = NewInstance();
        in->Call(MQXR_INIT);
        in->Call(MQXR_INIT_SEC);
    }
    const std::vector<std::string> d = Decisions();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_NE(d[0].find(R"("remote_user":"a\ufffd\"\\\n\u0001","remote_user_hex":"61ff225c0a01")"), std::string::npos)
        << d[0];
    EXPECT_NE(d[0].find("\"partner\":\"P\xc3\xa9\\ufffd\",\"partner_hex\":\"50c3a9c0\""), std::string::npos) << d[0];
    EXPECT_NE(d[0].find("\"ssl_issuer\":\"CN=\xe2\x80\xa8" "ca\""), std::string::npos) << d[0];
    // Cut at 1024 bytes: the "CN=" and 1021 bytes of 0x85.
    std::string peerHex = "434e3d";
    for (int i = 0; i < 1021; ++i) peerHex += "85";
    // The quote right after the last 85 proves the cut: one byte more, or the final x of the
    // value, would stand in its place.
    EXPECT_NE(d[0].find("\"ssl_peer_hex\":\"" + peerHex + "\""), std::string::npos);
    EXPECT_NE(d[0].find(R"("client_user":"c",)"), std::string::npos) << d[0];
    // Bounds the whole line even when nearly every byte grows: each of the 1021 bad bytes costs
    // two hex digits besides its replacement in the text form.
    for (const std::string &l : Lines(kRecords)) EXPECT_LT(l.size(), 64u * 1024u);
}

TEST_F(AuditTest, RecordsGoBesideEveryFormOfLogName) {
    struct Case {
        const char *what;
        const char *ini;
        std::string log, records;
        bool notice;  // the first record that went beside the fallback file says so
    } cases[] = {
        {"the queue manager's and the channel's names", "AuditRecords=Y;\nLogFormat=MC;\n",
         "/var/mqm/exits/Tessaryn_QM1_APP1.SVRCONN001.log", "/var/mqm/exits/Tessaryn_QM1_APP1.SVRCONN001.jsonl", false},
        {"the date", "AuditRecords=Y;\nLogFormat=D;\n", "/var/mqm/exits/Tessaryn_" + Today() + "001.log",
         "/var/mqm/exits/Tessaryn_" + Today() + "001.jsonl", false},
        {"another folder, name and extension", "AuditRecords=Y;\nLogPath=/var/mqm/logs;\nLogFileName=Exit;\nLogExt=txt;\n",
         "/var/mqm/logs/Exit001.txt", "/var/mqm/logs/Exit001.jsonl", false},
        {"not cycled", "AuditRecords=Y;\nLogCycle=N;\n", "/var/mqm/exits/Tessaryn.log", "/var/mqm/exits/Tessaryn.jsonl", false},
        {"a log folder that is missing: beside the fallback file", "AuditRecords=Y;\nLogPath=/var/mqm/missing;\n",
         "/var/mqm/exits/Tessaryn.log", kFallbackRecords, true},
        {"a log named .jsonl itself: beside the fallback file", "AuditRecords=Y;\nLogExt=jsonl;\n",
         "/var/mqm/exits/Tessaryn001.jsonl", kFallbackRecords, false},
    };
    for (const Case &c : cases) {
        SetUp();
        Ini(c.ini);
        // Made again on each pass, after SetUp, for the case that logs there. The folder
        // /var/mqm/missing is deliberately never made, so that case has to fall back.
        fs::create_directories("/var/mqm/logs");
        Life();
        EXPECT_NE(sandbox::ReadFile(c.log).find("Connection accepted"), std::string::npos) << c.what;
        const std::vector<std::string> d = Decisions(c.records);
        EXPECT_EQ(d.size(), 3u) << c.what;
        // Only the missing folder counts as a failed write. With LogExt=jsonl the log itself holds
        // the records' name, so they go beside the fallback file by rule and no notice is
        // expected.
        if (c.notice) {
            EXPECT_NE(sandbox::ReadFile(c.log).find("could not write an audit record"), std::string::npos) << c.what;
        }
    }
}

TEST_F(AuditTest, ALinkOrPipeAtTheRecordsNameTakesNoRecord) {
    size_t notices = 0;
    // Three things that are not a plain file of one name. A hard link looks like any regular file
    // when opened, and only its link count gives it away, hence a case of its own beside the
    // symbolic link.
    for (const char *kind : {"link", "pipe", "other name"}) {
        SetUp();
        Ini("AuditRecords=Y;\n");
        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/victim", "victim\n"));
        const std::string k = kind;
        if (k == "link") fs::create_symlink("/var/mqm/victim", kRecords);
        if (k == "pipe") {
            ASSERT_EQ(mkfifo(kRecords.c_str(), 0600), 0);
        }
        if (k == "other name") fs::create_hard_link("/var/mqm/victim", kRecords);
        Life();  // a pipe opened for writing would hang here
        EXPECT_EQ(sandbox::ReadFile("/var/mqm/victim"), "victim\n") << kind;
        EXPECT_EQ(Decisions(kFallbackRecords).size(), 3u) << kind;
        const std::string log = sandbox::ReadFile(kLog);
        EXPECT_NE(log.find("Connection accepted"), std::string::npos) << kind;
        EXPECT_NE(log.find("Channel closed"), std::string::npos) << kind;
        // Moving one past each hit lets the next search go on behind it. The count runs over all
        // three kinds: nine records are diverted in all, yet one notice is expected, so the
        // once-a-minute rule has to outlast SetUp.
        for (size_t at = 0; (at = log.find("could not write an audit record", at)) != std::string::npos; ++at)
            ++notices;
    }
    // Said at most once a minute, not at every record.
    EXPECT_EQ(notices, 1u);
}

// A full disk: a record that does not go into its file whole goes beside
// the fallback file, and leaves nothing of itself behind, so that the
// file's next record, once there is room again, is a line of its own.
TEST_F(AuditTest, AFullDiskLeavesNoPartOfARecord) {
    const std::string dir = "/var/mqm/full", records = dir + "/Tessaryn001.jsonl";
    fs::create_directories(dir);
    // 16k is four pages of 4096 bytes: one for the record file and the others for the filler.
    // Mounting needs the privileges that the sandbox runs with.
    ASSERT_EQ(mount("tsrn-small", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k"), 0);
    Ini("AuditRecords=Y;\nLogPath=/var/mqm/full;\n");
    // A record already there; its page has room for the next one's first
    // bytes only.
    const std::string before = "{\"pad\":\"" + std::string(4096 - 10 - 11, 'x') + "\"}\n";
    ASSERT_TRUE(sandbox::WriteFile(records, before));
    {
        const int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string page(4096, 'f');
        // Writes whole pages until one is refused or cut short, after which no free page is left
        // on the mount.
        while (write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size())) {
        }
        close(fd);
    }
    Life();
    EXPECT_EQ(fs::file_size(records), before.size()) << "a record cut short stays in the file";
    EXPECT_EQ(Decisions(kFallbackRecords).size(), 3u);
    fs::remove(dir + "/filler");
    Life();
    // The padded line and three new records make four. A leftover of up to 10 bytes would have
    // joined the first new record into one line that is not valid JSON.
    EXPECT_EQ(Decisions(records).size(), 4u);
    // The lazy unmount succeeds even if a file on the mount is still open.
    umount2(dir.c_str(), MNT_DETACH);
}

TEST_F(AuditTest, RecordsCycleWithTheLogWholeAndOnceFromManyThreads) {
    // The small size forces several changes of file during the run, and the count of 99 leaves
    // enough names that none has to be used again, which would lose records that the checks below
    // look for.
    Ini("AuditRecords=Y;\nLogSize=102400;\nLogCount=99;\n");
    constexpr int kThreads = 8, kLives = 60;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ChannelOptions o = ch;
            for (int i = 0; i < kLives; ++i) {
                o.conname = "10.9." + std::to_string(t) + "." + std::to_string(i);
                Instance in(*module_, o);
                for (MQLONG r : DefaultSequence()) in.Call(r);
            }
        });
    }
    for (std::thread &t : threads) t.join();
    // Every record of every life in exactly one file, each file whole.
    std::map<std::string, int> seen;
    int files = 0;
    for (int n = 1; n <= 99; ++n) {
        char name[64];
        std::snprintf(name, sizeof name, "/var/mqm/exits/Tessaryn%03d.jsonl", n);
        if (!fs::exists(name)) continue;
        ++files;
        char log[64];
        std::snprintf(log, sizeof log, "/var/mqm/exits/Tessaryn%03d.log", n);
        EXPECT_TRUE(fs::exists(log)) << name << " has no log beside it";
        for (const std::string &d : Decisions(name)) {
            const size_t c = d.find("\"conname\":\""), r = d.find("\"reason\":\"");
            ++seen[d.substr(c, d.find(',', c) - c) + d.substr(r, d.find(',', r) - r)];
        }
    }
    // Fewer files would mean that the cycle hardly turned and the test proved little. The key
    // count, 8 x 60 x 3 = 1440, shows that no record was lost; the loop after it shows that none
    // was written twice.
    EXPECT_GE(files, 3);
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLives * 3));
    for (const auto &s : seen) EXPECT_EQ(s.second, 1) << s.first;
}

TEST_F(AuditTest, TheReportReadsWhatTheModuleWrote) {
    Ini("AuditRecords=Y;\nBlockUsers=MALLORY;\n");
    Life();
    ch.remoteUser = "MALLORY";
    Life();
    const ToolResult r = RunBuiltTool(BuiltTool("tsrn-report"), "--json " + kRecords);
    EXPECT_EQ(r.status, 0) << r.out;
    std::string why;
    strict_json::Checker c(r.out);
    EXPECT_TRUE(c.Valid(&why)) << why;
    // An accepted life leaves two records with the outcome "accepted", at MQXR_INIT_SEC and at
    // MQXR_SEC_PARMS. The report must still count one, so it has to count connections, not
    // records.
    EXPECT_NE(r.out.find(R"("accepted":1)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"("refused":1)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("MALLORY"), std::string::npos) << r.out;
}

}  // namespace
