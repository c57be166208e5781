// tsrn-probe: drives the exit's own bootstrap routines and looks at the
// named objects they leave, for the tests under wine only.
//
//   tsrn-probe start QMGR [TRACE]     StartShrMemServer as the exit runs it;
//                                     prints "start=RC" (log beside the probe)
//   tsrn-probe mapping QMGR           prints "mapping=yes count=N" and a line
//                                     "NAME limit=L active=A peak=P" per entry,
//                                     or "mapping=no"; read by offsets of its
//                                     own, not through the exit's table code
//   tsrn-probe hold QMGR MS [HOW]     holds a mapping for MS milliseconds; HOW
//                                     "blocker": also a mutex under the start
//                                     semaphore's name, so no semaphore can be
//                                     made; "damaged": EntryCount 5000; "full":
//                                     1636 entries C0000..C1635; "foreign":
//                                     owned by another account, writable by
//                                     everyone (else made as the exit makes it)
//   tsrn-probe abandon NAME MS        a thread takes the named mutex and ends
//                                     holding it; the handle stays open MS ms
//   tsrn-probe lock NAME FILE         takes the named mutex, prints "locked=yes",
//                                     and gives it back once FILE exists (60 s
//                                     at most)
//   tsrn-probe signals QMGR N MS      raises the start semaphore (made when
//                                     missing, as the exit makes it) by N and
//                                     keeps a handle to it for MS ms, as a
//                                     process that holds it keeps old signals
//                                     alive; "signals=yes"
//   tsrn-probe kill PID               ends that process at once and waits for
//                                     its end; "killed=yes"
//   tsrn-probe plant NAME HOW MS      plants an object under NAME for MS ms and
//                                     prints "planted=yes": HOW "event" (no
//                                     mutex), "foreign" (a mutex owned by
//                                     another account), "foreign-held" (that,
//                                     and held), "ownerless" (a mutex made with
//                                     the default security, which under wine
//                                     has no owner), "semaphore-foreign" (a
//                                     semaphore owned by another account,
//                                     open to everyone), "semaphore-ownerless"
//                                     (one of the default security)
//   tsrn-probe acl NAME               prints "AU=0x..." with the access the
//                                     mutex grants authenticated users
//   tsrn-probe calls DLL QMGR THREADS LIVES LOADS
//                                     loads DLL LOADS times in turn; each time
//                                     THREADS threads released at once play
//                                     LIVES lives each of APP1.SVRCONN (user
//                                     app1, SCYDATA "*"); prints
//                                     "calls=N accepted=A" and "handles=H0 ..."
//                                     with the process's handle count before
//                                     the first load and after each unload
//
// The mutexes of "abandon" and "lock" are made as the exit makes its own,
// so that the exit takes them for its own.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <aclapi.h>
#include <sddl.h>

#include "agent.h"
#include "exit/exit.h"
#include "limit/bootstrap.h"
#include "locks/descriptor.h"

namespace {

int Start(const char *qmgr, int trace) {
    static WorkStorage ws;
    InitEmerg(&ws);
    std::snprintf(ws.call.QMgrName, sizeof ws.call.QMgrName, "%s", qmgr);
    ws.set.lTraceLevel = trace;
    std::printf("start=%d\n", StartShrMemServer(&ws));
    return 0;
}

int Mapping(const char *qmgr) {
    char name[128];
    ShrMemName(name, sizeof name, qmgr);
    HANDLE h = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
    if (h == nullptr) {
        std::printf("mapping=no\n");
        return 0;
    }
    const char *view = static_cast<const char *>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 65536));
    if (view == nullptr) {
        std::printf("mapping=unreadable\n");
        return 0;
    }
    int32_t count = -1;
    std::memcpy(&count, view + 4, sizeof count);
    std::printf("mapping=yes count=%d\n", static_cast<int>(count));
    // Entries of 40 bytes from offset 52: reserved, name[24], limit, active, peak.
    for (int32_t i = 0; i < count && i < 1636; ++i) {
        const char *e = view + 52 + 40 * i;
        int32_t f[3];
        std::memcpy(f, e + 28, sizeof f);
        std::printf("%.24s limit=%d active=%d peak=%d\n", e + 4, static_cast<int>(f[0]), static_cast<int>(f[1]),
                    static_cast<int>(f[2]));
    }
    return 0;
}

