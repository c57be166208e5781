// The lock set of a queue manager (Linux): one System V set of six
// semaphores, 0 free and 1 held, every operation with SEM_UNDO so that a
// process that ends holding a lock gives it back. A call's first take
// derives the key and opens and checks the set; the call's later takes and
// releases use that set with one semop each, and derive it afresh when the
// semop fails (the set removed meanwhile) or when their derivation would be
// traced. A release without such a set opens it by the key of the call's
// last take. Nothing is kept beyond the call, so the next call catches a
// key file or set put in place meanwhile.
#include <cstdio>
#include <cstring>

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
    const char *beforeOps;  // null: no line
};

const TakeTexts kAllTexts = {
    "  generate semaphores shmem [%s]", "ftok error -1", "  ftok1 %ld ok", 8,
    "  Create semaphores...",           "  Create semaphores... Done", "  semget error -1",
    "  executing semop...",
};
const TakeTexts kSpecTexts = {
    "      LockSpecSem() - generate sem shmem [%s]", "      LockSpecSem() - ftok error -1",
    "      LockSpecSem() - ftok1 %ld ok",            3,
    "      LockSpecSem() - Create semaphores...",    nullptr,
    "      LockSpecSem() - semget error -1",         nullptr,
};

// The lowest trace level of a take's lines before its semop: below it a
// take writes none of them (unless it fails).
constexpr int kTakeTraceLevel = 3;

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

