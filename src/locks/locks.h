// The cross-process locks of a queue manager: the table-wide and channel
// locks of the channel table, the log lock around each append and the
// rename lock of log cycling. They stand above the platform layer and
// below both the log writer and the channel table, so that neither calls
// the other. A failed lock lets its section run unlocked, except where the
// caller is told that the lock set could not be trusted.
//
// Lock order, outermost first: the table-wide, channel or rename lock
// (never two of these at once), then the log lock, inside which nothing is
// taken.
#pragma once

#include "core/records.h"
#include "platform/platform.h"

// What a take or release answers; callers may ignore it, except that a
// section that must not run unlocked refuses on kLockRefused.
enum LockOutcome {
    kLockDone = 0,
    kLockFailed = 16,   // the section runs unlocked
    kLockRefused = 17,  // the key file or the set is not ours: nothing of it may be used
};

// The members of the lock set.
enum LockIndex {
    kSemTable = 0,   // table-wide lock, only ever taken together with kSemChannel
    kSemChannel = 1,
    kSemLog = 2,
    kSemRename = 3,
    kSemCount = 6,   // 4 and 5 unused, so that the set has six members
};

// The project id every key is derived with (ftok uses its low 8 bits).
constexpr int kIpcProjectId = 676735;

// The two key files of a queue manager.
enum class KeyFile { kLockSet, kChannelTable };

// KeyFilePath: the path of a key file of the call's queue manager into out
// (kKeyPathSize characters): under /tmp by default, else in the queue
// manager's directory, whose form follows the MQCXP version. Returns 0,
// or the length the path would have when it is longer than 127
// characters (out is then empty).
long KeyFilePath(const WorkStorage *pWS, KeyFile which, char *out);

// KeepKeyFileAlive: refreshes the access and modification times of the key
// file at path, as look saw it, when either is more than a day old, so that
// an age-based cleaner of /tmp never takes it for unused: a key file
// removed and made anew gives another key, and with it an empty channel
// table and another lock set while instances of the old ones still run. A
// failed refresh is not reported; the file works as well as before.
void KeepKeyFileAlive(const char *path, const plat::KeyFileLook &look);

// The table-wide lock (semaphores 0 and 1 in one atomic step).
int LockAllSem(WorkStorage *pWS);
int FreeAllSem(WorkStorage *pWS);
// One semaphore of the set. For the log lock (n = 2) no log line is ever
// written, since the log writer itself takes it.
int LockSpecSem(int n, WorkStorage *pWS);
int FreeSpecSem(int n, WorkStorage *pWS);
// The named locks.
int LockChannelSem(WorkStorage *pWS);
int FreeChannelSem(WorkStorage *pWS);
int LockRenameSem(WorkStorage *pWS);
// LockRenameSemSaying: LockRenameSem whose level-0 lines (a key file or
// set not used, a take that failed) are written at level instead: the log
// cycle tries the lock on every call while the log is past LogSize, and
// says why it goes without at level 0 only when its notice is due.
int LockRenameSemSaying(WorkStorage *pWS, int level);
int FreeRenameSem(WorkStorage *pWS);
int LockLogSem(WorkStorage *pWS);
int FreeLogSem(WorkStorage *pWS);

// The Windows forms (named mutexes, locks/mutexes.cpp). Each mutex is made
// under the exit's descriptor (ObjectSddl), so authenticated users cannot
// wait on it; one found under a lock's name that is no mutex, that this
// account may not open, or whose owner is not this account, the
// administrators or "mqm" is not used: the take says so at level 0 and
// answers kLockRefused. The channel lock "Global\Tessaryn-QMGR-shmMutex" in
// hShmMutex; the rename lock "Global\Di0r-Rename-File", one for the whole
// machine, in hRenameMutex (kLockRefused when it cannot be opened or is not
// ours, kLockFailed when the wait failed: the cycle is skipped, and nothing
// is held).
int OpenMTXShm(WorkStorage *pWS);
int LockChannelMutex(WorkStorage *pWS);
int FreeChannelMutex(WorkStorage *pWS);
int LockRenameMutex(WorkStorage *pWS);
int FreeRenameMutex(WorkStorage *pWS);
// The keeper-start lock "Global\Tessaryn-QMGR-TessarynS", kept in the
// caller's handle variable (empty at first). Re-entrant for its owning
// thread; every take is paired with its own release. The open answers
// kLockRefused for a mutex that is not ours (the bootstrap must not run),
// kLockFailed when it could not be opened, else kLockDone.
int OpenMTXTessarynS(WorkStorage *pWS, void **phMutex);
int LockTessarynS(WorkStorage *pWS, void **phMutex);
int FreeTessarynS(WorkStorage *pWS, void **phMutex);

// NamedObjectIsOurs (Windows): whether a named object that existed before
// it was opened (the channel table's mapping, the keeper's start
// semaphore) has an owner a lock's mutex must have: this account, its
// default owner, the administrators or "mqm".
// False with the reason in why (whySize bytes) otherwise: anyone who could
// make it first could write it, and whatever it holds is theirs.
bool NamedObjectIsOurs(void *handle, char *why, size_t whySize);

// The log file's lock around one append. Returns the milliseconds waited
// (the Windows build reports them in the line). Writes no log line. When
// the log file's mutex is not ours (Windows), nothing is held and why
// (whySize bytes) receives the reason, for the caller's notice; it is left
// empty otherwise.
long LockLogFile(WorkStorage *pWS, const char *logPath, char *why = nullptr, size_t whySize = 0);
void FreeLogFile(WorkStorage *pWS);
// Whether the log file's lock may be used, asked without taking it: false
// (why holding the reason) when its mutex is not ours (Windows). A cycle
// asks before it moves any file. The Linux log lock is a member of the lock
// set, which the rename lock held before this proved ours.
bool LogLockIsOurs(WorkStorage *pWS, const char *logPath, char *why, size_t whySize);

// ObjectSddl: the descriptor text of the exit's named objects (the table
// mapping, the start semaphore, the lock mutexes) into out: authenticated
// users read; the administrators and this process's account may do
// everything; so may "mqm" when that account exists (*mqmLookup is 0 then,
// else the look-up's error code). False with *err when this account's SID
// cannot be had or the text does not fit: a cut text is never used.
bool ObjectSddl(char *out, size_t size, int *mqmLookup, int *err);

// The standard text form of a SID given as its bytes ("S-1-5-32-544").
// Nonzero on success; 0 for bytes that are no SID or an output too small.
int SidToText(const unsigned char *sid, size_t length, char *out, size_t size);