int Hold(const char *qmgr, DWORD ms, const char *how) {
    char name[128];
    ShrMemName(name, sizeof name, qmgr);
    // Made as the exit makes it, so that the exit takes it for its own;
    // "foreign": owned by an account of no one here, writable by everyone.
    char sddl[256] = "O:S-1-5-21-1-2-3-1001D:(A;;GA;;;WD)";
    int lookup = 0, err = 0;
    if (std::strcmp(how, "foreign") != 0 && !ObjectSddl(sddl, sizeof sddl, &lookup, &err)) return 1;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &sa.lpSecurityDescriptor, nullptr))
        return 1;
    HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, kShrMemSize, name);
    LocalFree(sa.lpSecurityDescriptor);
    char *view = h != nullptr ? static_cast<char *>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 65536)) : nullptr;
    bool ok = view != nullptr;
    if (ok && std::strcmp(how, "blocker") == 0) {
        StartSemaphoreName(name, sizeof name, qmgr);
        ok = CreateMutexA(nullptr, FALSE, name) != nullptr;
    } else if (ok && std::strcmp(how, "damaged") == 0) {
        const int32_t count = 5000;
        std::memcpy(view + 4, &count, sizeof count);
    } else if (ok && std::strcmp(how, "full") == 0) {
        const int32_t count = 1636, limit = 5;
        for (int32_t i = 0; i < count; ++i) {
            std::snprintf(view + 52 + 40 * i + 4, 24, "C%04d", static_cast<int>(i));
            std::memcpy(view + 52 + 40 * i + 28, &limit, sizeof limit);
        }
        std::memcpy(view + 4, &count, sizeof count);
    }
    std::printf("hold=%s\n", ok ? "yes" : "no");
    std::fflush(stdout);
    Sleep(ms);
    return 0;
}

DWORD WINAPI TakeAndEnd(LPVOID mutex) {
    WaitForSingleObject(static_cast<HANDLE>(mutex), INFINITE);
    return 0;  // ends holding it: the mutex is abandoned
}

int Abandon(const char *name, DWORD ms) {
    HANDLE m = static_cast<HANDLE>(OpenTrustedMutex(name).handle);
    HANDLE t = m != nullptr ? CreateThread(nullptr, 0, TakeAndEnd, m, 0, nullptr) : nullptr;
    if (t != nullptr) WaitForSingleObject(t, INFINITE);
    std::printf("abandoned=%s\n", t != nullptr ? "yes" : "no");
    std::fflush(stdout);
    Sleep(ms);
    return 0;
}

int Lock(const char *name, const char *file) {
    HANDLE m = static_cast<HANDLE>(OpenTrustedMutex(name).handle);
    const bool held = m != nullptr && WaitForSingleObject(m, INFINITE) == WAIT_OBJECT_0;
    std::printf("locked=%s\n", held ? "yes" : "no");
    std::fflush(stdout);
    for (int i = 0; i < 6000 && GetFileAttributesA(file) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
    if (held) ReleaseMutex(m);
    if (m != nullptr) CloseHandle(m);
    return held ? 0 : 1;
}

// A mutex (or, asked, a semaphore with count 0) under a descriptor whose
// owner is an account of no one here, open to everyone.
HANDLE ForeignMutex(const char *name, bool semaphore = false) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("O:S-1-5-21-1-2-3-1001D:(A;;GA;;;WD)", SDDL_REVISION_1,
                                                              &sa.lpSecurityDescriptor, nullptr))
        return nullptr;
    HANDLE m = semaphore ? CreateSemaphoreA(&sa, 0, 65536, name) : CreateMutexA(&sa, FALSE, name);
    LocalFree(sa.lpSecurityDescriptor);
    return m;
}

