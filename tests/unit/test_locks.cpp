// The lock set of a queue manager: key files, the six semaphores, the named
// locks, what a planted key file or set does, and SEM_UNDO.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include "locks/gate.h"
#include "locks/locks.h"
#include "locks/semset.h"
#include "sandbox.h"
#include "sem_plant.h"
#include "ws_fixture.h"

namespace {

static_assert(kExitIpcProjectId == kIpcProjectId, "the tests plant sets at the exit's own keys");

class LocksTest : public WorkStorageTest {
protected:
    void SetUp() override {
        WorkStorageTest::SetUp();
        // Every test starts without key files or a set of QM1.
        RemoveSet();
        unlink(kKeyFile);
    }
    void TearDown() override { RemoveSet(); }

    static constexpr const char *kKeyFile = "/tmp/.QM1_Tessaryn.1";

    static int SetId() {
        key_t key = ftok(kKeyFile, kIpcProjectId);
        return key == -1 ? -1 : semget(key, 0, 0);
    }
    static void RemoveSet() {
        int id = SetId();
        if (id >= 0) semctl(id, 0, IPC_RMID);
    }
    // The six values of the set, or empty when it does not exist.
    static std::vector<int> Values() {
        std::vector<int> v;
        int id = SetId();
        if (id < 0) return v;
        for (int i = 0; i < kSemCount; ++i) v.push_back(semctl(id, i, GETVAL));
        return v;
    }
    // The work storage of a later call of this process, at trace level
    // trace, writing into the same log.
    std::unique_ptr<WorkStorage> NextCall(int trace) const {
        auto next = std::make_unique<WorkStorage>();
        InitEmerg(next.get());
        CopyText(next->set.LogPath, sizeof next->set.LogPath, ws->set.LogPath);
        CopyText(next->call.QMgrName, sizeof next->call.QMgrName, "QM1");
        next->set.lTraceLevel = trace;
        return next;
    }
    // Makes id the identifier of the next set created: the sandbox's own
    // IPC namespace lets its root choose, through a /proc of the test's own
    // (the sandbox's is read-only).
    bool NextSetIdIs(int id) const {
        const std::string proc = dir + "/proc";
        mkdir(proc.c_str(), 0755);
        if (mount("proc", proc.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) return false;
        const int fd = open((proc + "/sys/kernel/sem_next_id").c_str(), O_WRONLY | O_CLOEXEC);
        const std::string text = std::to_string(id);
        const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) close(fd);
        umount(proc.c_str());
        return ok;
    }
    // The trace level at which a take writes its derivation's lines.
    static constexpr int kTraceLevelOfTakes = 3;
    bool Logged(const std::string &text) const {
        for (const auto &t : Texts())
            if (t == text) return true;
        return false;
    }
};

TEST_F(LocksTest, FirstTakeMakesTheKeyFileAndASetOfSixFreeSemaphores) {
    umask(022);  // the key file is 0660 whatever the umask
    EXPECT_EQ(LockChannelSem(ws.get()), kLockDone);
    struct stat st;
    ASSERT_EQ(lstat(kKeyFile, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(ws->os.KeySemaphores, static_cast<int>(ftok(kKeyFile, kIpcProjectId)));
    EXPECT_EQ(Values(), (std::vector<int>{0, 1, 0, 0, 0, 0}));
    int id = SetId();
    struct semid_ds ds;
    union {
        int val;
        struct semid_ds *buf;
    } arg;
    arg.buf = &ds;
    ASSERT_EQ(semctl(id, 0, IPC_STAT, arg), 0);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0660u);
    EXPECT_EQ(FreeChannelSem(ws.get()), kLockDone);
    EXPECT_EQ(Values(), (std::vector<int>(6, 0)));
}

TEST_F(LocksTest, NamedLocksTakeTheirSemaphore) {
    struct Case {
        const char *name;
        int (*take)(WorkStorage *);
        int (*give)(WorkStorage *);
        std::vector<int> held;
    } cases[] = {
        {"table-wide", LockAllSem, FreeAllSem, {1, 1, 0, 0, 0, 0}},
        {"channel", LockChannelSem, FreeChannelSem, {0, 1, 0, 0, 0, 0}},
        {"log", LockLogSem, FreeLogSem, {0, 0, 1, 0, 0, 0}},
        {"rename", LockRenameSem, FreeRenameSem, {0, 0, 0, 1, 0, 0}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.take(ws.get()), kLockDone) << c.name;
        EXPECT_EQ(Values(), c.held) << c.name;
        EXPECT_EQ(c.give(ws.get()), kLockDone) << c.name;
        EXPECT_EQ(Values(), std::vector<int>(6, 0)) << c.name;
    }
}

// The first line of a call takes the log lock, which makes the set, so
// the take's own creation lines show only when the log goes elsewhere.
TEST_F(LocksTest, TraceLinesOfTakeAndRelease) {
    ws->set.lTraceLevel = 8;
    LockChannelSem(ws.get());
    FreeChannelSem(ws.get());
    const std::string key = std::to_string(ws->os.KeySemaphores);
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "    LockChannelSem() Entered",
                           "      LockSpecSem() Entered",
                           "      LockSpecSem() - generate sem shmem [/tmp/.QM1_Tessaryn.1]",
                           "      LockSpecSem() - ftok1 " + key + " ok",
                           "      LockSpecSem() Done",
                           "    FreeChannelSem() Entered",
                           "      FreeSpecSem() Entered",
                           "      FreeSpecSem() Done",
                       }));
    SetUp();
    ws->set.lTraceLevel = 8;
    LockAllSem(ws.get());
    FreeAllSem(ws.get());
    const std::string key2 = std::to_string(ws->os.KeySemaphores);
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "LockAllSem() Entered",
                           "  KeySemaphores -1",
                           "  Prepare sems",
                           "  generate semaphores shmem [/tmp/.QM1_Tessaryn.1]",
                           "  ftok1 " + key2 + " ok",
                           "  executing semop...",
                           "LockAllSem() Done",
                           "FreeAllSem() Entered",
                           "FreeAllSem() Done",
                       }));
}

