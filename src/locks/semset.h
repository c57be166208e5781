// The Linux form of the lock set (locks/semset_posix.cpp, locks/keys_posix.cpp):
// one System V set of six semaphores per queue manager, its key derived
// from a key file. For the Linux channel table, tools and tests; the
// named locks of locks/locks.h stand on it.
#pragma once

#if defined(_WIN32)
#error "locks/semset.h is the Linux lock set: include it only in files built for Linux"
#endif

#include "core/records.h"
#include "locks/locks.h"
#include "platform/posix.h"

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
int LockLogSem(WorkStorage *pWS);
int FreeLogSem(WorkStorage *pWS);
