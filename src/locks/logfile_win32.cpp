// The log lock on Windows: one named mutex per log file, taken around each
// append and around the rename of a log cycle.
#include <cstdio>

#include "core/sink.h"
#include "core/text.h"
#include "locks/descriptor.h"
#include "locks/gate.h"
#include "locks/locks.h"
#include "locks/mutexes.h"
#include "platform/win32.h"

namespace {

// Appends a note straight to the second fixed file; used only when the log
// mutex cannot be created, so the log writer never calls itself.
void NoteMutexFailure(int code) {
    char line[64];
    int n = std::snprintf(line, sizeof line, "  CreateMutex failed Error code %ld\n", static_cast<long>(code));
    if (n > 0) plat::AppendFile("c:\\Tessarynx.log", line, static_cast<size_t>(n));
}

// OpenLogMutex: opens (or creates) the mutex that guards one log file. Its
// name is "Global\Di0r-" and the path with ':', '\' and ' ' as '_'. A
// mutex that is not ours leaves the handle empty and why (whySize bytes)
// holding the reason; one that could not be opened is noted in the second
// fixed file.
void OpenLogMutex(WorkStorage *pWS, const char *logPath, char *why, size_t whySize) {
    char name[kMutexNameSize];
    size_t at = 0;
    const char *prefix = "Global\\Di0r-";
    while (*prefix && at + 1 < sizeof name) name[at++] = *prefix++;
    for (const char *p = logPath; p && *p && at + 1 < sizeof name; ++p)
        name[at++] = (*p == ':' || *p == '\\' || *p == ' ') ? '_' : *p;
    name[at] = '\0';
    CopyText(pWS->os.LogMutexName, sizeof pWS->os.LogMutexName, name);
    const MutexOpen m = OpenTrustedMutex(name);
    pWS->os.hLogMutex = m.handle;
    if (m.handle != nullptr) return;
    if (m.verdict == MutexVerdict::kOpenFailed) {
        NoteMutexFailure(m.err);
    } else if (why != nullptr && whySize > 0) {
        MutexVerdictText(m, why, whySize);
    }
}

}  // namespace

// WaitLogMutex: waits for the log file's mutex in 5 ms steps for as long as each
// step times out; any other outcome ends the wait. The wait goes behind the
// log gate (locks/gate.h), whose time counts as waited.
static long WaitLogMutex(WorkStorage *pWS, const char *logPath, char *why, size_t whySize);

long LockLogFile(WorkStorage *pWS, const char *logPath, char *why, size_t whySize) {
    if (why != nullptr && whySize > 0) why[0] = '\0';
    const long gated = EnterGate(Gate::kLog);
    const long waited = WaitLogMutex(pWS, logPath, why, whySize);
    // The gate stays held with the mutex, until FreeLogFile.
    if (pWS->os.hLogMutex != nullptr)
        HoldGate(pWS, Gate::kLog);
    else
        LeaveGate(Gate::kLog);
    return gated + waited;
}

static long WaitLogMutex(WorkStorage *pWS, const char *logPath, char *why, size_t whySize) {
    OpenLogMutex(pWS, logPath, why, whySize);
    if (pWS->os.hLogMutex == nullptr) return 0;
    long timeouts = 0;
    plat::WaitResult rc;
    while ((rc = plat::WaitNamedMutex(pWS->os.hLogMutex, 5)) == plat::WaitResult::kTimeout) ++timeouts;
    if (rc == plat::WaitResult::kFailed) {
        // Not owned: the write goes on unlocked and nothing is released.
        plat::CloseNamedMutex(pWS->os.hLogMutex);
        pWS->os.hLogMutex = nullptr;
    }
    return timeouts * 5;
}

bool LogLockIsOurs(WorkStorage *pWS, const char *logPath, char *why, size_t whySize) {
    if (why != nullptr && whySize > 0) why[0] = '\0';
    OpenLogMutex(pWS, logPath, why, whySize);
    plat::CloseNamedMutex(pWS->os.hLogMutex);
    pWS->os.hLogMutex = nullptr;
    return why == nullptr || why[0] == '\0';
}

void FreeLogFile(WorkStorage *pWS) {
    if (pWS->os.hLogMutex != nullptr) {
        plat::ReleaseNamedMutex(pWS->os.hLogMutex);
        pWS->os.hLogMutex = nullptr;
    }
    LeaveHeldGate(pWS, Gate::kLog);
}

const char *const kRenameLockNotMadeText = "Failed to create MUTEX-Rename";

int RenameUnderLogLock(WorkStorage *pWS, const char *active, const char *to, const char *also, const char *alsoTo,
                       int *alsoErr) {
    // A log lock that is not ours would let lines go in during the rename:
    // the active file is not moved (the log grows instead).
    char why[128];
    const long waited = LockLogFile(pWS, active, why, sizeof why);
    if (why[0] == '\0' && also != nullptr && alsoErr != nullptr) *alsoErr = plat::RenameNoReplace(also, alsoTo);
    const int err = why[0] != '\0' ? plat::kLockNotOurs : plat::RenameNoReplace(active, to);
    FreeLogFile(pWS);
    SinkLine(2, pWS, "CycleFiles: Waited %d ms to take control of mutex %s", static_cast<int>(waited), active);
    return err;
}
