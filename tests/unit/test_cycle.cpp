// Log cycling: the size boundary, the shifts with files missing, one file
// only, cycling switched off, the split of a path, many processes logging
// while the file cycles, and the cycles that must not happen: without the
// rename lock, or onto or from a file that is not ours.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <map>
#include <set>
#include <string>

#include "locks/locks.h"
#include "locks/semset.h"
#include "log/notice.h"
#include "sandbox.h"
#include "sem_plant.h"
#include "ws_fixture.h"

namespace {

class CycleTest : public WorkStorageTest {
protected:
    void SetUp() override {
        WorkStorageTest::SetUp();
        ws->set.lLogCount = 3;
        ws->set.lLogSize = 204800;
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
    ws->set.lLogSize = 200;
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
    ws->set.lLogSize = 200;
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
        ws->set.lLogSize = 3;
        ws->set.lLogCount = c.count;
        for (const auto &f : c.before) Put(f.first, f.second);
        HandleCycleFiles(ws.get());
        for (int n = 1; n <= 6; ++n) {
            auto it = c.after.find(n);
            EXPECT_EQ(Get(n), it == c.after.end() ? "<none>" : it->second) << c.what << " file " << n;
        }
    }
}

TEST_F(CycleTest, TraceOfACycle) {
    ws->set.lLogSize = 3;
    ws->set.lLogCount = 5;
    ws->set.lTraceLevel = 8;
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
    ws->set.bNoLogCycle = 1;
    ws->set.lLogSize = 3;
    ws->set.lTraceLevel = 8;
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
    ws->set.lLogSize = 4000;
    ws->set.lLogCount = 99;  // 8 x 400 lines of about 80 bytes: some 60 cycles of 4000 bytes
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

// The files of a stopped cycle: every number as it was, and the stop said
// (at level 0 once a minute, else at level 8, so a full trace has it).
class StoppedCycleTest : public CycleTest {
protected:
    void SetUp() override {
        CycleTest::SetUp();
        ws->set.lLogSize = 3;
        ws->set.lTraceLevel = 8;
        ws->log.pLogSink = &capture;
    }
    bool Said(const std::string &part) const {
        for (const auto &t : capture.texts)
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
    LogCapture capture;
};

// A name that is not a regular file of this user stops the cycle before
// anything moves, wherever it stands among the numbers: a file planted by
// another user, one others may write, a folder, a link. Nothing is
// replaced and the oldest copy is not deleted either, so a cycle that
// cannot finish never eats the copies one call at a time.
TEST_F(StoppedCycleTest, ANameThatIsNotOurRegularFileStopsTheCycleBeforeAnythingMoves) {
    struct Case {
        const char *what;
        long count;
        int at;  // the number planted
        void (*plant)(const std::string &name);
        const char *reason;
    } cases[] = {
        {"another user's file at 003", 3, 3,
         [](const std::string &n) { ASSERT_TRUE(sandbox::WriteFile(n, "theirs")); ASSERT_EQ(chown(n.c_str(), 4242, 4242), 0); },
         "Owned by another user or writable by others"},
        {"another user's file at 002", 3, 2,
         [](const std::string &n) { ASSERT_TRUE(sandbox::WriteFile(n, "theirs")); ASSERT_EQ(chown(n.c_str(), 4242, 4242), 0); },
         "Owned by another user or writable by others"},
        {"a file of ours others may write at 002", 3, 2,
         [](const std::string &n) { ASSERT_TRUE(sandbox::WriteFile(n, "theirs")); ASSERT_EQ(chmod(n.c_str(), 0666), 0); },
         "Owned by another user or writable by others"},
        {"a folder at 002", 3, 2, [](const std::string &n) { ASSERT_EQ(mkdir(n.c_str(), 0755), 0); },
         "Not a regular file"},
        {"a link at 003", 3, 3, [](const std::string &n) { ASSERT_EQ(symlink("/tmp/elsewhere", n.c_str()), 0); },
         "Symbolic link, not followed"},
        {"another user's file at 004 behind a gap, the oldest ours", 5, 4,
         [](const std::string &n) { ASSERT_TRUE(sandbox::WriteFile(n, "theirs")); ASSERT_EQ(chown(n.c_str(), 4242, 4242), 0); },
         "Owned by another user or writable by others"},
    };
    for (const Case &c : cases) {
        SetUp();
        ws->set.lLogCount = c.count;
        Put(1, "one+");
        if (c.at != 2) Put(2, "two");
        if (c.count == 5) Put(5, "five");
        c.plant(Numbered(c.at));
        HandleCycleFiles(ws.get());
        EXPECT_EQ(Get(1), "one+") << c.what;
        if (c.at != 2) {
            EXPECT_EQ(Get(2), "two") << c.what;
        }
        if (c.count == 5) {
            EXPECT_EQ(Get(5), "five") << c.what << ": the oldest copy stays";
        }
        struct stat st;
        EXPECT_EQ(lstat(Numbered(c.at).c_str(), &st), 0) << c.what << ": the planted name stays";
        EXPECT_TRUE(Said("Log cycle stopped at [" + Numbered(c.at) + "]: not a regular file of this user (" +
                         c.reason + "); no file is replaced, the log grows past LogSize"))
            << c.what;
        EXPECT_FALSE(Said("  LogFiles was changed.")) << c.what;
        rmdir(Numbered(c.at).c_str());
    }
}

// A rename that fails (a read-only folder) stops the cycle at once and is
// said, where it used to fail silently on every call.
TEST_F(StoppedCycleTest, AReadOnlyFolderStopsTheCycleAndSaysWhy) {
    Put(1, "one+");
    Put(3, "three");
    ASSERT_EQ(mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    ASSERT_EQ(mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0) << strerror(errno);
    HandleCycleFiles(ws.get());
    umount(dir.c_str());
    EXPECT_EQ(Get(1), "one+");
    EXPECT_EQ(Get(2), "<none>");
    EXPECT_EQ(Get(3), "three");
    EXPECT_TRUE(Said("Log cycle stopped at [" + Numbered(3) + "]: not removed (Read-only file system)"));
    // With the oldest gone, the first rename is where it stops.
    ASSERT_EQ(unlink(Numbered(3).c_str()), 0);
    ASSERT_EQ(mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    HandleCycleFiles(ws.get());
    umount(dir.c_str());
    EXPECT_EQ(Get(1), "one+");
    EXPECT_EQ(Get(2), "<none>");
    EXPECT_TRUE(Said("Log cycle stopped at [" + Numbered(1) + "]: not renamed to Tessaryn002.log (Read-only file "
                     "system); no file is replaced"));
}

// The stop is a notice at level 0 at most once a minute per process; in
// between it shows in a full trace only.
TEST_F(StoppedCycleTest, AStopIsNoticedAtLevel0AtMostOnceAMinute) {
    ws->set.lTraceLevel = 0;
    Put(1, "one+");
    ASSERT_EQ(mkdir(Numbered(2).c_str(), 0755), 0);
    for (int i = 0; i < 5; ++i) HandleCycleFiles(ws.get());
    int stops = 0;
    for (size_t i = 0; i < capture.texts.size(); ++i)
        if (capture.texts[i].rfind("Log cycle stopped at [", 0) == 0) {
            ++stops;
            EXPECT_EQ(capture.levels[i], 0);
        }
    EXPECT_LE(stops, 1);
    ws->set.lTraceLevel = 8;
    capture.texts.clear();
    HandleCycleFiles(ws.get());
    EXPECT_TRUE(Said("Log cycle stopped at [" + Numbered(2) + "]"));
    EXPECT_EQ(Get(1), "one+");
}

// A call that does not hold the rename lock (the lock set at the key is
// another user's) never cycles: the file grows past LogSize, and the call
// says so; its appends go on without the log lock.
TEST_F(StoppedCycleTest, WithoutTheRenameLockNothingCycles) {
    const char *kKeyFile = "/tmp/.QM1_Tessaryn.1";
    ASSERT_TRUE(sandbox::WriteFile(kKeyFile, ""));
    ASSERT_EQ(chmod(kKeyFile, 0660), 0);
    const int id = PlantSemaphoreSet(kKeyFile, kSemCount, 0660, 4242);
    ASSERT_GE(id, 0);
    Put(1, "one+");
    Put(2, "two");
    HandleCycleFiles(ws.get());
    semctl(id, 0, IPC_RMID);
    EXPECT_EQ(Get(1), "one+");
    EXPECT_EQ(Get(2), "two");
    EXPECT_EQ(Get(3), "<none>");
    EXPECT_TRUE(Said("Log file [" + Numbered(1) +
                     "] not cycled: the rename lock is not held, so the log grows past LogSize"));
    EXPECT_FALSE(Said("CycleFiles:"));
    // The line still goes into the file, without the log lock.
    ws->log.pLogSink = nullptr;
    LogData(0, "still written", ws.get());
    EXPECT_NE(Get(1).find("|still written\n"), std::string::npos);
}

// RenameNoReplace never replaces a name that is taken, with renameat2 and
// with the link fallback of a file system that refuses RENAME_NOREPLACE
// (played here by a filter that answers EINVAL for renameat2).
TEST_F(CycleTest, RenameNeverReplacesATakenName) {
    auto cases = [this](bool fallback) {
        const std::string a = dir + "/a", b = dir + "/b", gone = dir + "/gone";
        EXPECT_TRUE(sandbox::WriteFile(a, "A"));
        EXPECT_TRUE(sandbox::WriteFile(b, "B"));
        const int taken = plat::RenameNoReplace(a.c_str(), b.c_str());
        EXPECT_EQ(taken, EEXIST) << fallback;
        EXPECT_EQ(ReadAll(a), "A") << fallback;
        EXPECT_EQ(ReadAll(b), "B") << fallback;
        EXPECT_EQ(plat::RenameNoReplace(gone.c_str(), (dir + "/c").c_str()), plat::kErrNotFound) << fallback;
        EXPECT_EQ(plat::RenameNoReplace(a.c_str(), (dir + "/c").c_str()), 0) << fallback;
        EXPECT_EQ(access(a.c_str(), F_OK), -1) << fallback;
        EXPECT_EQ(ReadAll(dir + "/c"), "A") << fallback;
        unlink(b.c_str());
        unlink((dir + "/c").c_str());
        return !::testing::Test::HasFailure();
    };
    EXPECT_TRUE(cases(false));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // renameat2 answers EINVAL, as on a file system without the flag.
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
            _exit(3);
        const std::string x = dir + "/x", y = dir + "/y";
        if (!sandbox::WriteFile(x, "X") || syscall(SYS_renameat2, AT_FDCWD, x.c_str(), AT_FDCWD, y.c_str(), 1u) == 0 ||
            errno != EINVAL)
            _exit(4);
        unlink(x.c_str());
        _exit(cases(true) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no filter could be set; 4: the filter did not take";
}

}  // namespace
