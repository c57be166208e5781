// Log cycling through the real module: a call that finds its log past
// LogSize= shifts the files before it writes; tried as another local user
// would, with the lock set and the numbered files planted.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "agent.h"
#include "module_fixture.h"
#include "sandbox.h"
#include "sem_plant.h"

using namespace tsrn_sim;

namespace {

class CyclingTest : public ModuleTest {
protected:
    void SetUp() override {
        ClearVarMqm();
        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/mqs.ini", "QueueManager:\n   Name=QM1\n   Prefix=/var/mqm\n   Directory=QM1\n"));
        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/qmgrs/QM1/qm.ini", "ExitPath:\n   ExitsDefaultPath=/var/mqm/exits\n"));
        ch = ChannelOptions();
        ch.scydata = "*";
        ch.remoteUser = "APP1";
    }
    static std::string File(int n) {
        char name[64];
        std::snprintf(name, sizeof name, "/var/mqm/exits/Tessaryn%03d.log", n);
        return name;
    }
};

TEST_F(CyclingTest, ACallCyclesALogPastItsSize) {
    struct Case {
        const char *what;
        const char *ini;
        size_t size;     // of the active file before the call
        bool cycled;
    } cases[] = {
        {"exactly the limit", "LogSize=102400;\n", 102400, false},
        {"one byte more", "LogSize=102400;\n", 102401, true},
        {"LogCount=1: no copy stays", "LogSize=102400;\nLogCount=1;\n", 102401, true},
    };
    for (const Case &c : cases) {
        SetUp();
        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/exits/Tessaryn.ini", c.ini));
        const std::string old(c.size - 1, 'o');
        ASSERT_TRUE(sandbox::WriteFile(File(1), old + "\n"));
        auto in = NewInstance();
        EXPECT_EQ(in->Call(MQXR_INIT).response, MQXCC_OK) << c.what;
        EXPECT_EQ(in->Call(MQXR_INIT_SEC).response, MQXCC_OK) << c.what;
        const std::string active = sandbox::ReadFile(File(1));
        EXPECT_EQ(active.rfind(old, 0) == 0, !c.cycled) << c.what;
        EXPECT_NE(active.find("Connection accepted"), std::string::npos) << c.what;
        const bool copy = std::string(c.ini).find("LogCount=1;") == std::string::npos && c.cycled;
        EXPECT_EQ(sandbox::ReadFile(File(2)), copy ? old + "\n" : "") << c.what;
    }
}

TEST_F(CyclingTest, LogCycleNoKeepsOneGrowingFileWithoutANumber) {
    ASSERT_TRUE(sandbox::WriteFile("/var/mqm/exits/Tessaryn.ini", "LogCycle=N;\nLogSize=102400;\n"));
    const std::string old(150000, 'o');
    ASSERT_TRUE(sandbox::WriteFile("/var/mqm/exits/Tessaryn.log", old + "\n"));
    auto in = NewInstance();
    in->Call(MQXR_INIT);
    in->Call(MQXR_INIT_SEC);
    const std::string all = sandbox::ReadFile("/var/mqm/exits/Tessaryn.log");
    EXPECT_EQ(all.rfind(old, 0), 0u);
    EXPECT_NE(all.find("Connection accepted"), std::string::npos);
    EXPECT_EQ(sandbox::ReadFile(File(2)), "");
    EXPECT_EQ(sandbox::ReadFile(File(1)), "");
}

// The agents of these tests run in processes of their own, as channel
// agents do; the test's own process never cycles, so each agent process
// starts with its notices due.
class AgentCyclingTest : public CyclingTest {
protected:
    static constexpr uid_t kMqm = 4242, kEvil = 4243;
    static constexpr const char *kKeyFile = "/tmp/.QM1_Tessaryn.1";
    static constexpr size_t kLimit = 102400;