TEST_F(LocksTest, TheLogLockWritesNoLineEvenWhenItFails) {
    ws->set.lTraceLevel = 8;
    LockLogSem(ws.get());
    FreeLogSem(ws.get());
    FreeLogSem(ws.get());  // not held: fails, silently
    symlink("/tmp/elsewhere", kKeyFile);
    RemoveSet();
    unlink(kKeyFile);
    symlink("/tmp/elsewhere", kKeyFile);
    EXPECT_EQ(LockLogSem(ws.get()), kLockRefused);
    LogData(0, "still written", ws.get());
    EXPECT_EQ(Texts(), (std::vector<std::string>{"still written"}));
    unlink(kKeyFile);
}

TEST_F(LocksTest, AReleaseWithoutATakeFailsAndLeavesTheValue) {
    LockRenameSem(ws.get());
    FreeRenameSem(ws.get());
    ASSERT_FALSE(Values().empty());
    EXPECT_EQ(FreeChannelSem(ws.get()), kLockFailed);
    EXPECT_TRUE(Logged("      FreeSpecSem() semop failed # 1"));
    EXPECT_EQ(Values(), std::vector<int>(6, 0));
    // Held by someone else: a release that took nothing gives nothing back.
    auto other = std::make_unique<WorkStorage>(*ws);
    other->os.HeldSems = 0;
    ASSERT_EQ(LockChannelSem(other.get()), kLockDone);
    EXPECT_EQ(FreeChannelSem(ws.get()), kLockFailed);
    EXPECT_EQ(Values()[1], 1);
    EXPECT_EQ(FreeChannelSem(other.get()), kLockDone);
    EXPECT_EQ(FreeAllSem(ws.get()), kLockFailed);
    EXPECT_TRUE(Logged("FreeAllSem() semop: semop failed"));
}

TEST_F(LocksTest, KeyFilePaths) {
    CopyText(ws->found.QMgrPrefix, sizeof ws->found.QMgrPrefix, "/var/mqm");
    CopyText(ws->found.QMgrDirectory, sizeof ws->found.QMgrDirectory, "QM1");
    struct Case {
        int tmp;
        int version;
        KeyFile which;
        const char *path;
    } cases[] = {
        {1, 9, KeyFile::kLockSet, "/tmp/.QM1_Tessaryn.1"},
        {1, 9, KeyFile::kChannelTable, "/tmp/.QM1_Tessaryn.2"},
        {0, 8, KeyFile::kLockSet, "/var/mqm/qmgrs/QM1/shmem/Tessaryn.1"},
        {0, 9, KeyFile::kLockSet, "/var/mqm/qmgrs/QM1/@ipcc/shmem/Tessaryn.1"},
        {0, 8, KeyFile::kChannelTable, "/var/mqm/qmgrs/QM1/shmem/Tessaryn.2a"},
        {0, 10, KeyFile::kChannelTable, "/var/mqm/qmgrs/QM1/@ipcc/shmem/Tessaryn.2a"},
    };
    for (const Case &c : cases) {
        ws->set.bTmpPath = c.tmp;
        ws->call.lExitParmsVersion = c.version;
        char out[kKeyPathSize];
        EXPECT_EQ(KeyFilePath(ws.get(), c.which, out), 0) << c.path;
        EXPECT_STREQ(out, c.path);
    }
    // A '/' in the name cannot lead out of /tmp.
    ws->set.bTmpPath = 1;
    CopyText(ws->call.QMgrName, sizeof ws->call.QMgrName, "../etc/QM");
    char out[kKeyPathSize];
    KeyFilePath(ws.get(), KeyFile::kLockSet, out);
    EXPECT_STREQ(out, "/tmp/...&etc&QM_Tessaryn.1");
    // 127 characters fit, 128 do not.
    ws->set.bTmpPath = 0;
    const std::string fixed = "/qmgrs/QM1/@ipcc/shmem/Tessaryn.1";
    CopyText(ws->found.QMgrPrefix, sizeof ws->found.QMgrPrefix, std::string(127 - fixed.size(), 'p').c_str());
    EXPECT_EQ(KeyFilePath(ws.get(), KeyFile::kLockSet, out), 0);
    EXPECT_EQ(std::strlen(out), 127u);
    CopyText(ws->found.QMgrPrefix, sizeof ws->found.QMgrPrefix, std::string(128 - fixed.size(), 'p').c_str());
    EXPECT_EQ(KeyFilePath(ws.get(), KeyFile::kLockSet, out), 128);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(LockChannelSem(ws.get()), kLockRefused);
    EXPECT_TRUE(Logged("Key file path of the lock set too long, max [127] was [128]"));
}

