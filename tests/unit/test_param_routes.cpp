// The one-pass route of the parameter language against its plain route:
// for random parameter files, both reach the same work storage, byte for
// byte, the same results line by line, and the same log lines, in the log
// files and in the system log.
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "agent.h"
#include "config/lines.h"
#include "config/reuse.h"
#include "param_storage.h"
#include "sandbox.h"
#include "ws_fixture.h"

namespace {

constexpr const char *kDir = "/tmp/tsrn-routes";

// Every keyword of the language (as the exit lists them), the other
// platform's, and near misses.
std::vector<std::string> Keywords() {
    std::vector<std::string> k;
    for (size_t i = 0; const char *kw = ParamKeyword(i, nullptr); ++i) k.push_back(kw);
    for (const char *other : {"WinLog=ONLY", "SysLog=BOTH", "RespectMCA=N", "TMPPATH=Y", "Userid=", "=", "==", "CON",
                              "QMGR", "X=", "LOGCYCLE", "ASC="})
        k.push_back(other);
    return k;
}

class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    int Below(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
    bool Chance(int percent) { return Below(100) < percent; }

    std::string Pick(const std::vector<std::string> &from) { return from[static_cast<size_t>(Below(static_cast<int>(from.size())))]; }

    // A value: names, patterns, numbers, user lists, rules, or odd bytes.
    std::string Value() {
        switch (Below(12)) {
            case 0: return "";
            case 1: return std::to_string(Below(300000) - 1000);
            case 2: return Pick({"Y", "N", "Yes", "No", "y", "ONLY", "*"});
            case 3: return Pick({"QM1", "QM*", "OTHER", "QM1,QM2", "*", "Q?1", "APP1.SVRCONN", "APP*", "X.*"});
            case 4: {
                std::string users;
                int n = 1 + Below(12);
                for (int i = 0; i < n; ++i) {
                    if (i) users += Chance(90) ? "," : ";";
                    users += Pick({"alice", "Bob", "CAROL", "d\xe9j\xe0", "u1", "mqm", "*", "x?"});
                    if (Chance(5)) users += std::string(static_cast<size_t>(Below(40)), 'z');
                }
                return users;
            }
            case 5: return "10." + std::to_string(Below(4)) + ".*,host-" + std::to_string(Below(9));
            case 6: return "CN=client" + std::to_string(Below(99)) + "*;MCA=CN";
            case 7: return "10.1.*;USER=app*;MCA=app" + std::to_string(Below(9));
            case 8: return std::string(static_cast<size_t>(Below(120)), static_cast<char>('a' + Below(26)));
            case 9: return Pick({"LogPath=", "CHANNEL=", "=", ";;", "Userids=bob", "TERM=N", "QMGR=*"});
            case 10: return std::string(kDir) + "/" + Pick({"a", "b", "c"}) + "/";
            default: {
                std::string odd;
                int n = Below(8);
                for (int i = 0; i < n; ++i) odd += static_cast<char>(1 + Below(255));
                return odd;
            }
        }
    }

    // One line: a keyword (sometimes after a prefix, a blank or another
    // keyword), values, mostly a ';' at the end, sometimes a comment.
    std::string Line() {
        std::string l;
        if (Chance(5)) l += " ";
        if (Chance(8)) l += Pick({"No", "x", "LOG", "Block", "QMGR_SHORT_"});
        int words = 1 + (Chance(20) ? Below(3) : 0);
        for (int w = 0; w < words; ++w) {
            l += Pick(keywords_);
            int values = Below(3);
            for (int v = 0; v < values; ++v) {
                l += Value();
                if (Chance(85)) l += ";";
            }
        }
        if (Chance(90) && (l.empty() || l.back() != ';')) l += ";";
        if (Chance(5)) l += " a comment=Y;";
        if (l.size() > static_cast<size_t>(kLineMax)) l.resize(static_cast<size_t>(kLineMax));
        return l;
    }

    // A file: sections for this and other queue managers and channels, and
    // runs of rules and user lists long enough to reach their limits.
    std::vector<std::string> File() {
        std::vector<std::string> f;
        int n = 1 + Below(60);
        for (int i = 0; i < n; ++i) {
            switch (Below(14)) {
                case 0: f.push_back("QMGR=" + Pick({"QM1;", "OTHER;", "QM*;", "*;", ";"})); break;
                case 1: f.push_back("CHANNEL=" + Pick({"APP1.*;", "OTHER.*;", "*;", "APP1.SVRCONN,X;"})); break;
                case 2:
                    for (int k = Below(90); k > 0; --k) f.push_back("CON=10." + std::to_string(k) + ".*;USER=u*;MCA=m;");
                    break;
                case 3:
                    for (int k = Below(300); k > 0; --k) f.push_back("SSL=CN=c" + std::to_string(k) + "*;MCA=CN;");
                    break;
                case 4:
                    for (int k = Below(60); k > 0; --k)
                        f.push_back(Pick({"Userids=", "BlockUsers="}) + Value() + ",user" + std::to_string(k) + ";");
                    break;
                case 5:
                    // A keyword whose test is never skipped, after the value
                    // of an earlier one cut the line before it.
                    f.push_back(Pick({"CHANNEL=", "LogPath=", "LogFormat=", "Userids=", "QMGR=", "NoLogFileName=Y"}) +
                                Value() + ";" + Pick({"LogFormat=DU;", "BlockMqmUsers=Y;", "BlockMqmUsers=N;", "CHANNEL=*;"}));
                    break;
                default: f.push_back(Line()); break;
            }
        }
        return f;
    }

private:
    std::mt19937 rng_;
    const std::vector<std::string> keywords_ = Keywords();
};

// Everything the log writer left: each file below the folder and the
// fallback file, with its lines' text (date, time and thread cut), and the
// system-log datagrams from the ident on.
struct Written {
    std::map<std::string, std::vector<std::string>> files;
    std::vector<std::string> syslog;
    bool operator==(const Written &o) const { return files == o.files && syslog == o.syslog; }
};

// A log line without its time stamp and thread id, which differ between runs.
std::string Unstamped(const std::string &line) {
    std::string t = line;
    if (t.size() >= 20 && t[4] == '-' && t[10] == '|' && t[13] == ':' && t[19] == '|') t = t.substr(20);
    size_t bar = t.find('|');
    if (bar != std::string::npos && bar > 0 && t.find_first_not_of(" 0123456789") == bar) t = t.substr(bar + 1);
    return t;
}

void Collect(const std::string &dir, Written *out) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            Collect(path, out);
        } else {
            std::vector<std::string> &lines = out->files[path];
            for (const std::string &l : SplitLines(ReadAll(path))) lines.push_back(Unstamped(l));
        }
    }
    closedir(d);
}

