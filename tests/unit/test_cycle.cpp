// Log cycling: the size boundary, the shifts with files missing, one file
// only, cycling switched off, the split of a path, and many processes
// logging while the file cycles.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

#include "locks/locks.h"
#include "sandbox.h"
#include "ws_fixture.h"

namespace {

class CycleTest : public WorkStorageTest {
protected:
    void SetUp() override {
        WorkStorageTest::SetUp();
        ws->lLogCount = 3;
        ws->lLogSize = 204800;
    }
    std::string Numbered(int n) const {
        char name[32];
        std::snprintf(name, sizeof name, "/Tessaryn%03d.log", n);
        return dir + name;
    }
    void Put(int n, const std::string &content) const { ASSERT_TRUE(sandbox::WriteFile(Numbered(n), content)); }
    std::string Get(int n) const { return access(Numbered(n).c_str(), F_OK) == 0 ? ReadAll(Numbered(n)) : "<none>"; }
    // The lines HandleCycleFiles wrote, read after the cycle from every file.
    std::vector<std::string> AllTexts() const {
        std::vector<std::string> t;
        for (int n = 1; n <= 99; ++n)
            if (access(Numbered(n).c_str(), F_OK) == 0)
                for (const auto &l : SplitLines(ReadAll(Numbered(n)))) t.push_back(TextOf(l));
        return t;
    }
};

TEST_F(CycleTest, AFileOfExactlyTheLimitStaysAndOneByteMoreCycles) {
    ws->lLogSize = 200;
    Put(1, std::string(200, 'a'));
    HandleCycleFiles(ws.get());
    EXPECT_EQ(Get(1), std::string(200, 'a'));
    EXPECT_EQ(Get(2), "<none>");
    Put(1, std::string(201, 'b'));
    HandleCycleFiles(ws.get());
    EXPECT_EQ(Get(1), "<none>");
    EXPECT_EQ(Get(2), std::string(201, 'b'));
    // A missing active file measures -1 and never cycles.
    HandleCycleFiles(ws.get());
    EXPECT_EQ(Get(2), std::string(201, 'b'));
}

// Only a regular file at the log's own name is measured: a pipe, a folder
// or a link (to a file past the limit) there is no log that takes lines,
// so nothing cycles, and the test never blocks.
TEST_F(CycleTest, OnlyARegularFileAtTheNameIsMeasured) {
    ws->lLogSize = 200;
    const std::string big = dir + "/big";
    ASSERT_TRUE(sandbox::WriteFile(big, std::string(500, 'x')));
    struct Case {
        const char *what;
        int (*make)(const char *name, const char *big);
    } cases[] = {
        {"pipe", [](const char *name, const char *) { return mkfifo(name, 0660); }},
        {"folder", [](const char *name, const char *) { return mkdir(name, 0755); }},
        {"link to a large file", [](const char *name, const char *target) { return symlink(target, name); }},
    };
    for (const Case &c : cases) {
        const std::string name = Numbered(1);
        ASSERT_EQ(c.make(name.c_str(), big.c_str()), 0) << c.what;
        EXPECT_EQ(getFileSize(name.c_str(), ws.get()), -1) << c.what;
        HandleCycleFiles(ws.get());
        struct stat st;
        EXPECT_EQ(lstat(name.c_str(), &st), 0) << c.what << ": it stays at the name";
        EXPECT_EQ(Get(2), "<none>") << c.what;
        rmdir(name.c_str());
        unlink(name.c_str());
    }
    Put(1, std::string(201, 'r'));
    EXPECT_EQ(getFileSize(Numbered(1).c_str(), ws.get()), 201);
}

TEST_F(CycleTest, ShiftsWithFilesPresentAndMissing) {
    struct Case {
        const char *what;
        long count;
        std::map<int, std::string> before, after;
    } cases[] = {
        {"three present", 3, {{1, "one+"}, {2, "two"}, {3, "three"}}, {{2, "one+"}, {3, "two"}}},
        {"five, only the first", 5, {{1, "one+"}}, {{2, "one+"}}},
        {"five, a gap", 5, {{1, "one+"}, {3, "three"}, {5, "five"}}, {{2, "one+"}, {4, "three"}}},
        {"one file only: no copy stays", 1, {{1, "one+"}}, {}},
    };
    for (const Case &c : cases) {
        SetUp();
        ws->lLogSize = 3;
        ws->lLogCount = c.count;
        for (const auto &f : c.before) Put(f.first, f.second);
        HandleCycleFiles(ws.get());
        for (int n = 1; n <= 6; ++n) {
            auto it = c.after.find(n);
            EXPECT_EQ(Get(n), it == c.after.end() ? "<none>" : it->second) << c.what << " file " << n;
        }
    }
}

TEST_F(CycleTest, TraceOfACycle) {
    ws->lLogSize = 3;
    ws->lLogCount = 5;
    ws->lTraceLevel = 8;
    Put(1, "one+");
    HandleCycleFiles(ws.get());
    std::vector<std::string> want = {
        "HandleCycleFiles() Entered",
        "  File size of " + dir + "/Tessaryn001.log is N (limit 3)",
        "    LockRenameSem() Entered",
        "  File size of " + dir + "/Tessaryn001.log is N (limit 3)",
        "  Cycle of logfiles is required.",
        "CycleFiles: File info is drive[] path[" + dir + "/] prefix [Tessaryn]",
        "CycleFiles: File to delete [" + dir + "/Tessaryn005.log]",
        "File was not removed.",
        "CycleFiles: Waited 0 to take control of \"LogLock\"",
        "CycleFiles: File renamed [Tessaryn001.log]",
        "  LogFiles was changed.",
        "    FreeRenameSem() Entered",
        "HandleCycleFiles() Done",
    };
    // Lines written before the rename landed in the file that became 002;
    // the rename lock's own semaphore lines aside.
    std::vector<std::string> texts;
    for (int n : {2, 1})
        for (const auto &l : SplitLines(Get(n) == "<none>" ? "" : Get(n))) {
            std::string t = TextOf(l);
            if (t == "one+" || t.rfind("      ", 0) == 0) continue;
            // The trace lines themselves grow the file: sizes aside.
            size_t is = t.find(" is ");
            if (t.rfind("  File size of ", 0) == 0 && is != std::string::npos)
                t = t.substr(0, is) + " is N" + t.substr(t.find(" (limit"));
            texts.push_back(t);
        }
    EXPECT_EQ(texts, want);
}

TEST_F(CycleTest, CyclingOffMeasuresAndTakesTheLockButTouchesNoFile) {
    ws->bNoLogCycle = 1;
    ws->lLogSize = 3;
    ws->lTraceLevel = 8;
    const std::string active = dir + "/Tessaryn.log";
    ASSERT_TRUE(sandbox::WriteFile(active, "grown\n"));
    HandleCycleFiles(ws.get());
    const std::string all = ReadAll(active);
    EXPECT_EQ(all.rfind("grown\n", 0), 0u);
    EXPECT_NE(all.find("  File size of " + active + " is "), std::string::npos);
    EXPECT_NE(all.find("    LockRenameSem() Entered"), std::string::npos);
    EXPECT_NE(all.find("  LogFiles was changed."), std::string::npos);
    EXPECT_EQ(all.find("CycleFiles:"), std::string::npos);
    EXPECT_EQ(access((dir + "/Tessaryn002.log").c_str(), F_OK), -1);
}

TEST_F(CycleTest, SplitPath) {
    struct Case {
        const char *path, *drive, *dir, *name, *ext;
    } cases[] = {
        {"/var/mqm/exits/Tessaryn001.log", "", "/var/mqm/exits/", "Tessaryn001", ".log"},
        {"C:\\mqm\\exits\\Tessaryn001.log", "C:", "\\mqm\\exits\\", "Tessaryn001", ".log"},
        {"/a.b/name", "", "/a.b/", "name", ""},
        {"/dir/x.tar.gz", "", "/dir/", "x.tar", ".gz"},
        {"name.ext", "", "", "name", ".ext"},
        {"/dir/name:stream.x", "", "/dir/", "name", ":stream.x"},
        {"", "", "", "", ""},
    };
    for (const Case &c : cases) {
        char drive[kSplitDriveSize], d[kSplitDirSize], name[kSplitNameSize], ext[kSplitExtSize];
        _Lsplitpath(c.path, drive, d, name, ext);
        EXPECT_STREQ(drive, c.drive) << c.path;
        EXPECT_STREQ(d, c.dir) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        EXPECT_STREQ(ext, c.ext) << c.path;
    }
    char ext[kSplitExtSize];
    _Lsplitpath("/d/n.e", nullptr, nullptr, nullptr, ext);  // outputs only where given
    EXPECT_STREQ(ext, ".e");
}

// Many processes log while the file cycles, with enough numbered files that
// none is deleted: every line written is found whole in exactly one file.
TEST_F(CycleTest, ManyWritersWhileCyclingLoseNoLine) {
    constexpr int kProcesses = 8, kLines = 400;
    ws->lLogSize = 4000;
    ws->lLogCount = 99;  // 8 x 400 lines of about 80 bytes: some 60 cycles of 4000 bytes
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kLines; ++i) {
                auto mine = std::make_unique<WorkStorage>(*ws);
                HandleCycleFiles(mine.get());
                char text[96];
                std::snprintf(text, sizeof text, "writer %d line %04d %s", p, i, std::string(40, 'x').c_str());
                LogData(0, text, mine.get());
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t c : children) {
        int status = 0;
        waitpid(c, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::map<std::string, int> seen;
    int files = 0;
    for (int n = 1; n <= 99; ++n) {
        if (access(Numbered(n).c_str(), F_OK) != 0) continue;
        ++files;
        const std::string all = ReadAll(Numbered(n));
        EXPECT_TRUE(all.empty() || all.back() == '\n') << n;
        for (const auto &l : SplitLines(all)) ++seen[TextOf(l)];
    }
    EXPECT_GT(files, 10);
    EXPECT_LT(files, 99);  // nothing was deleted
    int whole = 0;
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kLines; ++i) {
            char text[96];
            std::snprintf(text, sizeof text, "writer %d line %04d %s", p, i, std::string(40, 'x').c_str());
            auto it = seen.find(text);
            if (it != seen.end() && it->second == 1) ++whole;
            else ADD_FAILURE() << text << " seen " << (it == seen.end() ? 0 : it->second);
        }
    EXPECT_EQ(whole, kProcesses * kLines);
    EXPECT_EQ(seen.size(), static_cast<size_t>(kProcesses * kLines));  // no torn or foreign line
}

}  // namespace