    void SetUp() override {
        CyclingTest::SetUp();
        ASSERT_EQ(chmod("/tmp", 01777), 0);  // as on a host: anyone may plant files there
    }
    // Runs lives (INIT, INIT_SEC, TERM) of the channel in each of
    // processes agent processes at once, as user uid (0: as this process),
    // from threads threads of each; with tagged, every life's user id is
    // its own ("U" and process, thread and life numbers). Returns false when
    // an agent failed or could not become uid.
    bool RunAgents(int processes, int lives, uid_t uid, int threads = 1, bool tagged = false) {
        std::vector<pid_t> agents;
        for (int p = 0; p < processes; ++p) {
            const pid_t pid = fork();
            if (pid < 0) return false;
            if (pid == 0) {
                if (uid != 0 && (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)) _exit(3);
                std::atomic<bool> failed{false};
                auto play = [&](int t) {
                    for (int i = 0; i < lives; ++i) {
                        ChannelOptions o = ch;
                        if (tagged) o.remoteUser = Tag(p, t, i);
                        Instance in(*module_, o);
                        if (in.Call(MQXR_INIT).response != MQXCC_OK || in.Call(MQXR_INIT_SEC).response != MQXCC_OK)
                            failed = true;
                        in.Call(MQXR_TERM);
                    }
                };
                std::vector<std::thread> pool;
                for (int t = 1; t < threads; ++t) pool.emplace_back(play, t);
                play(0);
                for (auto &t : pool) t.join();
                _exit(failed ? 1 : 0);
            }
            agents.push_back(pid);
        }
        bool ok = true;
        for (pid_t a : agents) {
            int status = 0;
            ok = waitpid(a, &status, 0) == a && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
        }
        return ok;
    }
    // How many lines of the file hold text, and whether every line is
    // whole (ends with its newline, begins with its date).
    static int Count(const std::string &file, const std::string &text, bool *whole) {
        const std::string all = sandbox::ReadFile(file);
        int n = 0;
        size_t at = 0;
        while (at < all.size()) {
            size_t end = all.find('\n', at);
            if (end == std::string::npos) {
                *whole = false;
                break;
            }
            const std::string line = all.substr(at, end - at);
            if (line.find(text) != std::string::npos) ++n;
            at = end + 1;
        }
        return n;
    }
    // The user id of life i of thread t of agent process p.
    static std::string Tag(int p, int t, int i) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "U%02d%02d%03d", p, t, i);
        return tag;
    }
    static bool Exists(const std::string &path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
};

// Many agent processes whose lock set is not theirs (another user's set
// at the key, or another user's key file) find the log past LogSize= on
// every call: none cycles, so none can shift a file another is appending
// to. Every accept line is found, whole, in the one growing file, and each
// process said at most once (a minute) at level 0 that it does not cycle
// and why its lock set is not used, not once a call.
TEST_F(AgentCyclingTest, AgentsWithoutTheRenameLockNeverCycleAndLoseNoLine) {
    constexpr int kProcesses = 16, kLives = 30;
    struct Case {
        const char *what;
        bool foreignSet;  // else a key file of another user
        const char *why;
    } cases[] = {
        {"another user's set", true,
         "|Semaphore set of key file [/tmp/.QM1_Tessaryn.1] not used: Owned by another user or writable by others"},
        {"another user's key file", false,
         "|Key file [/tmp/.QM1_Tessaryn.1] not used: Owned by another user or writable by others"},
    };
    for (const Case &c : cases) {
        SetUp();
        ASSERT_TRUE(sandbox::WriteFile(kKeyFile, ""));
        ASSERT_EQ(chmod(kKeyFile, 0660), 0);
        int id = -1;
        if (c.foreignSet) {
            id = PlantSemaphoreSet(kKeyFile, 6, 0660, kEvil);
            ASSERT_GE(id, 0);
        } else {
            ASSERT_EQ(chown(kKeyFile, kEvil, kEvil), 0);
        }

        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/exits/Tessaryn.ini", "LogSize=102400;\nLogCount=99;\n"));
        ASSERT_TRUE(sandbox::WriteFile(File(1), std::string(kLimit, 'o') + "\n"));
        EXPECT_TRUE(RunAgents(kProcesses, kLives, 0)) << c.what;
        if (id >= 0) semctl(id, 0, IPC_RMID);
        unlink(kKeyFile);

        bool whole = true;
        EXPECT_EQ(Count(File(1), "|Connection accepted, Channel [TSRN.SVRCONN]", &whole), kProcesses * kLives)
            << c.what;
        EXPECT_TRUE(whole) << c.what;
        EXPECT_TRUE(sandbox::ReadFile(File(1)).rfind(std::string(kLimit, 'o') + "\n", 0) == 0) << c.what << ": 001 was moved";
        EXPECT_FALSE(Exists(File(2))) << c.what << ": a call without the rename lock cycled";
        const int notices = Count(File(1), "|Log file [" + File(1) + "] not cycled: the rename lock is not held", &whole);
        EXPECT_GE(notices, 1) << c.what;
        EXPECT_LE(notices, kProcesses) << c.what << ": at most once a minute per process";
        const int reasons = Count(File(1), c.why, &whole);
        EXPECT_GE(reasons, 1) << c.what;
        EXPECT_LE(reasons, kProcesses) << c.what << ": the reason at most once a minute per process";
    }
}

