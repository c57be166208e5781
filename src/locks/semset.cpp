// The lock set of a queue manager (Linux): one System V set of six
// semaphores, 0 free and 1 held, every operation with SEM_UNDO so that a
// process that ends holding a lock gives it back. The key is derived again
// at every take; a release opens the set by the key of the call's last take.
#include <cstdio>

#include "locks/locks.h"
#include "core/sink.h"
#include "platform/platform.h"

namespace {

// The texts of one take's steps, which differ between the table-wide lock
// and a single semaphore.
struct TakeTexts {
    const char *generate;
    const char *ftokError;
    const char *ftokOk;
    int ftokOkLevel;
    const char *create;
    const char *createDone;  // null: no line
    const char *semgetError;
};

const TakeTexts kAllTexts = {
    "  generate semaphores shmem [%s]", "ftok error -1", "  ftok1 %ld ok", 8,
    "  Create semaphores...",           "  Create semaphores... Done", "  semget error -1",
};
const TakeTexts kSpecTexts = {
    "      LockSpecSem() - generate sem shmem [%s]", "      LockSpecSem() - ftok error -1",
    "      LockSpecSem() - ftok1 %ld ok",            3,
    "      LockSpecSem() - Create semaphores...",    nullptr,
    "      LockSpecSem() - semget error -1",
};

// The lines of one lock operation: none at all for the log lock, whose
// failures must never recurse into the log writer.
struct Lines {
    WorkStorage *pWS;
    bool silent;
    template <typename... A>
    void Put(int level, const char *fmt, A... args) const {
        if (silent) return;
        if constexpr (sizeof...(A) == 0)
            SinkLine(level, pWS, "%s", fmt);
        else
            SinkLine(level, pWS, fmt, args...);
    }
};

// The system's text for err after "ftok" on standard error, as perror
// would print it.
void PrintFtokError(int err) {
    char text[128];
    plat::ErrorText(err, text, sizeof text);
    std::fprintf(stderr, "ftok: %s\n", text);
}

// OpenSetForTake: derives the key of the call's lock set (kept in
// KeySemaphores) and opens the set, creating it when missing. Returns
// kLockDone with *id, or the outcome of the failure after its lines.
int OpenSetForTake(WorkStorage *pWS, const TakeTexts &t, const Lines &out, int *id) {
    char path[kKeyPathSize];
    if (long needed = KeyFilePath(pWS, KeyFile::kLockSet, path)) {
        out.Put(0, "Key file path of the lock set too long, max [%d] was [%ld]", kKeyPathSize - 1, needed);
        return kLockRefused;
    }
    out.Put(3, t.generate, path);
    int key = -1;
    int err = plat::KeyOfFile(path, kIpcProjectId, &key);
    if (err == plat::kUntrustedObject || err == plat::kLinkNotFollowed || err == plat::kNotRegularFile) {
        char why[128];
        out.Put(0, "Key file [%s] not used: %s", path, plat::ErrorText(err, why, sizeof why));
        return kLockRefused;
    }
    if (err != 0) {
        out.Put(0, t.ftokError);
        PrintFtokError(err);
        return kLockFailed;
    }
    pWS->os.KeySemaphores = key;
    out.Put(t.ftokOkLevel, t.ftokOk, static_cast<long>(key));
    *id = plat::SemaphoreSet(key, kSemCount, false, &err);
    if (*id < 0 && err != plat::kUntrustedObject) {
        out.Put(3, t.create);
        *id = plat::SemaphoreSet(key, kSemCount, true, &err);
        if (*id >= 0 && t.createDone) out.Put(3, t.createDone);
    }
    if (*id < 0 && err == plat::kUntrustedObject) {
        char why[128];
        out.Put(0, "Semaphore set of key file [%s] not used: %s", path, plat::ErrorText(err, why, sizeof why));
        return kLockRefused;
    }
    if (*id < 0) {
        out.Put(0, t.semgetError);
        return kLockFailed;
    }
    return kLockDone;
}

// The set by the key of the call's last take, without creating it; -1 when
// it cannot be opened or is not ours.
int OpenSetForRelease(const WorkStorage *pWS) {
    int err = 0;
    return plat::SemaphoreSet(pWS->os.KeySemaphores, kSemCount, false, &err);
}

constexpr unsigned Bit(int n) { return 1u << n; }

}  // namespace

