// The log lock on Linux: the log semaphore of the queue manager's lock set,
// taken around each append and around the rename of a log cycle.
#include "core/sink.h"
#include "locks/locks.h"
#include "locks/semset.h"
#include "platform/platform.h"

// No such line on Linux: a rename lock not used says why in its own lines.
const char *const kRenameLockNotMadeText = nullptr;

long LockLogFile(WorkStorage *pWS, const char *, char *why, size_t whySize) {
    if (why != nullptr && whySize > 0) why[0] = '\0';
    LockLogSem(pWS);
    return 0;
}

bool LogLockIsOurs(WorkStorage *, const char *, char *why, size_t whySize) {
    if (why != nullptr && whySize > 0) why[0] = '\0';
    return true;
}

void FreeLogFile(WorkStorage *pWS) { FreeLogSem(pWS); }

int RenameUnderLogLock(WorkStorage *pWS, const char *active, const char *to, const char *also, const char *alsoTo,
                       int *alsoErr) {
    // Up to 101 attempts; one that finds the set not ours ends them.
    int failed = 0;
    int rc = LockLogSem(pWS);
    while (rc == kLockFailed && failed < 100) {
        ++failed;
        rc = LockLogSem(pWS);
    }
    if (also != nullptr && alsoErr != nullptr) *alsoErr = plat::RenameNoReplace(also, alsoTo);
    const int err = plat::RenameNoReplace(active, to);
    FreeLogSem(pWS);
    SinkLine(2, pWS, "CycleFiles: Waited %d to take control of \"LogLock\"", failed);
    return err;
}
