// The Windows bootstrap of the channel table: creating the mapping under
// its security descriptor, starting the keeper and the start handshake.
//
// The handshake: the exit creates and empties the mapping, creates the
// start semaphore with count 0 (or opens the one a process still holds
// and takes every count it has, old signals that are not this keeper's;
// one that existed is used only when its owner is trusted, as the lock
// mutexes' are, for its maker could take the keeper's signal or give
// one), starts the keeper and waits, watching the keeper's process; the keeper
// opens the mapping and the semaphore, connects to the queue manager,
// opens its queue and only then raises the semaphore by 1. The wait ends
// on that signal while the keeper runs; a keeper that ends first, or one
// that could not be started, fails the start at once. A failed start
// drops the mapping it made, so no table stands without a keeper that got
// that far; after a start that succeeded the caller keeps the mapping for
// the life of its process.
#include "limit/bootstrap.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "locks/mutexes.h"
#include "log/log.h"
#include "platform/win32.h"

namespace {

constexpr unsigned long kSignalWaitMs = 250;   // one wait for the keeper's signal
constexpr int kSignalTimeouts = 10;            // time-outs after which the start failed
constexpr long kSemaphoreMax = 65536;
constexpr size_t kEntryCountOffset = 4;        // EntryCount in the table's header
constexpr const char *kKeeperProgram = "TessarynS.exe";
constexpr const char *kMqmAccount = "mqm";

}  // namespace

// GetAccountSidByName: the account's SID, or the system's reason why not.
int GetAccountSidByName(const char *systemName, const char *accountName, unsigned char *sid, size_t *length,
                        WorkStorage *) {
    return plat::AccountSidByName(systemName, accountName, sid, plat::kMaxSidSize, length);
}

// CreateMyDACL: the descriptor text of the exit's named objects (the same
// as its lock mutexes get: ObjectSddl), turned into a descriptor. An account
// of its own that cannot be found fails: the other agent processes could
// not open the table.
int CreateMyDACL(SecurityAttributes *sa, WorkStorage *pWS, int *err) {
    *err = 0;
    if (sa == nullptr) return 0;
    char sddl[256];
    int lookup = 0;
    const bool made = ObjectSddl(sddl, sizeof sddl, &lookup, err);
    if (lookup != 0 && pWS->set.lTraceLevel > 1)
        LogFmt(2, pWS, "      CreateMyDACL() account [%s] not found (%d), descriptor without it", kMqmAccount, lookup);
    if (!made) return 0;
    if (pWS->set.lTraceLevel > 1) LogFmt(2, pWS, "      CreateMyDACL() %s", sddl);
    sa->pDescriptor = plat::SecurityDescriptorFromSddl(sddl, err);
    sa->bInheritHandle = true;
    return sa->pDescriptor != nullptr;
}

namespace {

// HandOver: the mapping's handle goes to the caller when it asked for it,
// else it is closed.
void HandOver(void *hShrMemFile, void **phTable) {
    if (phTable != nullptr)
        *phTable = hShrMemFile;
    else
        plat::CloseNamedHandle(hShrMemFile);
}

// The keeper's program beside the module and its command line: the
// program's path quoted, so a directory with blanks starts the right one,
// then the queue manager's name. False when there is no module directory
// to take it from.
bool KeeperCommand(WorkStorage *pWS, char *program, size_t programSize, char *line, size_t lineSize) {
    if (pWS->found.IniFilePath[0] == '\0') return false;
    const int p = std::snprintf(program, programSize, "%s\\%s", pWS->found.IniFilePath, kKeeperProgram);
    const int l = std::snprintf(line, lineSize, "\"%s\" %s", program, pWS->call.QMgrName);
    return p > 0 && static_cast<size_t>(p) < programSize && l > 0 && static_cast<size_t>(l) < lineSize;
}

// Failing the start: what the start made is let go (a view, the mapping
// handle: a mapping the keeper did not open goes with it), the
// keeper-start lock goes back, -1.
int StartFailed(WorkStorage *pWS, void **phStart, SecurityAttributes *sa, void *pBuf = nullptr,
                void *hShrMemFile = nullptr) {
    plat::UnmapNamedView(pBuf);
    plat::CloseNamedHandle(hShrMemFile);
    plat::FreeSecurityDescriptor(sa->pDescriptor);
    sa->pDescriptor = nullptr;
    FreeTessarynS(pWS, phStart);
    return -1;
}

// DrainSemaphore: takes every count the semaphore holds (a process that
// keeps a handle to it keeps old counts alive), so that only a signal
// given from now on can end the wait. The counts taken go to *taken.
// False when a wait failed or the counts never ran out.
bool DrainSemaphore(void *hSemaphore, long *taken) {
    *taken = 0;
    for (long i = 0; i <= kSemaphoreMax; ++i) {
        const plat::WaitResult rc = plat::WaitNamedSemaphore(hSemaphore, 0);
        if (rc == plat::WaitResult::kTimeout) return true;
        if (rc != plat::WaitResult::kTaken) return false;
        ++*taken;
    }
    return false;
}

// SemaphoreRefusal: why a semaphore that could not be opened is another's
// (a name held by another kind of object, or one this account may not
// open), in the words the lock mutexes use.
const char *SemaphoreRefusal(int err, char *out, size_t size) {
    if (err == plat::kErrWrongObject)
        std::snprintf(out, size, "another kind of object holds its name (error %d)", err);
    else
        std::snprintf(out, size, "it exists and this account may not use it (error %d)", err);
    return out;
}

// WaitForKeeper: waits for the signal of the keeper process it was given,
// 250 ms at a time; the start failed when ten waits timed out (whatever an
// eleventh returns), a wait failed, or the keeper ended (its exit code in
// *exitCode, *ended true), also when it ended right after a signal.
bool WaitForKeeper(void *hSemaphore, void *hKeeper, WorkStorage *pWS, bool *ended, long *exitCode) {
    int timeouts = 0;
    plat::SignalWait rc = plat::WaitSignalWhileRunning(hSemaphore, hKeeper, kSignalWaitMs, exitCode);
    while (rc == plat::SignalWait::kTimeout && timeouts < kSignalTimeouts) {
        ++timeouts;
        if (pWS->set.lTraceLevel > 2) LogData(3, "      Timeout (250ms).", pWS);
        rc = plat::WaitSignalWhileRunning(hSemaphore, hKeeper, kSignalWaitMs, exitCode);
    }
    *ended = rc == plat::SignalWait::kEnded;
    return timeouts < kSignalTimeouts && rc == plat::SignalWait::kSignalled;
}

}  // namespace

