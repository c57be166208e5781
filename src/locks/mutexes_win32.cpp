// The lock set of a queue manager (Windows): named mutexes. A take opens
// the mutex by name (creating it when no process holds it) and waits in
// 5 ms steps without limit; a release gives it back and closes the handle,
// so every take opens it by name again. A mutex whose holder ended while
// holding it passes to the waiter, which says so: whatever the holder
// guarded may be half done.
#include <cstdio>

#include "core/sink.h"
#include "locks/descriptor.h"
#include "locks/gate.h"
#include "locks/locks.h"
#include "locks/mutexes.h"
#include "platform/win32.h"

namespace {

constexpr unsigned long kStepMs = 5;
constexpr const char *kRenameMutexName = "Global\\Di0r-Rename-File";

// OpenMutexInto: opens a named mutex into an empty handle (OpenTrustedMutex).
// A mutex that is not ours is reported at level refusedLevel and answers
// kLockRefused; one that could not be opened is reported as before (when
// sayFailure) and answers kLockFailed. The handle stays empty in both.
int OpenMutexInto(void **phMutex, const char *name, const char *what, WorkStorage *pWS, int refusedLevel = 0,
                  bool sayFailure = true) {
    if (*phMutex != nullptr) return kLockDone;
    const MutexOpen m = OpenTrustedMutex(name);
    *phMutex = m.handle;
    if (m.handle != nullptr) return kLockDone;
    if (m.verdict == MutexVerdict::kOpenFailed) {
        if (sayFailure) SinkLine(0, pWS, "  CreateMutex failed Error code %ld", static_cast<long>(m.err));
        return kLockFailed;
    }
    char why[256];
    SinkLine(refusedLevel, pWS, "  The %s [%s] is not used: %s", what, name, MutexVerdictText(m, why, sizeof why));
    return kLockRefused;
}

// TakeMutex: waits for as long as each step times out. kLockFailed when
// the wait failed (a handle that did not open): the section runs unlocked.
int TakeMutex(void *hMutex, const char *what, WorkStorage *pWS) {
    plat::WaitResult rc;
    while ((rc = plat::WaitNamedMutex(hMutex, kStepMs)) == plat::WaitResult::kTimeout) {
    }
    if (rc == plat::WaitResult::kAbandoned)
        SinkLine(0, pWS, "  The %s was abandoned by a process that ended while holding it; it is taken now", what);
    return rc == plat::WaitResult::kFailed ? kLockFailed : kLockDone;
}

// GiveBack: releases and closes a mutex and empties its handle.
void GiveBack(void **phMutex) {
    plat::ReleaseNamedMutex(*phMutex);
    *phMutex = nullptr;
}

}  // namespace

int OpenMTXShm(WorkStorage *pWS) {
    char name[kMutexNameSize];
    std::snprintf(name, sizeof name, "Global\\Tessaryn-%s-shmMutex", pWS->call.QMgrName);
    return OpenMutexInto(&pWS->os.hShmMutex, name, "channel lock", pWS);
}

int LockChannelMutex(WorkStorage *pWS) {
    if (OpenMTXShm(pWS) == kLockRefused) return kLockRefused;
    return TakeMutex(pWS->os.hShmMutex, "channel lock", pWS);
}

int FreeChannelMutex(WorkStorage *pWS) {
    if (pWS->os.hShmMutex == nullptr) return kLockFailed;
    GiveBack(&pWS->os.hShmMutex);
    return kLockDone;
}

int OpenMTXTessarynS(WorkStorage *pWS, void **phMutex) {
    char name[kMutexNameSize];
    std::snprintf(name, sizeof name, "Global\\Tessaryn-%s-TessarynS", pWS->call.QMgrName);
    return OpenMutexInto(phMutex, name, "keeper-start lock", pWS);
}

int LockTessarynS(WorkStorage *pWS, void **phMutex) {
    SinkLine(8, pWS, "%s", "      LockTessarynS() Entered");
    TakeMutex(*phMutex, "keeper-start lock", pWS);
    return 0;
}

int FreeTessarynS(WorkStorage *pWS, void **phMutex) {
    SinkLine(8, pWS, "%s", "      FreeTessarynS() Entered");
    GiveBack(phMutex);
    return 0;
}

int LockRenameMutex(WorkStorage *pWS) {
    pWS->os.hRenameMutex = nullptr;
    // The caller, which skips the cycle, says so at most once a minute; why
    // the mutex is not ours is traced at level 2, since each call that finds
    // the log past its size comes here.
    if (OpenMutexInto(&pWS->os.hRenameMutex, kRenameMutexName, "rename lock", pWS, 2, false) != kLockDone)
        return kLockRefused;
    const int rc = TakeMutex(pWS->os.hRenameMutex, "rename lock", pWS);
    if (rc != kLockDone) {
        // Not owned, and its caller skips the cycle: nothing to give back.
        plat::CloseNamedMutex(pWS->os.hRenameMutex);
        pWS->os.hRenameMutex = nullptr;
    }
    return rc;
}

int FreeRenameMutex(WorkStorage *pWS) {
    if (pWS->os.hRenameMutex == nullptr) return kLockFailed;
    GiveBack(&pWS->os.hRenameMutex);
    return kLockDone;
}

namespace {

// Gated: the outcome of take (a named mutex's wait), waited for behind
// gate g, which stays held with the mutex (*phMutex holds it) until
// FreeGated gives both back.
template <typename Take>
int Gated(Gate g, WorkStorage *pWS, void *const *phMutex, Take take) {
    EnterGate(g);
    const int rc = take();
    if (rc == kLockDone && *phMutex != nullptr)
        HoldGate(pWS, g);
    else
        LeaveGate(g);
    return rc;
}

// FreeGated: the outcome of give, then gate g left when this call holds it.
template <typename Give>
int FreeGated(Gate g, WorkStorage *pWS, Give give) {
    const int rc = give();
    LeaveHeldGate(pWS, g);
    return rc;
}

}  // namespace

int LockChannelSem(WorkStorage *pWS) {
    SinkLine(3, pWS, "%s", "    LockChannelSem() Entered");
    return Gated(Gate::kChannel, pWS, &pWS->os.hShmMutex, [pWS] { return LockChannelMutex(pWS); });
}

int FreeChannelSem(WorkStorage *pWS) {
    SinkLine(3, pWS, "%s", "    FreeChannelSem() Entered");
    return FreeGated(Gate::kChannel, pWS, [pWS] { return FreeChannelMutex(pWS); });
}

// The rename lock: one mutex for the whole machine, waited for in 5 ms
// steps without limit; kLockRefused when it cannot be opened. Its lines
// are its own at every level.
int LockRenameSem(WorkStorage *pWS) { return LockRenameSemSaying(pWS, 0); }

int LockRenameSemSaying(WorkStorage *pWS, int) {
    return Gated(Gate::kRename, pWS, &pWS->os.hRenameMutex, [pWS] { return LockRenameMutex(pWS); });
}

int FreeRenameSem(WorkStorage *pWS) {
    return FreeGated(Gate::kRename, pWS, [pWS] { return FreeRenameMutex(pWS); });
}