// DeriveSet: derives the key of the call's lock set (kept in
// KeySemaphores and *key) from the key file, whose path goes into path
// (kKeyPathSize characters), and opens the set, creating it when missing.
// Returns kLockDone with *id, or the outcome of the failure after its lines.
int DeriveSet(WorkStorage *pWS, const TakeTexts &t, const Lines &out, char *path, int *key, int *id) {
    if (long needed = KeyFilePath(pWS, KeyFile::kLockSet, path)) {
        out.Put(0, "Key file path of the lock set too long, max [%d] was [%ld]", kKeyPathSize - 1, needed);
        return kLockRefused;
    }
    out.Put(3, t.generate, path);
    int err = plat::KeyOfFile(path, kIpcProjectId, key);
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
    pWS->os.KeySemaphores = *key;
    out.Put(t.ftokOkLevel, t.ftokOk, static_cast<long>(*key));
    *id = plat::SemaphoreSet(*key, kSemCount, false, &err);
    if (*id < 0 && err != plat::kUntrustedObject) {
        out.Put(3, t.create);
        *id = plat::SemaphoreSet(*key, kSemCount, true, &err);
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

// OpenSetForTake: DeriveSet, after which a set found ours is kept for the
// call's later takes and releases, and any other outcome leaves none kept
// (also when a line written meanwhile, under a log lock of its own, kept
// one).
int OpenSetForTake(WorkStorage *pWS, const TakeTexts &t, const Lines &out, int *id) {
    char path[kKeyPathSize] = {};  // whole, so the work storage holds no stray bytes
    int key = -1;
    const int rc = DeriveSet(pWS, t, out, path, &key, id);
    pWS->os.LockSetId = rc == kLockDone ? *id : -1;
    if (rc == kLockDone) {
        pWS->os.LockSetKey = key;
        std::memcpy(pWS->os.LockSetPath, path, sizeof path);
    }
    return rc;
}

// KeptSetForTake: the set kept by this call for the key file it would
// derive now, or -1. Only a take that would write none of its derivation's
// lines uses it (the log lock always, the others below kTakeTraceLevel), so
// a trace shows every derivation it names. KeySemaphores is then as the
// derivation would leave it.
int KeptSetForTake(WorkStorage *pWS, const Lines &out) {
    if (pWS->os.LockSetId < 0 || (!out.silent && pWS->lTraceLevel >= kTakeTraceLevel)) return -1;
    char path[kKeyPathSize];
    if (KeyFilePath(pWS, KeyFile::kLockSet, path) != 0 || std::strcmp(path, pWS->os.LockSetPath) != 0) return -1;
    pWS->os.KeySemaphores = pWS->os.LockSetKey;
    return pWS->os.LockSetId;
}

// TakeOps: applies a take's operations to the call's lock set: to the kept
// set when there is one, else (and when that fails) to the set derived
// afresh. Returns kLockDone; or kLockFailed with *err the semop's error,
// whose line the caller writes; or the derivation's outcome after its
// lines, with *err 0.
int TakeOps(WorkStorage *pWS, const TakeTexts &t, const Lines &out, const plat::SemOp *ops, size_t count,
            int *err) {
    *err = 0;
    const int kept = KeptSetForTake(pWS, out);
    if (kept >= 0 && plat::SemaphoreOps(kept, ops, count) == 0) return kLockDone;
    int id = -1;
    if (int rc = OpenSetForTake(pWS, t, out, &id)) return rc;
    if (t.beforeOps) out.Put(3, t.beforeOps);
    *err = plat::SemaphoreOps(id, ops, count);
    return *err == 0 ? kLockDone : kLockFailed;
}

// The set by the key of the call's last take, without creating it; -1 when
// it cannot be opened or is not ours.
int OpenSetForRelease(const WorkStorage *pWS) {
    int err = 0;
    return plat::SemaphoreSet(pWS->os.KeySemaphores, kSemCount, false, &err);
}

// ReleaseOnKeptSet: gives back the semaphores of held (all of which this
// call holds) by ops on the kept set, when it is the set of the call's
// last take. False when that did not happen: the release then goes the way
// of a release without a kept set, which writes what it finds.
bool ReleaseOnKeptSet(const WorkStorage *pWS, unsigned held, const plat::SemOp *ops, size_t count) {
    return pWS->os.LockSetId >= 0 && pWS->os.KeySemaphores == pWS->os.LockSetKey &&
           (pWS->os.HeldSems & held) == held && plat::SemaphoreOps(pWS->os.LockSetId, ops, count) == 0;
}

constexpr unsigned Bit(int n) { return 1u << n; }

}  // namespace

int LockAllSem(WorkStorage *pWS) {
    const Lines out{pWS, false};
    const int before = pWS->os.KeySemaphores;  // the first line's own log lock derives it again
    out.Put(3, "LockAllSem() Entered");
    out.Put(3, "  KeySemaphores %d", before);
    out.Put(3, "  Prepare sems");
    const plat::SemOp ops[] = {{kSemTable, 0, false}, {kSemTable, 1, true}, {kSemChannel, 0, false}, {kSemChannel, 1, true}};
    int err = 0;
    if (int rc = TakeOps(pWS, kAllTexts, out, ops, 4, &err)) {
        if (err == 0) return rc;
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
    // Only what this call holds is given back: a release of a lock held by
    // another process would let two into its section.
    const unsigned both = Bit(kSemTable) | Bit(kSemChannel);
    const plat::SemOp ops[] = {{kSemTable, -1, true}, {kSemChannel, -1, true}};
    if (!ReleaseOnKeptSet(pWS, both, ops, 2)) {
        int id = OpenSetForRelease(pWS);
        if (id < 0) {
            out.Put(3, "FreeAllSem() semget failed ...");
            return kLockFailed;
        }
        if ((pWS->os.HeldSems & both) != both || plat::SemaphoreOps(id, ops, 2) != 0) {
            out.Put(0, "FreeAllSem() semop: semop failed");
            return kLockFailed;
        }
    }
    pWS->os.HeldSems &= ~both;
    out.Put(3, "FreeAllSem() Done");
    return kLockDone;
}

int LockSpecSem(int n, WorkStorage *pWS) {
    if (n < 0 || n >= kSemCount) return kLockFailed;
    const Lines out{pWS, n == kSemLog};
    out.Put(3, "      LockSpecSem() Entered");
    const unsigned short num = static_cast<unsigned short>(n);
    const plat::SemOp ops[] = {{num, 0, false}, {num, 1, true}};
    int err = 0;
    if (int rc = TakeOps(pWS, kSpecTexts, out, ops, 2, &err)) {
        if (err == 0) return rc;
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
    const plat::SemOp op = {static_cast<unsigned short>(n), -1, true};
    if (!ReleaseOnKeptSet(pWS, Bit(n), &op, 1)) {
        int id = OpenSetForRelease(pWS);
        if (id < 0) {
            out.Put(0, "      FreeSpecSem() semget failed # %d", n);
            return kLockFailed;
        }
        if ((pWS->os.HeldSems & Bit(n)) == 0 || plat::SemaphoreOps(id, &op, 1) != 0) {
            out.Put(0, "      FreeSpecSem() semop failed # %d", n);
            return kLockFailed;
        }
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