void DrainSyslog(std::vector<std::string> *out) {
    int s = sandbox::DevLogSocket();
    if (s < 0) return;
    char buf[4096];
    for (;;) {
        ssize_t n = recv(s, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return;
        std::string d(buf, static_cast<size_t>(n));
        size_t at = d.find("Tessaryn");
        if (out != nullptr) out->push_back(at == std::string::npos ? d : d.substr(at));
    }
}

void RemoveTree(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            RemoveTree(path);
        else
            std::remove(path.c_str());
    }
    closedir(d);
    rmdir(dir.c_str());
}

// The inputs of one call that the language reads.
struct Call {
    int exitReason;
    int traceLevel;
    int parmsVersion;
    std::string scyUsers;
};

using Interpreter = int (*)(char *, WorkStorage *);

// Interprets the file by one route from a fresh log folder; the storage,
// the results and what was written.
void Interpret(const std::vector<std::string> &file, const Call &call, Interpreter interpret, WorkStorage *ws,
         std::vector<int> *results, Written *written) {
    RemoveTree(kDir);
    std::remove(plat::kFallbackLog);
    DrainSyslog(nullptr);
    std::memset(static_cast<void *>(ws), 0, sizeof *ws);
    PrepareForParameters(ws, kDir);
    ws->call.lExitReason = call.exitReason;
    ws->set.lTraceLevel = call.traceLevel;
    ws->call.lExitParmsVersion = call.parmsVersion;
    CopyText(ws->set.Users, sizeof ws->set.Users, call.scyUsers.c_str());
    for (const std::string &l : file) {
        char line[kLineMax + 1];
        CopyText(line, sizeof line, l.c_str());
        results->push_back(interpret(line, ws));
        DrainSyslog(&written->syslog);
    }
    Collect(kDir, written);
    Collect("/var/mqm/exits", written);
}