int LockAllSem(WorkStorage *pWS) {
    const Lines out{pWS, false};
    const int before = pWS->os.KeySemaphores;  // the first line's own log lock derives it again
    out.Put(3, "LockAllSem() Entered");
    out.Put(3, "  KeySemaphores %d", before);
    out.Put(3, "  Prepare sems");
    int id = -1;
    if (int rc = OpenSetForTake(pWS, kAllTexts, out, &id)) return rc;
    out.Put(3, "  executing semop...");
    const plat::SemOp ops[] = {{kSemTable, 0, false}, {kSemTable, 1, true}, {kSemChannel, 0, false}, {kSemChannel, 1, true}};
    if (int err = plat::SemaphoreOps(id, ops, 4)) {
        char text[128];
        out.Put(0, "LockAllSem() semop: semop failed rc: %d errno: %d %s", -1, err,
                plat::ErrorText(err, text, sizeof text));
        return kLockFailed;
    }
    pWS->os.HeldSems |= Bit(kSemTable) | Bit(kSemChannel);
    out.Put(3, "LockAllSem() Done");
    return kLockDone;
}

int FreeAllSem(WorkStorage *pWS) {
    const Lines out{pWS, false};
    out.Put(3, "FreeAllSem() Entered");
    int id = OpenSetForRelease(pWS);
    if (id < 0) {
        out.Put(3, "FreeAllSem() semget failed ...");
        return kLockFailed;
    }
    // Only what this call holds is given back: a release of a lock held by
    // another process would let two into its section.
    const unsigned both = Bit(kSemTable) | Bit(kSemChannel);
    const plat::SemOp ops[] = {{kSemTable, -1, true}, {kSemChannel, -1, true}};
    if ((pWS->os.HeldSems & both) != both || plat::SemaphoreOps(id, ops, 2) != 0) {
        out.Put(0, "FreeAllSem() semop: semop failed");
        return kLockFailed;
    }
    pWS->os.HeldSems &= ~both;
    out.Put(3, "FreeAllSem() Done");
    return kLockDone;
}

int LockSpecSem(int n, WorkStorage *pWS) {
    if (n < 0 || n >= kSemCount) return kLockFailed;
    const Lines out{pWS, n == kSemLog};
    out.Put(3, "      LockSpecSem() Entered");
    int id = -1;
    if (int rc = OpenSetForTake(pWS, kSpecTexts, out, &id)) return rc;
    const unsigned short num = static_cast<unsigned short>(n);
    const plat::SemOp ops[] = {{num, 0, false}, {num, 1, true}};
    if (int err = plat::SemaphoreOps(id, ops, 2)) {
        char text[128];
        out.Put(0, "      LockSpecSem() semop: semop failed # %d rc: %d errno: %d %s", n, -1, err,
                plat::ErrorText(err, text, sizeof text));
        return kLockFailed;
    }
    pWS->os.HeldSems |= Bit(n);
    out.Put(3, "      LockSpecSem() Done");
    return kLockDone;
}

int FreeSpecSem(int n, WorkStorage *pWS) {
    if (n < 0 || n >= kSemCount) return kLockFailed;
    const Lines out{pWS, n == kSemLog};
    out.Put(3, "      FreeSpecSem() Entered");
    int id = OpenSetForRelease(pWS);
    if (id < 0) {
        out.Put(0, "      FreeSpecSem() semget failed # %d", n);
        return kLockFailed;
    }
    const plat::SemOp op = {static_cast<unsigned short>(n), -1, true};
    if ((pWS->os.HeldSems & Bit(n)) == 0 || plat::SemaphoreOps(id, &op, 1) != 0) {
        out.Put(0, "      FreeSpecSem() semop failed # %d", n);
        return kLockFailed;
    }
    pWS->os.HeldSems &= ~Bit(n);
    out.Put(3, "      FreeSpecSem() Done");
    return kLockDone;
}

// The named locks: semaphores of the set on Linux, named mutexes on
// Windows (locks/mutexes.cpp).
int LockChannelSem(WorkStorage *pWS) {
    SinkLine(3, pWS, "%s", "    LockChannelSem() Entered");
    return plat::kWindows ? LockChannelMutex(pWS) : LockSpecSem(kSemChannel, pWS);
}

int FreeChannelSem(WorkStorage *pWS) {
    SinkLine(3, pWS, "%s", "    FreeChannelSem() Entered");
    return plat::kWindows ? FreeChannelMutex(pWS) : FreeSpecSem(kSemChannel, pWS);
}

// The rename lock. Windows: one mutex for the whole machine, waited for
// in 5 ms steps without limit; kLockRefused when it cannot be opened.
int LockRenameSem(WorkStorage *pWS) {
    if (plat::kWindows) return LockRenameMutex(pWS);
    SinkLine(3, pWS, "%s", "    LockRenameSem() Entered");
    return LockSpecSem(kSemRename, pWS);
}

int FreeRenameSem(WorkStorage *pWS) {
    if (plat::kWindows) return FreeRenameMutex(pWS);
    SinkLine(3, pWS, "%s", "    FreeRenameSem() Entered");
    return FreeSpecSem(kSemRename, pWS);
}

int LockLogSem(WorkStorage *pWS) { return LockSpecSem(kSemLog, pWS); }
int FreeLogSem(WorkStorage *pWS) { return FreeSpecSem(kSemLog, pWS); }