// Key files and sets that another local user could have planted are never
// used, and a link at a key file's name is never followed.
TEST_F(LocksTest, PlantedKeyFilesAndSetsAreRefused) {
    const std::string target = dir + "/target";
    ASSERT_TRUE(sandbox::WriteFile(target, "keep"));
    ASSERT_EQ(symlink(target.c_str(), kKeyFile), 0);
    EXPECT_EQ(LockChannelSem(ws.get()), kLockRefused);
    EXPECT_TRUE(Logged("Key file [/tmp/.QM1_Tessaryn.1] not used: Symbolic link, not followed"));
    EXPECT_EQ(ReadAll(target), "keep");
    unlink(kKeyFile);
    ASSERT_EQ(symlink("/tmp/missing-target", kKeyFile), 0);  // a dangling one: nothing is made there
    EXPECT_EQ(LockChannelSem(ws.get()), kLockRefused);
    EXPECT_NE(access("/tmp/missing-target", F_OK), 0);
    unlink(kKeyFile);

    // A pipe or a folder in its place: refused, and the take does not block.
    ASSERT_EQ(mkfifo(kKeyFile, 0660), 0);
    EXPECT_EQ(LockChannelSem(ws.get()), kLockRefused);
    EXPECT_TRUE(Logged("Key file [/tmp/.QM1_Tessaryn.1] not used: Not a regular file"));
    unlink(kKeyFile);
    ASSERT_EQ(mkdir(kKeyFile, 0750), 0);
    EXPECT_EQ(LockChannelSem(ws.get()), kLockRefused);
    rmdir(kKeyFile);

    // A key file of another user.
    ASSERT_TRUE(sandbox::WriteFile(kKeyFile, ""));
    ASSERT_EQ(chown(kKeyFile, 4242, 4242), 0);
    EXPECT_EQ(LockChannelSem(ws.get()), kLockRefused);
    EXPECT_TRUE(Logged("Key file [/tmp/.QM1_Tessaryn.1] not used: Owned by another user or writable by others"));
    unlink(kKeyFile);

    // A set under our key that others may write, or that another user owns.
    for (int variant = 0; variant < 2; ++variant) {
        SetUp();
        ASSERT_TRUE(sandbox::WriteFile(kKeyFile, ""));
        chmod(kKeyFile, 0660);
        const bool writable = variant == 0;
        ASSERT_GE(PlantSemaphoreSet(kKeyFile, kSemCount, writable ? 0666 : 0660, writable ? getuid() : 4242), 0);
        EXPECT_EQ(LockChannelSem(ws.get()), kLockRefused) << variant;
        EXPECT_TRUE(Logged("Semaphore set of key file [/tmp/.QM1_Tessaryn.1] not used: Owned by another user or "
                           "writable by others"))
            << variant;
        EXPECT_EQ(Values(), std::vector<int>(6, 0)) << variant;
    }
}

// A key file with a second name may be another queue manager's, linked
// at ours by another user where the host allows hard links to others'
// files: the two names cannot be told apart, so it is not used, even when
// the second name was made after the first take. Its times are refreshed
// only while the name holds the file that was checked, with no other name.
TEST_F(LocksTest, AKeyFileWithAnotherNameIsRefusedAndKeepsItsTimes) {
    const std::string other = "/tmp/.QM2_Tessaryn.1";
    unlink(other.c_str());
    ASSERT_EQ(LockChannelSem(ws.get()), kLockDone);
    ASSERT_EQ(FreeChannelSem(ws.get()), kLockDone);
    ASSERT_EQ(link(kKeyFile, other.c_str()), 0);
    auto next = NextCall(kTraceLevelOfTakes);  // derives afresh
    EXPECT_EQ(LockChannelSem(next.get()), kLockRefused);
    EXPECT_TRUE(Logged("Key file [/tmp/.QM1_Tessaryn.1] not used: Has other hard links"));
    int key = 0;
    EXPECT_EQ(plat::KeyOfFile(other.c_str(), kIpcProjectId, &key), plat::kOtherHardLinks);
    unlink(other.c_str());

    const time_t old = time(nullptr) - 3 * 24 * 3600;
    auto age = [&](const std::string &path) {
        const struct timespec times[2] = {{old, 0}, {old, 0}};
        return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
    };
    auto modified = [](const std::string &path) {
        struct stat st {};
        lstat(path.c_str(), &st);
        return st.st_mtime;
    };
    const std::string target = dir + "/target";
    struct Case {
        const char *what;
        std::function<void()> change;  // what happens at the name after the look
        int result;
        std::string timesOf;  // the file whose times are looked at
    } cases[] = {
        {"unchanged", [] {}, 0, kKeyFile},
        {"linked elsewhere meanwhile", [&] { ASSERT_EQ(link(kKeyFile, other.c_str()), 0); }, plat::kOtherHardLinks,
         kKeyFile},
        {"another file put at the name",
         [&] {
             ASSERT_TRUE(sandbox::WriteFile(other, ""));
             ASSERT_TRUE(age(other));
             ASSERT_EQ(rename(other.c_str(), kKeyFile), 0);
         },
         ESTALE, kKeyFile},
        {"a symbolic link put at the name",
         [&] {
             ASSERT_TRUE(sandbox::WriteFile(target, ""));
             ASSERT_TRUE(age(target));
             unlink(kKeyFile);
             ASSERT_EQ(symlink(target.c_str(), kKeyFile), 0);
         },
         plat::kLinkNotFollowed, target},
    };
    for (const Case &c : cases) {
        unlink(kKeyFile);
        unlink(other.c_str());
        ASSERT_TRUE(sandbox::WriteFile(kKeyFile, ""));
        ASSERT_TRUE(age(kKeyFile));
        plat::KeyFileLook look{};
        ASSERT_EQ(plat::LookAtKeyFile(kKeyFile, &look), 0);
        c.change();
        EXPECT_EQ(plat::RefreshFileTimes(kKeyFile, look), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_GT(modified(c.timesOf), old + 3600) << c.what;
        } else {
            EXPECT_EQ(modified(c.timesOf), old) << c.what;
        }
    }
    unlink(kKeyFile);
    unlink(other.c_str());
}