std::string Show(const std::vector<std::string> &file) {
    std::string s;
    for (const std::string &l : file) s += "  " + tsrn_sim::Printable(l) + "\n";
    return s;
}

std::string Show(const Written &w) {
    std::string s;
    for (const auto &f : w.files) s += f.first + ":\n" + Show(f.second);
    s += "system log:\n" + Show(w.syslog);
    return s;
}

TEST(ParamRoutes, OnePassMatchesPlainOnRandomFiles) {
    ASSERT_TRUE(sandbox::Inside());
    mkdir("/var/mqm/exits", 0755);
    auto plain = std::make_unique<WorkStorage>();
    auto fast = std::make_unique<WorkStorage>();
    Generator gen(20261221);
    const int kFiles = 250;
    for (int i = 0; i < kFiles; ++i) {
        const std::vector<std::string> file = gen.File();
        Call call{gen.Chance(50) ? MQXR_INIT : MQXR_INIT_SEC, gen.Pick({"0", "0", "1", "2", "3", "8"})[0] - '0',
                  gen.Chance(70) ? 6 : 5, gen.Chance(30) ? "scyUser,Other" : ""};
        std::vector<int> plainResults, fastResults;
        Written plainWritten, fastWritten;
        Interpret(file, call, ProcessDataPlain, plain.get(), &plainResults, &plainWritten);
        Interpret(file, call, ProcessData, fast.get(), &fastResults, &fastWritten);
        ASSERT_EQ(plainResults, fastResults) << "file " << i << ":\n" << Show(file);
        ASSERT_EQ(std::memcmp(plain.get(), fast.get(), sizeof(WorkStorage)), 0) << "file " << i << ":\n" << Show(file);
        ASSERT_TRUE(plainWritten == fastWritten) << "file " << i << ":\n" << Show(file) << "plain wrote:\n"
                                                 << Show(plainWritten) << "one pass wrote:\n" << Show(fastWritten);
    }
    RemoveTree(kDir);
}

}  // namespace