int Plant(const char *name, const char *how, DWORD ms) {
    HANDLE h = nullptr;
    if (std::strcmp(how, "event") == 0) h = CreateEventA(nullptr, TRUE, FALSE, name);
    if (std::strcmp(how, "foreign") == 0 || std::strcmp(how, "foreign-held") == 0) h = ForeignMutex(name);
    if (std::strcmp(how, "ownerless") == 0) h = CreateMutexA(nullptr, FALSE, name);
    if (std::strcmp(how, "semaphore-foreign") == 0) h = ForeignMutex(name, true);
    if (std::strcmp(how, "semaphore-ownerless") == 0) h = CreateSemaphoreA(nullptr, 0, 65536, name);
    bool ok = h != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
    if (ok && std::strcmp(how, "foreign-held") == 0) ok = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    std::printf("planted=%s\n", ok ? "yes" : "no");
    std::fflush(stdout);
    Sleep(ms);
    return 0;
}

int Acl(const char *name) {
    HANDLE m = OpenMutexA(READ_CONTROL, FALSE, name);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (m == nullptr ||
        GetSecurityInfo(m, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd) != 0 ||
        dacl == nullptr) {
        std::printf("acl=none\n");
        return 1;
    }
    PSID au = nullptr;
    ConvertStringSidToSidA("S-1-5-11", &au);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE *ace = nullptr;
        if (GetAce(dacl, i, reinterpret_cast<void **>(&ace)) && ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
            EqualSid(reinterpret_cast<PSID>(&ace->SidStart), au))
            std::printf("AU=0x%08lx\n", static_cast<unsigned long>(ace->Mask));
    }
    LocalFree(au);
    LocalFree(sd);
    CloseHandle(m);
    return 0;
}

int Signals(const char *qmgr, long count, DWORD ms) {
    char name[128];
    StartSemaphoreName(name, sizeof name, qmgr);
    // Made as the exit makes it: a process of the exit's own account.
    char sddl[256];
    int lookup = 0, err = 0;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
    if (!ObjectSddl(sddl, sizeof sddl, &lookup, &err) ||
        !ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &sa.lpSecurityDescriptor, nullptr))
        return 1;
    HANDLE h = CreateSemaphoreA(&sa, 0, 65536, name);
    LocalFree(sa.lpSecurityDescriptor);
    const bool ok = h != nullptr && ReleaseSemaphore(h, count, nullptr);
    std::printf("signals=%s\n", ok ? "yes" : "no");
    std::fflush(stdout);
    Sleep(ms);
    return ok ? 0 : 1;
}

int Kill(DWORD pid) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    const bool ok = h != nullptr && TerminateProcess(h, 1) && WaitForSingleObject(h, 10000) == WAIT_OBJECT_0;
    if (h != nullptr) CloseHandle(h);
    std::printf("killed=%s\n", ok ? "yes" : "no");
    return ok ? 0 : 1;
}

// The threads of one load of "calls": each waits for the gate, then plays
// its lives.
struct CallsRun {
    const tsrn_sim::Module *module;
    const char *qmgr;
    long lives;
    HANDLE gate;
    volatile LONG calls, accepted;
};

DWORD WINAPI PlayLives(LPVOID arg) {
    CallsRun *run = static_cast<CallsRun *>(arg);
    WaitForSingleObject(run->gate, INFINITE);
    tsrn_sim::ChannelOptions o;
    o.channel = "APP1.SVRCONN";
    o.qmgr = run->qmgr;
    o.conname = "10.1.2.3";
    o.remoteUser = "app1";
    o.scydata = "*";
    for (long i = 0; i < run->lives; ++i) {
        tsrn_sim::Instance inst(*run->module, o);
        bool ok = true;
        for (MQLONG reason : tsrn_sim::DefaultSequence()) {
            const tsrn_sim::CallOutcome c = inst.Call(reason);
            InterlockedIncrement(&run->calls);
            if (c.response == MQXCC_SUPPRESS_FUNCTION || c.response == MQXCC_CLOSE_CHANNEL) {
                ok = false;
                break;
            }
        }
        if (ok) InterlockedIncrement(&run->accepted);
    }
    return 0;
}