// Agents of many threads each, with the rename lock, cycle a small log
// many times over: every accept line is whole and in exactly one of the
// files (none lost in a rename, none written twice), with LogCount= high
// enough that no file falls off the end.
TEST_F(AgentCyclingTest, AgentsOfManyThreadsCycleWithEveryLineWholeInExactlyOneFile) {
    constexpr int kProcesses = 8, kThreads = 8, kLives = 40;
    ASSERT_TRUE(sandbox::WriteFile("/var/mqm/exits/Tessaryn.ini", "LogSize=102400;\nLogCount=99;\n"));
    ASSERT_TRUE(RunAgents(kProcesses, kLives, 0, kThreads, true));

    std::map<std::string, int> seen;
    bool whole = true;
    int files = 0;
    for (int n = 1; n <= 99 && Exists(File(n)); ++n, ++files) {
        const std::string all = sandbox::ReadFile(File(n));
        whole = whole && (all.empty() || all.back() == '\n');
        for (size_t at = 0, end; at < all.size() && (end = all.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = all.substr(at, end - at);
            whole = whole && line.size() > 10 && line[4] == '-' && line[10] == '|';
            const size_t u = line.find("|Connection accepted, Channel [TSRN.SVRCONN]");
            const size_t user = line.find("User [U", u == std::string::npos ? line.size() : u);
            if (user != std::string::npos) ++seen[line.substr(user + 6, 8)];
        }
    }
    EXPECT_TRUE(whole);
    EXPECT_GE(files, 4) << "the log did not cycle often";
    EXPECT_LT(files, 99) << "files may have fallen off the end";
    int lost = 0, twice = 0;
    for (int p = 0; p < kProcesses; ++p)
        for (int t = 0; t < kThreads; ++t)
            for (int i = 0; i < kLives; ++i) {
                const auto it = seen.find(Tag(p, t, i));
                lost += it == seen.end();
                twice += it != seen.end() && it->second != 1;
            }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(seen.size(), static_cast<size_t>(kProcesses * kThreads * kLives));
}

// With LogPath= in a shared sticky folder, another user plants files at
// the numbered names. The agents (as a user of their own) never move or
// replace anything there: the active file grows past LogSize= with every
// line in it, our own 002 keeps its lines, and each agent process says
// once where the cycle stops and why. A read-only log folder stops it the
// same way. Played by child processes that take the identities of two
// other users; a test that cannot act as them fails.
TEST_F(AgentCyclingTest, PlantedNumberedFilesAndAReadOnlyFolderStopTheCycle) {
    struct Case {
        const char *what;
        const char *folder;
        mode_t folderMode;
        uid_t folderOwner;
        int planted;      // the number of the planted file, 0 none
        bool ours2;       // our own 002 holds lines already
        const char *line;  // the notice, after "|"
        bool link = false;  // planted as a second name of a file of the agents' user
    } cases[] = {
        {"planted at 002", "/tmp/shared", 01777, 0, 2, false,
         "Log cycle stopped at [/tmp/shared/Tessaryn002.log]: not a regular file of this user (Owned by another "
         "user or writable by others); no file is replaced, the log grows past LogSize"},
        {"planted at 003", "/tmp/shared", 01777, 0, 3, true,
         "Log cycle stopped at [/tmp/shared/Tessaryn003.log]: not a regular file of this user (Owned by another "
         "user or writable by others); no file is replaced, the log grows past LogSize"},
        {"hard link at 003", "/tmp/shared", 01777, 0, 3, true,
         "Log cycle stopped at [/tmp/shared/Tessaryn003.log]: not a regular file of this user (Has other hard "
         "links); no file is replaced, the log grows past LogSize",
         true},
        {"read-only folder", "/tmp/ro", 0555, kMqm, 0, true,
         "Log cycle stopped at [/tmp/ro/Tessaryn003.log]: not removed (Permission denied); no file is replaced"},
    };
    constexpr int kProcesses = 4, kLives = 10;
    for (const Case &c : cases) {
        SetUp();
        const std::string folder = c.folder;
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        ASSERT_EQ(mkdir(c.folder, 0755), 0) << c.what;
        auto name = [&](int n) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%s/Tessaryn%03d.log", c.folder, n);
            return std::string(buf);
        };
        auto put = [&](int n, const std::string &content, uid_t owner) {
            ASSERT_TRUE(sandbox::WriteFile(name(n), content));
            ASSERT_EQ(chown(name(n).c_str(), owner, owner), 0);
            ASSERT_EQ(chmod(name(n).c_str(), 0640), 0);
        };
        put(1, std::string(kLimit, 'o') + "\n", kMqm);
        if (c.ours2) put(2, "ours 002\n", kMqm);
        if (c.planted && c.link) {
            const std::string own = "/tmp/file-of-mqm";
            unlink(own.c_str());
            ASSERT_TRUE(sandbox::WriteFile(own, "planted\n"));
            ASSERT_EQ(chown(own.c_str(), kMqm, kMqm), 0);
            ASSERT_EQ(link(own.c_str(), name(c.planted).c_str()), 0) << c.what;
        } else if (c.planted) {
            put(c.planted, "planted\n", kEvil);
        }
        if (!c.planted) put(3, "ours 003\n", kMqm);
        ASSERT_EQ(chown(c.folder, c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(chmod(c.folder, c.folderMode), 0);
        ASSERT_TRUE(sandbox::WriteFile("/var/mqm/exits/Tessaryn.ini",
                                       "LogSize=102400;\nLogCount=3;\nLogPath=" + folder + ";\n"));

        EXPECT_TRUE(RunAgents(kProcesses, kLives, kMqm)) << c.what << ": an agent failed or could not act as user "
                                                         << kMqm;
        bool whole = true;
        EXPECT_EQ(Count(name(1), "|Connection accepted, Channel [TSRN.SVRCONN]", &whole), kProcesses * kLives)
            << c.what;
        EXPECT_TRUE(whole) << c.what;
        EXPECT_TRUE(sandbox::ReadFile(name(1)).rfind(std::string(kLimit, 'o') + "\n", 0) == 0) << c.what << ": 001 was moved";
        if (c.planted) {
            EXPECT_EQ(sandbox::ReadFile(name(c.planted)), "planted\n") << c.what;
        }
        if (c.ours2) {
            EXPECT_TRUE(sandbox::ReadFile(name(2)) == "ours 002\n") << c.what << ": our 002 was replaced";
        }
        const int notices = Count(name(1), std::string("|") + c.line, &whole);
        EXPECT_GE(notices, 1) << c.what;
        EXPECT_LE(notices, kProcesses) << c.what << ": at most once a minute per process";
        chmod(c.folder, 0755);
    }
}

}  // namespace