namespace {

// One line as the language reads it, a byte at a time: at most kLineMax
// characters, a longer line going on as the next one, its newline removed.
struct ReferenceLine {
    std::string text;
    bool holdsNul, cut;
    long number;
};

constexpr const char *kLinesFile = "/tmp/tsrn-lines.ini";

std::vector<ReferenceLine> ReadByBytes(const std::string &data) {
    std::vector<ReferenceLine> out;
    size_t pos = 0;
    long number = 0;
    bool atLineStart = true;
    while (pos < data.size()) {
        if (atLineStart) ++number;
        ReferenceLine l{"", false, false, number};
        bool newline = false;
        while (pos < data.size()) {
            if (data[pos] == '\n') {
                ++pos;
                newline = true;
                break;
            }
            if (l.text.size() == static_cast<size_t>(kLineMax)) {
                l.cut = true;
                break;
            }
            l.holdsNul = l.holdsNul || data[pos] == '\0';
            l.text += data[pos++];
        }
        atLineStart = newline;
        out.push_back(l);
    }
    return out;
}

TEST(ParamRoutes, LineReaderMatchesReadingByteByByte) {
    ASSERT_TRUE(sandbox::Inside());
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        std::string data;
        const int kind = static_cast<int>(rng() % 3);
        const size_t size = rng() % 20000;
        for (size_t k = 0; k < size; ++k) {
            const unsigned r = rng() % 1000;
            char c = static_cast<char>('a' + r % 26);
            if (kind == 0 && r < 30) c = '\n';
            if (kind == 0 && r == 30) c = '\0';
            if (kind == 1 && (k % 400 == 399 || (k % 401 == 0 && r < 500))) c = '\n';
            if (kind == 2 && r < 3) c = '\n';
            data += c;
        }
        // Through a file of the system, as the exit reads: a third of the
        // time it grows after the open, and the bytes added are never read.
        ASSERT_TRUE(sandbox::WriteFile(kLinesFile, data));
        plat::ConfigFile file;
        int err = 0;
        ASSERT_TRUE(plat::OpenConfigFile(kLinesFile, &file, &err)) << err;
        if (i % 3 == 2) {
            FILE *grow = std::fopen(kLinesFile, "ab");
            ASSERT_NE(grow, nullptr);
            std::fputs("grown after the open\n", grow);
            std::fclose(grow);
        }
        ConfigLines in(&file);
        // Half the time read ahead first, at times less than the whole
        // input, so the lines come from memory and then from the file.
        if (i % 2 == 1) {
            const size_t max = i % 4 == 1 ? data.size() + 1 : rng() % (data.size() + 1);
            const bool whole = in.ReadAhead(max);
            ASSERT_EQ(whole, data.size() < max || (data.empty() && max > 0)) << "input " << i;
        }
        char line[kLineMax + 1];
        std::vector<ReferenceLine> got;
        while (in.Next(line)) got.push_back({std::string(line, std::strlen(line)), in.holdsNul, in.cut, in.number});
        ASSERT_FALSE(in.failed) << "input " << i;
        ASSERT_EQ(plat::CloseConfigFile(&file), 0);
        const std::vector<ReferenceLine> want = ReadByBytes(data);
        ASSERT_EQ(got.size(), want.size()) << "input " << i;
        for (size_t k = 0; k < want.size(); ++k) {
            // A NUL byte ends the text the reader hands on, never its flag.
            ASSERT_EQ(got[k].text, want[k].text.substr(0, std::strlen(want[k].text.c_str()))) << i << " line " << k;
            ASSERT_EQ(got[k].holdsNul, want[k].holdsNul) << i << " line " << k;
            ASSERT_EQ(got[k].cut, want[k].cut) << i << " line " << k;
            ASSERT_EQ(got[k].number, want[k].number) << i << " line " << k;
        }
    }
}

}  // namespace