// The handles the process holds: GetProcessHandleCount where the system
// answers it, else (wine, where it answers 0) the places taken below the
// highest of 256 new handles: handles take the lowest free places first,
// so that highest one lies 256 places above the handles held.
DWORD HandleCount() {
    DWORD n = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &n) && n > 0) return n;
    HANDLE h[256];
    uintptr_t highest = 0;
    for (HANDLE &e : h) {
        e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (reinterpret_cast<uintptr_t>(e) > highest) highest = reinterpret_cast<uintptr_t>(e);
    }
    for (HANDLE e : h) CloseHandle(e);
    return static_cast<DWORD>(highest / 4 - 256);
}

int Calls(const char *dll, const char *qmgr, int threads, long lives, int loads) {
    if (threads < 1 || threads > 64) return 2;
    std::string handles = std::to_string(HandleCount());
    long calls = 0, accepted = 0;
    for (int l = 0; l < loads; ++l) {
        std::string error;
        std::unique_ptr<tsrn_sim::Module> module = tsrn_sim::Module::Load(dll, &error);
        if (!module) {
            std::printf("calls=failed %s\n", error.c_str());
            return 1;
        }
        CallsRun run{module.get(), qmgr, lives, CreateEventA(nullptr, TRUE, FALSE, nullptr), 0, 0};
        HANDLE t[64];
        for (int i = 0; i < threads; ++i) t[i] = CreateThread(nullptr, 0, PlayLives, &run, 0, nullptr);
        SetEvent(run.gate);
        WaitForMultipleObjects(static_cast<DWORD>(threads), t, TRUE, INFINITE);
        for (int i = 0; i < threads; ++i) CloseHandle(t[i]);
        CloseHandle(run.gate);
        module.reset();
        calls += run.calls;
        accepted += run.accepted;
        handles += " " + std::to_string(HandleCount());
    }
    std::printf("calls=%ld accepted=%ld\nhandles=%s\n", calls, accepted, handles.c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && std::strcmp(argv[1], "start") == 0) return Start(argv[2], argc > 3 ? std::atoi(argv[3]) : 3);
    if (argc == 3 && std::strcmp(argv[1], "mapping") == 0) return Mapping(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "hold") == 0)
        return Hold(argv[2], static_cast<DWORD>(std::atol(argv[3])), argc > 4 ? argv[4] : "");
    if (argc == 4 && std::strcmp(argv[1], "abandon") == 0) return Abandon(argv[2], static_cast<DWORD>(std::atol(argv[3])));
    if (argc == 4 && std::strcmp(argv[1], "lock") == 0) return Lock(argv[2], argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "plant") == 0) return Plant(argv[2], argv[3], static_cast<DWORD>(std::atol(argv[4])));
    if (argc == 3 && std::strcmp(argv[1], "acl") == 0) return Acl(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "signals") == 0)
        return Signals(argv[2], std::atol(argv[3]), static_cast<DWORD>(std::atol(argv[4])));
    if (argc == 3 && std::strcmp(argv[1], "kill") == 0) return Kill(static_cast<DWORD>(std::atol(argv[2])));
    if (argc == 7 && std::strcmp(argv[1], "calls") == 0)
        return Calls(argv[2], argv[3], std::atoi(argv[4]), std::atol(argv[5]), std::atoi(argv[6]));
    std::fprintf(stderr,
                 "usage: tsrn-probe start QMGR [TRACE] | mapping QMGR | hold QMGR MS [HOW] | abandon NAME MS | lock NAME "
                 "FILE | signals QMGR N MS | kill PID | plant NAME HOW MS | acl NAME | calls DLL QMGR THREADS LIVES LOADS\n");
    return 2;
}