// StartShrMemServer: the whole bootstrap, under the keeper-start lock
// (taken again here, re-entrantly, so it is held on every path).
int StartShrMemServer(WorkStorage *pWS, void **phTable) {
    if (phTable != nullptr) *phTable = nullptr;
    const bool t3 = pWS->set.lTraceLevel > 2;
    char text[160];
    if (t3) LogData(3, "    StartShrMemServer() Entered", pWS);
    char name[kMutexNameSize];
    ShrMemName(name, sizeof name, pWS->call.QMgrName);
    if (t3) LogFmt(3, pWS, "    StartShrMemServer() shmem filename [%s]", name);

    void *hStart = nullptr;
    const int opened = OpenMTXTessarynS(pWS, &hStart);
    if (t3) LogData(3, "    After OpenMTXTessarynS() Entered", pWS);
    // A keeper-start lock that is not ours guards nothing: no start.
    if (opened == kLockRefused) return -1;
    LockTessarynS(pWS, &hStart);
    if (t3) LogData(3, "    After LockTessarynS() Entered", pWS);

    int err = 0;
    void *hShrMemFile = plat::OpenNamedMapping(name, true, &err);
    if (t3) {
        LogData(3, "    StartShrMemServer() Open  hShrMemFile", pWS);
        LogFmt(3, pWS, "    StartShrMemServer() hShrMemFile [0x%p] file[%s]", hShrMemFile, name);
    }
    if (hShrMemFile != nullptr) {
        // Another process completed a bootstrap meanwhile.
        HandOver(hShrMemFile, phTable);
        FreeTessarynS(pWS, &hStart);
        if (t3) LogData(3, "    StartShrMemServer() Leaving-2", pWS);
        return 0;
    }

    if (t3) LogData(3, "    StartShrMemServer() Start to create SHM", pWS);
    char program[kPathBufSize];
    char line[kPathBufSize + kQNameSize + 4];
    const bool haveProgram = KeeperCommand(pWS, program, sizeof program, line, sizeof line);
    if (t3) LogFmt(3, pWS, "    StartShrMemServer() CreateProcess [%s]", haveProgram ? line : "");

    SecurityAttributes sa = {nullptr, true};
    if (!CreateMyDACL(&sa, pWS, &err)) {
        if (t3) LogFmt(3, pWS, "    StartShrMemServer() Failed CreateMyDACL %d %s", err, plat::format_error(err, text, sizeof text));
        return StartFailed(pWS, &hStart, &sa);
    }

    if (t3) LogFmt(3, pWS, "    StartShrMemServer() shmkey1 %s", name);
    bool existed = false;
    hShrMemFile = plat::CreateNamedMapping(name, kShrMemSize, sa.pDescriptor, sa.bInheritHandle, &existed, &err);
    if (hShrMemFile == nullptr) {
        if (pWS->set.lTraceLevel > 1)
            LogFmt(2, pWS, "    StartShrMemServer() Could not create file mapping object  %d %s\n", err,
                   plat::format_error(err, text, sizeof text));
        return StartFailed(pWS, &hStart, &sa);
    }
    if (existed) {
        // Made meanwhile by a process that did not take the start lock: it
        // is the table all the same, and it is not ours to empty.
        HandOver(hShrMemFile, phTable);
        plat::FreeSecurityDescriptor(sa.pDescriptor);
        FreeTessarynS(pWS, &hStart);
        if (t3) LogData(3, "    StartShrMemServer() Leaving-2", pWS);
        return 0;
    }
    if (t3) {
        LogData(3, "    StartShrMemServer() Created file mapping object (1)", pWS);
        LogData(3, "    StartShrMemServer() Create  hShrMemFile", pWS);
    }

    void *pBuf = plat::MapNamedView(hShrMemFile, kShrMemSize, true, &err);
    if (pBuf == nullptr) {
        if (pWS->set.lTraceLevel > 1)
            LogFmt(2, pWS, "    StartShrMemServer() Could not map view of file  %d %s", err,
                   plat::format_error(err, text, sizeof text));
        return StartFailed(pWS, &hStart, &sa, nullptr, hShrMemFile);
    }
    if (t3) LogData(3, "    StartShrMemServer() Map  hShrMemFile / pBuf", pWS);
    const int32_t empty = 0;
    std::memcpy(static_cast<char *>(pBuf) + kEntryCountOffset, &empty, sizeof empty);
    if (t3) LogData(3, "    StartShrMemServer() Initialized file mapping object (1)", pWS);

    char semName[kMutexNameSize];
    StartSemaphoreName(semName, sizeof semName, pWS->call.QMgrName);
    if (t3) LogFmt(3, pWS, "    StartShrMemServer() Semaphore key is [%s].", semName);
    bool semExisted = false;
    void *hSemaphore =
        plat::CreateNamedSemaphore(semName, 0, kSemaphoreMax, sa.pDescriptor, sa.bInheritHandle, &err, &semExisted);
    if (hSemaphore == nullptr) {
        if (t3)
            LogFmt(3, pWS, "    StartShrMemServer() Failed CreateSemaphore() %d %s", err,
                   plat::format_error(err, text, sizeof text));
        if (err == plat::kErrWrongObject || err == plat::kErrAccessDenied)
            LogFmt(0, pWS, "    StartShrMemServer() Semaphore [%s] not used: %s", semName,
                   SemaphoreRefusal(err, text, sizeof text));
        return StartFailed(pWS, &hStart, &sa, pBuf, hShrMemFile);
    }
    // Whoever made the semaphore may take the keeper's signal or give one
    // of its own: one that existed is used only when its owner is trusted.
    char why[256];
    if (semExisted && !NamedObjectIsOurs(hSemaphore, why, sizeof why)) {
        LogFmt(0, pWS, "    StartShrMemServer() Semaphore [%s] not used: %s", semName, why);
        plat::CloseNamedHandle(hSemaphore);
        return StartFailed(pWS, &hStart, &sa, pBuf, hShrMemFile);
    }
    if (t3) LogFmt(3, pWS, "    StartShrMemServer() Semaphore opened. (0x%p)", hSemaphore);
    long stale = 0;
    if (!DrainSemaphore(hSemaphore, &stale)) {
        LogFmt(0, pWS, "    StartShrMemServer() Semaphore [%s] could not be emptied of old signals.", semName);
        plat::CloseNamedHandle(hSemaphore);
        return StartFailed(pWS, &hStart, &sa, pBuf, hShrMemFile);
    }
    if (stale > 0)
        LogFmt(0, pWS, "    StartShrMemServer() Semaphore [%s] held %ld old signal(s), taken before the keeper's start.",
               semName, stale);

    void *hKeeper = nullptr;
    err = haveProgram ? plat::StartDetachedProcess(program, line, &hKeeper) : plat::kErrNotFound;
    if (err != 0) {
        // No keeper runs that could signal: whatever raised the semaphore
        // now would not be this start's keeper.
        LogData(0, "    StartShrMemServer() CreateProcess failed.", pWS);
    } else if (t3) {
        LogData(3, "    StartShrMemServer() TessarynS Shared memory controller detached.", pWS);
    }

    bool ended = false;
    long exitCode = 0;
    const bool signalled = hKeeper != nullptr && WaitForKeeper(hSemaphore, hKeeper, pWS, &ended, &exitCode);
    plat::CloseNamedHandle(hKeeper);
    if (!signalled) {
        if (ended)
            LogFmt(0, pWS, "    StartShrMemServer() TessarynS ended with %ld, no signal of a connected keeper.",
                   exitCode);
        LogData(0, "    StartShrMemServer() TessarynS didn't respond correctly.", pWS);
        plat::CloseNamedHandle(hSemaphore);
        return StartFailed(pWS, &hStart, &sa, pBuf, hShrMemFile);
    }
    plat::CloseNamedHandle(hSemaphore);
    if (t3) LogData(3, "    StartShrMemServer() CloseHandle.", pWS);
    plat::UnmapNamedView(pBuf);
    if (t3) LogData(3, "    StartShrMemServer() UnMap  pBuf", pWS);
    if (t3 && phTable == nullptr) LogData(3, "    StartShrMemServer() Close  hShrMemFile", pWS);
    HandOver(hShrMemFile, phTable);
    plat::FreeSecurityDescriptor(sa.pDescriptor);
    FreeTessarynS(pWS, &hStart);
    if (t3) LogData(3, "    StartShrMemServer() Leaving-2", pWS);
    return 0;
}