// A key file or set planted by another user with no access for us at
// all: it is not ours, so the take refuses rather than letting the section
// run unlocked. Played by a child that takes a third user's identity (root
// may use anything).
TEST_F(LocksTest, AKeyFileOrSetWeMayNotUseAtAllIsRefused) {
    ASSERT_EQ(geteuid(), 0u) << "needs root to act as two other users";
    constexpr uid_t kUser = 4242, kPlanter = 4243;
    struct Case {
        const char *what;
        uid_t keyOwner;
        mode_t keyMode;
        bool plantSet;
        const char *line;
    } cases[] = {
        {"key file", kPlanter, 0600, false,
         "Key file [/tmp/.QM1_Tessaryn.1] not used: Owned by another user or writable by others"},
        {"set", kUser, 0660, true,
         "Semaphore set of key file [/tmp/.QM1_Tessaryn.1] not used: Owned by another user or writable by others"},
    };
    for (const Case &c : cases) {
        SetUp();
        ASSERT_TRUE(sandbox::WriteFile(kKeyFile, ""));
        ASSERT_EQ(chown(kKeyFile, c.keyOwner, c.keyOwner), 0);
        chmod(kKeyFile, c.keyMode);
        if (c.plantSet) {
            ASSERT_GE(PlantSemaphoreSet(kKeyFile, kSemCount, 0600, kPlanter, kPlanter), 0);
        }
        const std::string logs = dir + "/user/";
        ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
        ASSERT_EQ(chown(logs.c_str(), kUser, kUser), 0);

        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setresgid(kUser, kUser, kUser) != 0 || setresuid(kUser, kUser, kUser) != 0) _exit(3);
            auto mine = std::make_unique<WorkStorage>(*ws);
            CopyText(mine->set.LogPath, sizeof mine->set.LogPath, logs.c_str());
            const int take = LockChannelSem(mine.get());
            const bool said = ReadAll(logs + "Tessaryn001.log").find(std::string(c.line) + "\n") != std::string::npos;
            _exit(take == kLockRefused && said ? 0 : take == kLockFailed ? 1 : 2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 3) << "cannot act as another user here";
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.what << " (1: the section ran unlocked; 2: refused without its line)";
        if (c.plantSet) {
            EXPECT_EQ(Values(), std::vector<int>(6, 0)) << c.what;
        }
    }
}