namespace {

constexpr const char *kIniDir = "/tmp/tsrn-routes-ini";

// What one call's reading of the parameter file left.
struct Outcome {
    int rc = 0;
    std::vector<unsigned char> storage;
    Written written;
};

// One call's ProcessConfigFile for a connection, from a fresh log folder.
Outcome ReadFile(const Call &call, const std::string &conName, const std::string &remoteUser) {
    RemoveTree(kDir);
    std::remove(plat::kFallbackLog);
    DrainSyslog(nullptr);
    auto ws = std::make_unique<WorkStorage>();
    PrepareForParameters(ws.get(), kDir);
    ws->call.lExitReason = call.exitReason;
    ws->set.lTraceLevel = call.traceLevel;
    ws->call.lExitParmsVersion = call.parmsVersion;
    CopyText(ws->set.Users, sizeof ws->set.Users, call.scyUsers.c_str());
    CopyText(ws->found.IniFilePath, sizeof ws->found.IniFilePath, kIniDir);
    CopyText(ws->conn.ConName, sizeof ws->conn.ConName, conName.c_str());
    CopyText(ws->conn.RemUID, sizeof ws->conn.RemUID, remoteUser.c_str());
    Outcome o;
    o.rc = ProcessConfigFile("QM1", ws.get());
    DrainSyslog(&o.written.syslog);
    Collect(kDir, &o.written);
    Collect("/var/mqm/exits", &o.written);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(ws.get());
    o.storage.assign(b, b + sizeof(WorkStorage));
    return o;
}

// The file's text. Lines that send the log to the system log are left out:
// a whole file's lines could fill the socket before it is read (the route
// of each line is compared line by line above).
std::string Joined(const std::vector<std::string> &file) {
    std::string s;
    for (const std::string &l : file)
        if (l.compare(0, 7, "SysLog=") != 0) s += l + "\n";
    return s;
}

// text with comment lines after it, so that the file is large enough for
// its interpretation to be kept.
std::string Padded(const std::string &text) {
    std::string s = text;
    while (s.size() < kReuseMinBytes) s += "# " + std::string(78, '-') + "\n";
    return s;
}

void ExpectSame(const Outcome &fresh, const Outcome &got, const std::string &what, const std::string &file) {
    ASSERT_EQ(fresh.rc, got.rc) << what << "\n" << file;
    ASSERT_TRUE(fresh.storage == got.storage) << what << "\n" << file;
    ASSERT_TRUE(fresh.written == got.written) << what << "\n" << file << "fresh:\n" << Show(fresh.written)
                                              << "got:\n" << Show(got.written);
}

// A call that takes a kept interpretation ends as a call that reads the file
// afresh: the same result, work storage and lines, for the same connection,
// for another connection, and never for bytes that changed in place.
TEST(ParamRoutes, KeptInterpretationMatchesReadingAfresh) {
    ASSERT_TRUE(sandbox::Inside());
    mkdir("/var/mqm/exits", 0755);
    mkdir(kIniDir, 0755);
    const std::string ini = std::string(kIniDir) + "/Tessaryn.ini";
    Generator gen(8);
    // A clean file is taken again by the next call with the same settings.
    ASSERT_TRUE(sandbox::WriteFile(ini, Padded("Patterns=10.*;\nUseridUpperLowerCase=*;\nUserids=alice,bob;\n")));
    DropKeptInterpretations();
    const Call clean{MQXR_INIT_SEC, 0, 6, ""};
    const Outcome first = ReadFile(clean, "10.1.2.3", "alice");
    const unsigned long long reusedBefore = ReusedInterpretations();
    ExpectSame(first, ReadFile(clean, "10.1.2.3", "alice"), "a clean file again", "");
    EXPECT_EQ(ReusedInterpretations(), reusedBefore + 1);
    // A small one is read afresh each time: comparing would cost more.
    ASSERT_TRUE(sandbox::WriteFile(ini, "Patterns=10.*;\nUseridUpperLowerCase=*;\nUserids=alice,bob;\n"));
    const Outcome small = ReadFile(clean, "10.1.2.3", "alice");
    ExpectSame(small, ReadFile(clean, "10.1.2.3", "alice"), "a small file again", "");
    EXPECT_EQ(ReusedInterpretations(), reusedBefore + 1);

    for (int i = 0; i < 150; ++i) {
        const std::string text = Joined(gen.File());
        std::string file = Padded(text);
        ASSERT_TRUE(sandbox::WriteFile(ini, file));
        Call call{gen.Chance(50) ? MQXR_INIT : MQXR_INIT_SEC, gen.Chance(80) ? 0 : 2, gen.Chance(70) ? 6 : 5,
                  gen.Chance(30) ? "scyUser,Other" : ""};

        DropKeptInterpretations();
        const Outcome fresh = ReadFile(call, "10.1.2.3", "alice");
        ExpectSame(fresh, ReadFile(call, "10.1.2.3", "alice"), "the same call again", file);

        DropKeptInterpretations();
        const Outcome other = ReadFile(call, "192.168.7.7", "bob");
        ReadFile(call, "10.1.2.3", "alice");
        ExpectSame(other, ReadFile(call, "192.168.7.7", "bob"), "another connection", file);

        // One byte changed in place: same size, and the same time stamp as
        // far as a clock tick tells.
        if (!text.empty()) {
            size_t at = static_cast<size_t>(gen.Below(static_cast<int>(text.size())));
            file[at] = file[at] == 'Y' ? 'N' : 'Y';
            ASSERT_TRUE(sandbox::WriteFile(ini, file));
            const Outcome edited = ReadFile(call, "10.1.2.3", "alice");
            DropKeptInterpretations();
            ExpectSame(ReadFile(call, "10.1.2.3", "alice"), edited, "an edited file", file);
        }
    }
    // The clean ones among the random files were taken again too. A file
    // with a refused line is read afresh each time, so that the failure's
    // verdict names that line: how many of the random files are clean
    // depends on the order the compiler draws the generator's numbers in.
    EXPECT_GT(ReusedInterpretations() - reusedBefore, 10u);
    DropKeptInterpretations();
    RemoveTree(kDir);
    RemoveTree(kIniDir);
}

}  // namespace

