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

// What a take or release of any lock of this layer answers; callers may
// ignore it, except that a section that must not run unlocked refuses on
// kLockRefused. The values are those the tools and tests have always seen.
enum LockOutcome {
    kLockDone = 0,
    kLockFailed = 16,   // the section runs unlocked
    kLockRefused = 17,  // the key file or the set is not ours: nothing of it may be used
};

// The named locks, whatever the system keeps them in: semaphores of the
// queue manager's lock set on Linux (locks/semset_posix.cpp), named mutexes
// on Windows (locks/mutexes_win32.cpp), each waited for behind its gate.
// The rename lock on Windows is one mutex for the whole machine.
int LockChannelSem(WorkStorage *pWS);
int FreeChannelSem(WorkStorage *pWS);
int LockRenameSem(WorkStorage *pWS);
// LockRenameSemSaying: LockRenameSem whose level-0 lines (a key file or
// set not used, a take that failed) are written at level instead: the log
// cycle tries the lock on every call while the log is past LogSize, and
// says why it goes without at level 0 only when its notice is due.
int LockRenameSemSaying(WorkStorage *pWS, int level);
int FreeRenameSem(WorkStorage *pWS);
// kRenameLockNotMadeText: the line a log cycle writes before its own when
// the rename lock could not be made (Windows: its mutex is not ours), or
// null where no such line is written.
extern const char *const kRenameLockNotMadeText;

// RenameUnderLogLock: gives the active log file at active the name to
// (plat::RenameNoReplace) under the log lock, so that no line goes into it
// meanwhile, and writes at level 2 how long the lock took. On Linux the
// take is tried up to 101 times; on Windows a log lock that is not ours
// moves nothing (plat::kLockNotOurs). Returns 0 or the rename's error.
// With also given, the file at also (the audit records kept beside the
// log) gets the name alsoTo first under the same hold, its answer in
// *alsoErr, so that it moves with the log.
int RenameUnderLogLock(WorkStorage *pWS, const char *active, const char *to, const char *also = nullptr,
                       const char *alsoTo = nullptr, int *alsoErr = nullptr);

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

// The standard text form of a SID given as its bytes ("S-1-5-32-544").
// Nonzero on success; 0 for bytes that are no SID or an output too small.
int SidToText(const unsigned char *sid, size_t length, char *out, size_t size);