// A call's later takes use the set its first take found ours; one removed
// meanwhile is derived again.
TEST_F(LocksTest, TheSetOfACallsFirstTakeServesItsLaterTakes) {
    ASSERT_EQ(LockLogSem(ws.get()), kLockDone);
    ASSERT_EQ(FreeLogSem(ws.get()), kLockDone);
    const int first = SetId();
    ASSERT_GE(first, 0);
    EXPECT_EQ(ws->os.LockSetId, first);

    RemoveSet();
    EXPECT_EQ(LockChannelSem(ws.get()), kLockDone);
    EXPECT_NE(SetId(), first);
    EXPECT_EQ(Values(), (std::vector<int>{0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(FreeChannelSem(ws.get()), kLockDone);
    EXPECT_EQ(Values(), std::vector<int>(6, 0));
    EXPECT_EQ(ws->os.LockSetId, SetId());

    // A take of this call whose key file is another one derives its own set.
    const int tmpSet = SetId();
    ws->set.bTmpPath = 0;
    ws->call.lExitParmsVersion = 9;
    CopyText(ws->found.QMgrPrefix, sizeof ws->found.QMgrPrefix, dir.c_str());
    CopyText(ws->found.QMgrDirectory, sizeof ws->found.QMgrDirectory, "QM1");
    EXPECT_EQ(LockChannelSem(ws.get()), kLockFailed);  // no folder for its key file
    EXPECT_EQ(ws->os.LockSetId, -1);
    const std::string shmem = dir + "/qmgrs/QM1/@ipcc/shmem";
    ASSERT_EQ(system(("mkdir -p " + shmem).c_str()), 0);
    EXPECT_EQ(LockChannelSem(ws.get()), kLockDone);
    const int own = semget(ftok((shmem + "/Tessaryn.1").c_str(), kIpcProjectId), 0, 0);
    EXPECT_GE(own, 0);
    EXPECT_NE(own, tmpSet);
    EXPECT_EQ(ws->os.LockSetId, own);
    EXPECT_EQ(FreeChannelSem(ws.get()), kLockDone);
    semctl(own, 0, IPC_RMID);
}

// Later calls of the process start from the set an earlier one found ours,
// and derive afresh whenever the key file or the set is no longer the one
// remembered: every take then holds the set that the key names now, the
// one every other process waits on, or refuses one not ours.
TEST_F(LocksTest, LaterCallsTakeTheSetTheKeyNamesNow) {
    struct Case {
        const char *what;
        bool removeSet;      // the set removed (an administrator's ipcrm)...
        bool makeSetAnew;    // ...and made anew under the same key by another process
        bool newKeyFile;     // the key file removed and made anew: another key
        bool plantUnderNew;  // a set others may write planted under the new key
    } cases[] = {
        {"set removed", true, false, false, false},
        {"set removed and made anew", true, true, false, false},
        {"key file made anew", false, false, true, false},
        {"untrusted set under the new key", false, false, true, true},
    };
    for (const Case &c : cases) {
        SetUp();
        // An earlier call takes and gives back: its set is remembered.
        ASSERT_EQ(LockChannelSem(ws.get()), kLockDone) << c.what;
        ASSERT_EQ(FreeChannelSem(ws.get()), kLockDone) << c.what;
        const int before = SetId();
        const key_t oldKey = ftok(kKeyFile, kIpcProjectId);
        ASSERT_GE(before, 0) << c.what;

        if (c.removeSet) RemoveSet();
        if (c.makeSetAnew) {
            ASSERT_GE(semget(oldKey, kSemCount, IPC_CREAT | 0660), 0) << c.what;
        }
        if (c.newKeyFile) {
            const std::string spare = dir + "/spare";  // keeps the old inode, so the new file has another
            ASSERT_EQ(rename(kKeyFile, spare.c_str()), 0) << c.what;
            ASSERT_TRUE(sandbox::WriteFile(kKeyFile, "")) << c.what;
            chmod(kKeyFile, 0660);
            ASSERT_NE(ftok(kKeyFile, kIpcProjectId), oldKey) << c.what;
        }
        if (c.plantUnderNew) {
            ASSERT_GE(semget(ftok(kKeyFile, kIpcProjectId), kSemCount, IPC_CREAT | 0666), 0) << c.what;
        }

        auto next = NextCall(0);
        if (c.plantUnderNew) {
            EXPECT_EQ(LockChannelSem(next.get()), kLockRefused) << c.what;
            EXPECT_TRUE(Logged("Semaphore set of key file [/tmp/.QM1_Tessaryn.1] not used: Owned by another user or "
                               "writable by others"));
            EXPECT_EQ(LockLogSem(NextCall(0).get()), kLockRefused) << c.what;
            EXPECT_EQ(Values(), std::vector<int>(6, 0)) << c.what;
        } else {
            EXPECT_EQ(LockChannelSem(next.get()), kLockDone) << c.what;
            EXPECT_EQ(Values(), (std::vector<int>{0, 1, 0, 0, 0, 0})) << c.what;
            EXPECT_EQ(next->os.LockSetId, SetId()) << c.what;
            EXPECT_EQ(next->os.KeySemaphores, static_cast<int>(ftok(kKeyFile, kIpcProjectId))) << c.what;
            EXPECT_EQ(FreeChannelSem(next.get()), kLockDone) << c.what;
            EXPECT_EQ(Values(), std::vector<int>(6, 0)) << c.what;
            EXPECT_EQ(next->os.HeldSems, 0u) << c.what;
        }
        if (c.removeSet) {
            EXPECT_NE(SetId(), before) << c.what;
        }
        if (c.newKeyFile) {
            EXPECT_EQ(semctl(before, kSemChannel, GETVAL), 0) << c.what << ": the old set was not touched";
            semctl(before, 0, IPC_RMID);
        }
    }
}

// A set made writable by others after the process found it ours is
// refused by the next take that derives (a traced one), and from then on
// by every take: the refusal forgets the remembered set.
TEST_F(LocksTest, ARefusedSetIsNoLongerRemembered) {
    ASSERT_EQ(LockChannelSem(ws.get()), kLockDone);
    ASSERT_EQ(FreeChannelSem(ws.get()), kLockDone);
    struct semid_ds ds {};
    union {
        int val;
        struct semid_ds *buf;
    } arg;
    arg.buf = &ds;
    ASSERT_EQ(semctl(SetId(), 0, IPC_STAT, arg), 0);
    ds.sem_perm.mode = 0666;
    ASSERT_EQ(semctl(SetId(), 0, IPC_SET, arg), 0);

    EXPECT_EQ(LockChannelSem(NextCall(kTraceLevelOfTakes).get()), kLockRefused);
    EXPECT_EQ(LockLogSem(NextCall(0).get()), kLockRefused);
    EXPECT_EQ(LockChannelSem(NextCall(0).get()), kLockRefused);
    EXPECT_EQ(Values(), std::vector<int>(6, 0));
}

// A set at the key with another number of members than ours (planted
// before the first take: semget for six members fails on a smaller one
// before any check of who made it) is not ours: every lock of it refuses,
// the log lock silently, and the planted set is left as it was.
TEST_F(LocksTest, ASetOfAnotherSizeIsRefused) {
    for (int members : {1, 3, 7}) {
        SetUp();
        ASSERT_TRUE(sandbox::WriteFile(kKeyFile, ""));
        chmod(kKeyFile, 0660);
        const int planted = semget(ftok(kKeyFile, kIpcProjectId), members, IPC_CREAT | 0660);
        ASSERT_GE(planted, 0) << members;
        const struct {
            int (*take)(WorkStorage *);
            int (*give)(WorkStorage *);
        } locks[] = {{LockChannelSem, FreeChannelSem}, {LockAllSem, FreeAllSem}, {LockRenameSem, FreeRenameSem}};
        for (const auto &l : locks) {
            const int rc = l.take(ws.get());
            EXPECT_EQ(rc, kLockRefused) << members;
            if (rc == kLockDone) l.give(ws.get());
        }
        const auto lines = Texts();
        EXPECT_EQ(lines, std::vector<std::string>(
                             3, "Semaphore set of key file [/tmp/.QM1_Tessaryn.1] not used: Wrong number of members"))
            << members;
        EXPECT_EQ(LockLogSem(NextCall(0).get()), kLockRefused) << members;
        EXPECT_EQ(Texts().size(), lines.size()) << members << ": the log lock writes no line";
        for (int i = 0; i < members; ++i) EXPECT_EQ(semctl(planted, i, GETVAL), 0) << members;
        EXPECT_EQ(ws->os.HeldSems, 0u) << members;
    }
}

// An identifier found earlier (kept by the call, or remembered by the
// process) is handed to another set once ours is removed (an ipcrm) and
// the slot's sequence number comes round, which another user can force; or
// the set there is changed. Before a take on it, one look finds out: the
// take derives afresh, so it holds the set the key names now, or refuses
// one not ours, and never waits on or changes the set at the old
// identifier. The identifier is handed on here through sem_next_id.
TEST_F(LocksTest, ATakeNeverUsesAnIdentifierThatNowHoldsAnotherSet) {
    enum Change { kPrivateSetAtTheId, kOursMadeWritable, kOursGivenAway };
    struct Case {
        const char *what;
        Change change;
        bool sameCall;  // the call's kept set, else the process's remembered one
        int take;       // what the take then answers
    } cases[] = {
        {"private set at the identifier, later call", kPrivateSetAtTheId, false, kLockDone},
        {"private set at the identifier, same call", kPrivateSetAtTheId, true, kLockDone},
        {"set made writable by others, later call", kOursMadeWritable, false, kLockRefused},
        {"set made writable by others, same call", kOursMadeWritable, true, kLockRefused},
        {"set given to another user, later call", kOursGivenAway, false, kLockRefused},
    };
    for (const Case &c : cases) {
        SetUp();
        ASSERT_EQ(LockChannelSem(ws.get()), kLockDone) << c.what;
        ASSERT_EQ(FreeChannelSem(ws.get()), kLockDone) << c.what;
        const int before = SetId();
        ASSERT_GE(before, 0) << c.what;
        ASSERT_EQ(ws->os.LockSetId, before) << c.what;

        int other = -1;
        if (c.change == kPrivateSetAtTheId) {
            RemoveSet();
            ASSERT_TRUE(NextSetIdIs(before)) << c.what << ": cannot choose the next identifier";
            other = semget(IPC_PRIVATE, kSemCount, IPC_CREAT | 0600);
            ASSERT_EQ(other, before) << c.what;
        } else {
            struct semid_ds ds {};
            union {
                int val;
                struct semid_ds *buf;
            } arg;
            arg.buf = &ds;
            ASSERT_EQ(semctl(before, 0, IPC_STAT, arg), 0) << c.what;
            if (c.change == kOursMadeWritable) ds.sem_perm.mode = 0666;
            if (c.change == kOursGivenAway) ds.sem_perm.uid = 4242;
            ASSERT_EQ(semctl(before, 0, IPC_SET, arg), 0) << c.what;
        }

        std::unique_ptr<WorkStorage> later = c.sameCall ? nullptr : NextCall(0);
        WorkStorage *call = c.sameCall ? ws.get() : later.get();
        call->set.lTraceLevel = 0;
        EXPECT_EQ(LockChannelSem(call), c.take) << c.what;
        if (c.change == kPrivateSetAtTheId) {
            for (int i = 0; i < kSemCount; ++i) EXPECT_EQ(semctl(other, i, GETVAL), 0) << c.what << ": member " << i;
            EXPECT_NE(SetId(), other) << c.what;
            EXPECT_EQ(Values(), (std::vector<int>{0, 1, 0, 0, 0, 0})) << c.what;
            EXPECT_EQ(call->os.LockSetId, SetId()) << c.what;
            EXPECT_EQ(FreeChannelSem(call), kLockDone) << c.what;
            semctl(other, 0, IPC_RMID);
        } else {
            EXPECT_EQ(Values(), std::vector<int>(6, 0)) << c.what;
            EXPECT_TRUE(Logged("Semaphore set of key file [/tmp/.QM1_Tessaryn.1] not used: Owned by another user or "
                               "writable by others"))
                << c.what;
            EXPECT_EQ(LockLogSem(NextCall(0).get()), kLockRefused) << c.what;
        }
    }
}

// The look at a set's identifier is made before the take's gate: a take
// held in the gate for longer looks again before its semop, so that an
// identifier handed to another set meanwhile is not used.
TEST_F(LocksTest, ATakeHeldInItsGateLooksAtTheIdentifierAgain) {
    ASSERT_EQ(LockChannelSem(ws.get()), kLockDone);
    ASSERT_EQ(FreeChannelSem(ws.get()), kLockDone);
    const int before = SetId();
    ASSERT_GE(before, 0);
    std::unique_ptr<WorkStorage> later = NextCall(0);

    EnterGate(Gate::kChannel);
    std::atomic<int> taken{-1};
    std::thread taker([&] { taken = LockChannelSem(later.get()); });
    // The taker has made its look and waits in the gate.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    RemoveSet();
    ASSERT_TRUE(NextSetIdIs(before)) << "cannot choose the next identifier";
    const int other = semget(IPC_PRIVATE, kSemCount, IPC_CREAT | 0600);
    ASSERT_EQ(other, before);
    LeaveGate(Gate::kChannel);
    taker.join();

    EXPECT_EQ(taken.load(), kLockDone);
    for (int i = 0; i < kSemCount; ++i) EXPECT_EQ(semctl(other, i, GETVAL), 0) << "member " << i;
    EXPECT_NE(SetId(), other);
    EXPECT_EQ(Values(), (std::vector<int>{0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(FreeChannelSem(later.get()), kLockDone);
    semctl(other, 0, IPC_RMID);
}

// A process killed while it holds a lock does not block the others.
TEST_F(LocksTest, AKilledHolderGivesItsLockBack) {
    ASSERT_EQ(LockChannelSem(ws.get()), kLockDone);  // makes the set
    ASSERT_EQ(FreeChannelSem(ws.get()), kLockDone);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto mine = std::make_unique<WorkStorage>(*ws);
        mine->os.HeldSems = 0;
        int rc = LockAllSem(mine.get());
        char c = rc == kLockDone ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    EXPECT_EQ(Values()[0], 1);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(Values(), std::vector<int>(6, 0));
    EXPECT_EQ(LockChannelSem(ws.get()), kLockDone);
    EXPECT_EQ(FreeChannelSem(ws.get()), kLockDone);
}

// The named locks as a table for the tests below.
struct NamedLock {
    const char *name;
    int (*take)(WorkStorage *);
    int (*give)(WorkStorage *);
};
const NamedLock kNamedLocks[] = {
    {"table-wide", LockAllSem, FreeAllSem},
    {"channel", LockChannelSem, FreeChannelSem},
    {"log", LockLogSem, FreeLogSem},
    {"rename", LockRenameSem, FreeRenameSem},
};

// How many takes sleep on the semaphores of set id.
int Sleeping(int id) {
    int n = 0;
    for (int s = 0; s < kSemCount; ++s) n += semctl(id, s, GETZCNT);
    return n;
}

// WaitForASleeper: waits until some thread sleeps on a semaphore of set
// id, ten seconds at most. A take that finds the lock held tries again
// without waiting for well under a millisecond before it sleeps on the
// semaphore; a loaded machine may take far longer to get the thread there.
void WaitForASleeper(int id) {
    for (int i = 0; i < 2000 && Sleeping(id) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A child that holds lock l of a copy of ws until Release; Held() once it
// holds it (false when the take failed or no child could be made). The
// destructor releases it and reaps the child.
class HeldInChild {
public:
    HeldInChild(const NamedLock &l, const WorkStorage &ws) {
        if (pipe(ready_) != 0 || pipe(release_) != 0) return;
        pid_ = fork();
        if (pid_ != 0) return;
        auto mine = std::make_unique<WorkStorage>(ws);
        mine->os.HeldSems = 0;
        const char c = l.take(mine.get()) == kLockDone ? 'y' : 'n';
        (void)!write(ready_[1], &c, 1);
        char go = 0;
        (void)!read(release_[0], &go, 1);
        l.give(mine.get());
        _exit(0);
    }
    ~HeldInChild() {
        Release();
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        for (int fd : {ready_[0], ready_[1], release_[0], release_[1]})
            if (fd >= 0) close(fd);
    }
    bool Held() {
        char c = 0;
        return pid_ > 0 && read(ready_[0], &c, 1) == 1 && c == 'y';
    }
    // Tells the child to give the lock back (once).
    void Release() {
        if (pid_ > 0 && !released_) released_ = write(release_[1], "x", 1) == 1;
    }

private:
    int ready_[2] = {-1, -1}, release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool released_ = false;
};

// Whether fn, run in a child forked now, returns true there within ten
// seconds; a child that hangs is killed.
bool ForkedChildSucceeds(const std::function<bool()> &fn) {
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) _exit(fn() ? 0 : 1);
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

// While another process holds a lock, eight threads of this process that
// want it wait for it one at a time on the semaphore (the others wait in
// the process's own gate); when it is given back, every one of them takes
// it in turn, and all is free at the end.
TEST_F(LocksTest, ThreadsOfOneProcessWaitOnTheSemaphoreOneAtATime) {
    constexpr int kThreads = 8;
    ASSERT_EQ(LockChannelSem(ws.get()), kLockDone);  // makes the set
    ASSERT_EQ(FreeChannelSem(ws.get()), kLockDone);
    for (const NamedLock &l : kNamedLocks) {
        HeldInChild holder(l, *ws);
        ASSERT_TRUE(holder.Held()) << l.name;

        std::vector<std::unique_ptr<WorkStorage>> calls;
        for (int t = 0; t < kThreads; ++t) calls.push_back(NextCall(0));
        std::atomic<int> taken{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < kThreads; ++t)
            pool.emplace_back([&, t] {
                if (l.take(calls[t].get()) == kLockDone) ++taken;
                l.give(calls[t].get());
            });
        const int id = SetId();
        WaitForASleeper(id);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(Sleeping(id), 1) << l.name << ": threads waiting on the set";

        holder.Release();
        for (auto &t : pool) t.join();
        EXPECT_EQ(taken.load(), kThreads) << l.name;
        EXPECT_EQ(Values(), std::vector<int>(kSemCount, 0)) << l.name;
    }
}

// While a thread of this process holds a lock, the others of the process
// that want it wait in the process's own gate, which the holder keeps with
// the lock: none of them sleeps on the semaphore meanwhile. Given back, the
// lock passes to each of them in turn, and all is free at the end.
TEST_F(LocksTest, ThreadsWantingALockTheirProcessHoldsWaitInTheGate) {
    constexpr int kThreads = 8;
    ASSERT_EQ(LockChannelSem(ws.get()), kLockDone);  // makes the set
    ASSERT_EQ(FreeChannelSem(ws.get()), kLockDone);
    for (const NamedLock &l : kNamedLocks) {
        auto holder = NextCall(0);
        ASSERT_EQ(l.take(holder.get()), kLockDone) << l.name;
        std::vector<std::unique_ptr<WorkStorage>> calls;
        for (int t = 0; t < kThreads; ++t) calls.push_back(NextCall(0));
        std::atomic<int> taken{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < kThreads; ++t)
            pool.emplace_back([&, t] {
                if (l.take(calls[t].get()) == kLockDone) ++taken;
                l.give(calls[t].get());
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(Sleeping(SetId()), 0) << l.name << ": threads waiting on the set";
        EXPECT_EQ(taken.load(), 0) << l.name;
        EXPECT_EQ(l.give(holder.get()), kLockDone) << l.name;
        for (auto &t : pool) t.join();
        EXPECT_EQ(taken.load(), kThreads) << l.name;
        EXPECT_EQ(Values(), std::vector<int>(kSemCount, 0)) << l.name;
    }
}

// A fork while a thread of this process holds a lock (and its gate) leaves
// a child whose take waits for the parent's release, as another process's
// would, and then gets the lock.
TEST_F(LocksTest, AForkWhileAThreadHoldsALockLeavesAChildThatTakesItOnceGivenBack) {
    ASSERT_EQ(LockChannelSem(ws.get()), kLockDone);  // makes the set
    ASSERT_EQ(FreeChannelSem(ws.get()), kLockDone);
    for (const NamedLock &l : kNamedLocks) {
        auto holder = NextCall(0);
        std::atomic<int> taken{-1};
        std::atomic<bool> release{false};
        std::thread t([&] {
            taken = l.take(holder.get());
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            l.give(holder.get());
        });
        while (taken < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(taken.load(), kLockDone) << l.name;
        std::thread later([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            release = true;
        });
        auto child = NextCall(0);
        EXPECT_TRUE(ForkedChildSucceeds([&] {
            const bool took = l.take(child.get()) == kLockDone;
            return l.give(child.get()) == kLockDone && took;
        })) << l.name;
        later.join();
        t.join();
        EXPECT_EQ(Values(), std::vector<int>(kSemCount, 0)) << l.name;
    }
}

// A fork while a thread of this process waits for a lock (another process
// holds it) or holds the module's own lock leaves a child whose first take
// gets it, instead of waiting for ever on a thread the child does not have.
TEST_F(LocksTest, AForkWhileAnotherThreadWaitsForALockLeavesAChildThatTakesIt) {
    ASSERT_EQ(LockChannelSem(ws.get()), kLockDone);  // makes the set
    ASSERT_EQ(FreeChannelSem(ws.get()), kLockDone);
    for (const NamedLock &l : kNamedLocks) {
        HeldInChild holder(l, *ws);
        ASSERT_TRUE(holder.Held()) << l.name;
        auto waiter = NextCall(0);
        std::thread t([&] {
            l.take(waiter.get());
            l.give(waiter.get());
        });
        const int id = SetId();
        WaitForASleeper(id);
        EXPECT_EQ(Sleeping(id), 1) << l.name << ": the thread does not wait";
        // The child's take waits for the holder's release as any other
        // process's does: the holder gives the lock back a moment later.
        std::thread later([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            holder.Release();
        });
        auto child = NextCall(0);
        EXPECT_TRUE(ForkedChildSucceeds([&] {
            const bool took = l.take(child.get()) == kLockDone;
            return l.give(child.get()) == kLockDone && took;
        })) << l.name;
        later.join();
        t.join();
    }

    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        plat::ModuleLock();
        held = true;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        plat::ModuleUnlock();
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(ForkedChildSucceeds([] {
        plat::ModuleLock();
        plat::ModuleUnlock();
        return true;
    })) << "the module lock";
    done = true;
    holder.join();
}

}  // namespace