namespace {

// Many threads of one process reading their files at once, with more files
// than the kept interpretations have room for (so entries are replaced
// while others still compare them): every call ends as a fresh reading of
// its file would.
TEST(ParamRoutes, KeptInterpretationsServeManyThreads) {
    ASSERT_TRUE(sandbox::Inside());
    constexpr int kFiles = 12, kThreads = 8, kCalls = 150;
    struct File {
        std::string dir;
        std::vector<unsigned char> expected;
        int rc;
    };
    std::vector<File> files(kFiles);
    // One call's storage for file f, read as a call of the exit reads it.
    auto read = [](const std::string &dir, int *rc) {
        auto ws = std::make_unique<WorkStorage>();
        PrepareForParameters(ws.get(), kDir);
        ws->call.lExitReason = MQXR_INIT_SEC;
        ws->call.lExitParmsVersion = 6;
        CopyText(ws->found.IniFilePath, sizeof ws->found.IniFilePath, dir.c_str());
        *rc = ProcessConfigFile("QM1", ws.get());
        const unsigned char *b = reinterpret_cast<const unsigned char *>(ws.get());
        return std::vector<unsigned char>(b, b + sizeof(WorkStorage));
    };
    DropKeptInterpretations();
    for (int f = 0; f < kFiles; ++f) {
        files[f].dir = std::string(kIniDir) + "-" + std::to_string(f);
        std::string text = "Patterns=10." + std::to_string(f) + ".*;\nUseridUpperLowerCase=*;\n";
        for (int k = 0; k <= f; ++k) text += "Userids=user" + std::to_string(f) + "x" + std::to_string(k) + ";\n";
        for (int k = 0; k < 20 * f; ++k) text += "SSL=CN=c" + std::to_string(k) + "*;MCA=CN;\n";
        text += f % 2 ? "CHANNEL=APP1.*;\nMAXCHL=APP1.*;" + std::to_string(f) + ";\n" : "TERM=N;\n";
        ASSERT_TRUE(sandbox::WriteFile(files[f].dir + "/Tessaryn.ini", Padded(text)));
        files[f].expected = read(files[f].dir, &files[f].rc);
        DropKeptInterpretations();
    }
    const unsigned long long reusedBefore = ReusedInterpretations();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t));
            for (int c = 0; c < kCalls; ++c) {
                const File &f = files[rng() % kFiles];
                int rc = -1;
                if (read(f.dir, &rc) != f.expected || rc != f.rc) ++wrong;
            }
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(ReusedInterpretations(), reusedBefore);
    DropKeptInterpretations();
    for (const File &f : files) RemoveTree(f.dir);
}

}  // namespace
