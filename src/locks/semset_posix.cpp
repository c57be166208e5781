// The lock set of a queue manager (Linux): one System V set of six
// semaphores, 0 free and 1 held, every operation with SEM_UNDO so that a
// process that ends holding a lock gives it back. A take derives the key
// from the key file and opens and checks the set; the call's later takes
// and releases use that set with one semop each, and derive it afresh when
// the semop fails (the set removed meanwhile) or when their derivation
// would be traced. A release without such a set opens it by the key of the
// call's last take.
//
// Beyond the call, the process remembers the last set it derived and found
// ours, with its key file's path and what one look at that file saw. A
// call's first take that would trace nothing of its derivation looks at the
// key file once more and, when it is the same file with the same owner and
// permission bits, goes on to the remembered set. Before any take on an
// identifier found earlier (the call's or the process's), one look at the
// set (IPC_STAT) checks that the identifier still holds the set of that
// key, of a trusted owner and creator, not writable by others, with six
// members: an identifier of a removed set is handed to another set once
// the sequence number of its slot wraps, which another local user can
// force within seconds, and a take on that set would wait on someone
// else's semaphore. Anything else derives afresh: a key file removed and
// made anew is another inode, so another key; a removed or changed set
// fails the look; a derivation that fails or finds the set not ours
// forgets the remembered one. The looks are made before the take's gate
// (locks/gate.h), so that they run while another thread of the process
// holds the lock; a take that then waited in the gate for more than a
// millisecond looks again, so that the gap between the look and the semop
// stays far shorter than any cycle of an identifier through its slot. What the looks cannot see is a change of the process's effective
// user: a set remembered stays in use until one of the above, or a traced
// take, derives it again.
//
// Every look at the key file also keeps it from seeming unused to a
// cleaner of /tmp (KeepKeyFileAlive): removed while the queue manager
// runs, a key file made anew would give a new key, so a new, empty channel
// table and a second set of locks.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "locks/gate.h"
#include "locks/semset.h"
#include "core/sink.h"
#include "platform/posix.h"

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
// failures must never recurse into the log writer; its level-0 lines at
// zeroAs when that is above 0 (a caller that gives their notice itself).
struct Lines {
    WorkStorage *pWS;
    bool silent;
    int zeroAs = 0;
    template <typename... A>
    void Put(int level, const char *fmt, A... args) const {
        if (silent) return;
        if (level == 0) level = zeroAs;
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

// Whether a set found under the key is someone else's: untrusted, or not
// whole (another number of members than ours has). Such a set is never
// used, nor is the section run without it.
bool NotOurs(int err) { return err == plat::kUntrustedObject || err == plat::kWrongMemberCount; }

// DeriveSet: derives the key of the call's lock set (kept in
// KeySemaphores and *key) from the key file, whose path goes into path
// (kKeyPathSize characters) and whose look into *look, and opens the set,
// creating it when missing. Returns kLockDone with *id, or the outcome of
// the failure after its lines.
int DeriveSet(WorkStorage *pWS, const TakeTexts &t, const Lines &out, char *path, plat::KeyFileLook *look, int *key,
              int *id) {
    if (long needed = KeyFilePath(pWS, KeyFile::kLockSet, path)) {
        out.Put(0, "Key file path of the lock set too long, max [%d] was [%ld]", kKeyPathSize - 1, needed);
        return kLockRefused;
    }
    out.Put(3, t.generate, path);
    int err = plat::KeyOfFile(path, kIpcProjectId, key, true, look);
    if (plat::FileNotOurs(err)) {
        char why[128];
        out.Put(0, "Key file [%s] not used: %s", path, plat::ErrorText(err, why, sizeof why));
        return kLockRefused;
    }
    if (err != 0) {
        out.Put(0, t.ftokError);
        PrintFtokError(err);
        return kLockFailed;
    }
    KeepKeyFileAlive(path, *look);
    pWS->os.KeySemaphores = *key;
    out.Put(t.ftokOkLevel, t.ftokOk, static_cast<long>(*key));
    *id = plat::SemaphoreSet(*key, kSemCount, false, &err);
    if (*id < 0 && !NotOurs(err)) {
        out.Put(3, t.create);
        *id = plat::SemaphoreSet(*key, kSemCount, true, &err);
        if (*id >= 0 && t.createDone) out.Put(3, t.createDone);
    }
    if (*id < 0 && NotOurs(err)) {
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

// The set this process remembers (see the top of this file): the key
// file's path, packed into words, its look, the key and the set's
// identifier, -1 when none is remembered. Readers take no lock: version is
// odd while a writer is at work, and a reader that finds it odd or changed
// takes nothing from it and derives instead. Writers hold the module lock.
// Plain values only, so nothing is left to free when the module is
// unloaded.
constexpr size_t kPathWords = kKeyPathSize / sizeof(unsigned long long);
static_assert(kKeyPathSize % sizeof(unsigned long long) == 0, "the key file path packs into whole words");

struct RememberedSet {
    std::atomic<unsigned> version{0};
    std::atomic<unsigned long long> path[kPathWords] = {};
    std::atomic<unsigned long long> device{0}, inode{0}, owner{0}, mode{0};
    std::atomic<int> key{-1};
    std::atomic<int> id{-1};
};
RememberedSet gRemembered;

// What a reader took from gRemembered.
struct Recalled {
    plat::KeyFileLook look;
    int key;
    int id;
};

// The key file path (at most kKeyPathSize - 1 characters) as words,
// zero after its end.
void PackPath(const char *path, unsigned long long *words) {
    char padded[kKeyPathSize] = {};
    std::memcpy(padded, path, strnlen(path, kKeyPathSize - 1));
    std::memcpy(words, padded, sizeof padded);
}

// RecallSet: the set remembered for the key file at path into *r; false
// when none is remembered for that path, or a writer was at work.
bool RecallSet(const char *path, Recalled *r) {
    unsigned long long words[kPathWords];
    PackPath(path, words);
    const unsigned before = gRemembered.version.load(std::memory_order_acquire);
    if (before & 1u) return false;
    bool same = true;
    for (size_t i = 0; i < kPathWords; ++i) same = gRemembered.path[i].load(std::memory_order_relaxed) == words[i] && same;
    r->look.device = gRemembered.device.load(std::memory_order_relaxed);
    r->look.inode = gRemembered.inode.load(std::memory_order_relaxed);
    r->look.owner = gRemembered.owner.load(std::memory_order_relaxed);
    r->look.mode = gRemembered.mode.load(std::memory_order_relaxed);
    r->key = gRemembered.key.load(std::memory_order_relaxed);
    r->id = gRemembered.id.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    return same && r->id >= 0 && gRemembered.version.load(std::memory_order_relaxed) == before;
}

// RememberSet: remembers the set id of key, derived from the key file at
// path as look saw it; id -1 forgets whatever is remembered. Writes only
// when that changes something, so that traced takes, which derive every
// time, do not keep readers away.
void RememberSet(const char *path, const plat::KeyFileLook &look, int key, int id) {
    unsigned long long words[kPathWords] = {};
    if (id >= 0) PackPath(path, words);
    const plat::KeyFileLook none = {};
    const plat::KeyFileLook &keep = id >= 0 ? look : none;
    if (id < 0) key = -1;
    plat::ModuleLock();
    bool same = gRemembered.id.load(std::memory_order_relaxed) == id &&
                gRemembered.key.load(std::memory_order_relaxed) == key &&
                gRemembered.device.load(std::memory_order_relaxed) == keep.device &&
                gRemembered.inode.load(std::memory_order_relaxed) == keep.inode &&
                gRemembered.owner.load(std::memory_order_relaxed) == keep.owner &&
                gRemembered.mode.load(std::memory_order_relaxed) == keep.mode;
    for (size_t i = 0; i < kPathWords && same; ++i) same = gRemembered.path[i].load(std::memory_order_relaxed) == words[i];
    if (!same) {
        const unsigned v = gRemembered.version.load(std::memory_order_relaxed);
        gRemembered.version.store(v + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (size_t i = 0; i < kPathWords; ++i) gRemembered.path[i].store(words[i], std::memory_order_relaxed);
        gRemembered.device.store(keep.device, std::memory_order_relaxed);
        gRemembered.inode.store(keep.inode, std::memory_order_relaxed);
        gRemembered.owner.store(keep.owner, std::memory_order_relaxed);
        gRemembered.mode.store(keep.mode, std::memory_order_relaxed);
        gRemembered.key.store(key, std::memory_order_relaxed);
        gRemembered.id.store(id, std::memory_order_relaxed);
        gRemembered.version.store(v + 2, std::memory_order_release);
    }
    plat::ModuleUnlock();
}

// OpenSetForTake: DeriveSet, after which a set found ours is kept for the
// call's later takes and releases and remembered for later calls, and any
// other outcome leaves none kept or remembered (also when a line written
// meanwhile, under a log lock of its own, kept one).
int OpenSetForTake(WorkStorage *pWS, const TakeTexts &t, const Lines &out, int *id) {
    char path[kKeyPathSize] = {};  // whole, so the work storage holds no stray bytes
    plat::KeyFileLook look = {};
    int key = -1;
    const int rc = DeriveSet(pWS, t, out, path, &look, &key, id);
    pWS->os.LockSetId = rc == kLockDone ? *id : -1;
    if (rc == kLockDone) {
        pWS->os.LockSetKey = key;
        std::memcpy(pWS->os.LockSetPath, path, sizeof path);
    }
    RememberSet(path, look, key, rc == kLockDone ? *id : -1);
    return rc;
}

// Whether a take may go on a set found ours earlier instead of deriving:
// only one that would write none of its derivation's lines (the log lock
// always, the others below kTakeTraceLevel), so that a trace shows every
// derivation it names.
bool MaySkipDerivation(const WorkStorage *pWS, const Lines &out) {
    return out.silent || pWS->set.lTraceLevel < kTakeTraceLevel;
}

// KeptSetForTake: the set kept by this call for the key file it would
// derive now, or -1; only for a take that may skip its derivation.
// KeySemaphores is then as the derivation would leave it.
int KeptSetForTake(WorkStorage *pWS, const Lines &out) {
    if (pWS->os.LockSetId < 0 || !MaySkipDerivation(pWS, out)) return -1;
    char path[kKeyPathSize];
    if (KeyFilePath(pWS, KeyFile::kLockSet, path) != 0 || std::strcmp(path, pWS->os.LockSetPath) != 0) return -1;
    pWS->os.KeySemaphores = pWS->os.LockSetKey;
    return pWS->os.LockSetId;
}

// A take's set as looked at before its gate (CheckBeforeGate): the
// identifier found still holding the set (-1: none, the take derives),
// whether it is the call's kept set or the process's remembered one (with
// the key and key file path that go with it), and when it was looked at.
struct Checked {
    int id = -1;
    bool kept = false;
    int key = -1;
    char path[kKeyPathSize] = {};
    long long at = 0;
};

// The longest time between the look at an identifier and the semop on it:
// an identifier of a removed set comes back only after tens of thousands
// of sets have been made and removed in its slot, which takes far longer.
// A take that waited longer in its gate looks again.
constexpr long long kFreshMs = 1;

// RecallChecked: the set this process remembers into *c, for a take that
// may skip its derivation, when the key file it would derive now is the
// remembered one, one look finds it as it was, and one look at the
// remembered identifier finds the set of that key, ours and whole, still
// there. False, with c->id -1, when the take must derive.
bool RecallChecked(WorkStorage *pWS, const Lines &out, Checked *c) {
    if (!MaySkipDerivation(pWS, out)) return false;
    Recalled r;
    plat::KeyFileLook look;
    if (KeyFilePath(pWS, KeyFile::kLockSet, c->path) != 0 || !RecallSet(c->path, &r) ||
        plat::LookAtKeyFile(c->path, &look) != 0 || !(look == r.look))
        return false;
    KeepKeyFileAlive(c->path, look);
    if (plat::CheckSemaphoreSet(r.id, r.key, kSemCount) != 0) return false;
    c->id = r.id;
    c->key = r.key;
    return true;
}

// CheckBeforeGate: looks for the set a take may go on without deriving,
// made before the take's gate so that the looks run while another thread
// of the process holds the lock: the set kept by the call, else the set
// the process remembers, each only when one look finds its identifier
// still holding that set (see the top of this file).
void CheckBeforeGate(WorkStorage *pWS, const Lines &out, Checked *c) {
    *c = Checked{};
    const int kept = KeptSetForTake(pWS, out);
    if (kept >= 0) {
        c->kept = true;
        if (plat::CheckSemaphoreSet(kept, pWS->os.LockSetKey, kSemCount) == 0) c->id = kept;
    } else {
        RecallChecked(pWS, out, c);
    }
    c->at = plat::MonotonicMillis();
}

// TakeOps: applies a take's operations to the call's lock set: to the set
// CheckBeforeGate found (looked at again when the gate held the take for
// longer than kFreshMs), and when there is none (or the semop on it fails)
// to the set derived afresh. A set the process remembers is then kept for
// the call as its derivation would have kept it. Returns kLockDone; or
// kLockFailed with *err the semop's error, whose line the caller writes;
// or the derivation's outcome after its lines, with *err 0.
int TakeOps(WorkStorage *pWS, const TakeTexts &t, const Lines &out, const plat::SemOp *ops, size_t count,
            Checked *c, int *err) {
    *err = 0;
    if (c->id >= 0 && plat::MonotonicMillis() - c->at > kFreshMs) CheckBeforeGate(pWS, out, c);
    if (c->id >= 0 && plat::SemaphoreOps(c->id, ops, count) == 0) {
        if (c->kept) return kLockDone;
        pWS->os.KeySemaphores = c->key;
        pWS->os.LockSetId = c->id;
        pWS->os.LockSetKey = c->key;
        std::memcpy(pWS->os.LockSetPath, c->path, sizeof c->path);
        return kLockDone;
    }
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

// Gated: the outcome of take (given the set CheckBeforeGate found), waited
// for behind gate g (locks/gate.h); the looks at the set are made before
// the gate, the semop behind it. A take that holds its semaphores holds the
// gate with them, until their release leaves it (FreeAllSem, FreeSpecSem).
template <typename Take>
int Gated(Gate g, WorkStorage *pWS, const Lines &out, Take take) {
    Checked c;
    CheckBeforeGate(pWS, out, &c);
    EnterGate(g);
    const int rc = take(&c);
    if (rc == kLockDone)
        HoldGate(pWS, g);
    else
        LeaveGate(g);
    return rc;
}

}  // namespace

// The table-wide lock behind the channel gate, since it waits for the
// channel semaphore too.
int LockAllSem(WorkStorage *pWS) {
    const Lines out{pWS, false};
    const int before = pWS->os.KeySemaphores;  // the first line's own log lock derives it again
    out.Put(3, "LockAllSem() Entered");
    out.Put(3, "  KeySemaphores %d", before);
    out.Put(3, "  Prepare sems");
    const plat::SemOp ops[] = {{kSemTable, 0, false}, {kSemTable, 1, true}, {kSemChannel, 0, false}, {kSemChannel, 1, true}};
    int err = 0;
    if (int rc = Gated(Gate::kChannel, pWS, out, [&](Checked *c) { return TakeOps(pWS, kAllTexts, out, ops, 4, c, &err); })) {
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

namespace {

// GiveAll: FreeAllSem's release of the semaphores, without its gate.
int GiveAll(WorkStorage *pWS) {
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

}  // namespace

int FreeAllSem(WorkStorage *pWS) {
    const int rc = GiveAll(pWS);
    LeaveHeldGate(pWS, Gate::kChannel);
    return rc;
}

namespace {

// LockSpecSemAt: LockSpecSem with its level-0 lines at zeroAs (0: as they
// are), its semop behind gate g when given.
int LockSpecSemAt(int n, WorkStorage *pWS, int zeroAs, const Gate *g) {
    if (n < 0 || n >= kSemCount) return kLockFailed;
    const Lines out{pWS, n == kSemLog, zeroAs};
    out.Put(3, "      LockSpecSem() Entered");
    const unsigned short num = static_cast<unsigned short>(n);
    const plat::SemOp ops[] = {{num, 0, false}, {num, 1, true}};
    int err = 0;
    auto take = [&](Checked *c) { return TakeOps(pWS, kSpecTexts, out, ops, 2, c, &err); };
    Checked ungated;
    if (g == nullptr) CheckBeforeGate(pWS, out, &ungated);
    if (int rc = g ? Gated(*g, pWS, out, take) : take(&ungated)) {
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

}  // namespace

int LockSpecSem(int n, WorkStorage *pWS) { return LockSpecSemAt(n, pWS, 0, nullptr); }

namespace {

// GiveSpec: FreeSpecSem's release of semaphore n, without its gate.
int GiveSpec(int n, WorkStorage *pWS) {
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

}  // namespace

int FreeSpecSem(int n, WorkStorage *pWS) {
    if (n < 0 || n >= kSemCount) return kLockFailed;
    const int rc = GiveSpec(n, pWS);
    if (n == kSemChannel) LeaveHeldGate(pWS, Gate::kChannel);
    if (n == kSemLog) LeaveHeldGate(pWS, Gate::kLog);
    if (n == kSemRename) LeaveHeldGate(pWS, Gate::kRename);
    return rc;
}

// The named locks: semaphores of the set, each taken behind its gate.
int LockChannelSem(WorkStorage *pWS) {
    SinkLine(3, pWS, "%s", "    LockChannelSem() Entered");
    const Gate g = Gate::kChannel;
    return LockSpecSemAt(kSemChannel, pWS, 0, &g);
}

int FreeChannelSem(WorkStorage *pWS) {
    SinkLine(3, pWS, "%s", "    FreeChannelSem() Entered");
    return FreeSpecSem(kSemChannel, pWS);
}

int LockRenameSem(WorkStorage *pWS) { return LockRenameSemSaying(pWS, 0); }

int LockRenameSemSaying(WorkStorage *pWS, int level) {
    SinkLine(3, pWS, "%s", "    LockRenameSem() Entered");
    const Gate g = Gate::kRename;
    return LockSpecSemAt(kSemRename, pWS, level, &g);
}

int FreeRenameSem(WorkStorage *pWS) {
    SinkLine(3, pWS, "%s", "    FreeRenameSem() Entered");
    return FreeSpecSem(kSemRename, pWS);
}

int LockLogSem(WorkStorage *pWS) {
    const Gate g = Gate::kLog;
    return LockSpecSemAt(kSemLog, pWS, 0, &g);
}
int FreeLogSem(WorkStorage *pWS) { return FreeSpecSem(kSemLog, pWS); }
