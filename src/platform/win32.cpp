// Windows back end of the platform interface: the event log, named
// mutexes, mappings and semaphores, security descriptors, the keeper's
// start, file appends and the module's file name.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <sddl.h>
#include <aclapi.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/localwait.h"
#include "platform/platform.h"
#include "platform/win32.h"

static_assert(plat::kErrNotFound == ERROR_FILE_NOT_FOUND && plat::kErrBufferTooSmall == ERROR_INSUFFICIENT_BUFFER &&
                  plat::kErrInvalidData == ERROR_INVALID_DATA && plat::kErrAccessDenied == ERROR_ACCESS_DENIED &&
                  plat::kErrWrongObject == ERROR_INVALID_HANDLE,
              "error codes");

namespace {

// One wait on a mutex or semaphore handle (only a mutex can be abandoned).
plat::WaitResult WaitOn(void *handle, unsigned long ms) {
    if (handle == nullptr) return plat::WaitResult::kFailed;
    switch (WaitForSingleObject(static_cast<HANDLE>(handle), ms)) {
        case WAIT_OBJECT_0: return plat::WaitResult::kTaken;
        case WAIT_ABANDONED: return plat::WaitResult::kAbandoned;
        case WAIT_TIMEOUT: return plat::WaitResult::kTimeout;
        default: return plat::WaitResult::kFailed;
    }
}

SRWLOCK gModuleLock = SRWLOCK_INIT;

// The last error as a nonzero code (a failure the system did not explain
// still fails).
int LastError(DWORD fallback = ERROR_GEN_FAILURE) {
    const DWORD e = GetLastError();
    return static_cast<int>(e != 0 ? e : fallback);
}

// Security attributes around a descriptor, with the handle inheritable
// when asked; null when neither is wanted (the system's defaults).
SECURITY_ATTRIBUTES *Attributes(SECURITY_ATTRIBUTES *sa, void *descriptor, bool inheritable) {
    if (descriptor == nullptr && !inheritable) return nullptr;
    std::memset(sa, 0, sizeof *sa);
    sa->nLength = sizeof *sa;
    sa->lpSecurityDescriptor = descriptor;
    sa->bInheritHandle = inheritable ? TRUE : FALSE;
    return sa;
}

}  // namespace

namespace plat {

long ThreadId() { return static_cast<long>(GetCurrentThreadId()); }

namespace {

// The broken-down time of a system time, the rest of *out zero.
void TmOf(const SYSTEMTIME &st, std::tm *out) {
    std::memset(out, 0, sizeof *out);
    out->tm_year = st.wYear - 1900;
    out->tm_mon = st.wMonth - 1;
    out->tm_mday = st.wDay;
    out->tm_hour = st.wHour;
    out->tm_min = st.wMinute;
    out->tm_sec = st.wSecond;
}

}  // namespace

void LocalTime(std::tm *out) {
    SYSTEMTIME st;
    GetLocalTime(&st);
    TmOf(st, out);
}

long long MonotonicSeconds() { return static_cast<long long>(GetTickCount64() / 1000); }

void YieldToOthers() { SwitchToThread(); }

int ProcessTag() {
    // Process ids are multiples of four; the tag only needs to be nonzero
    // (no fork copies a lock word on Windows).
    const int tag = static_cast<int>((GetCurrentProcessId() >> 2) & 0x3FFFFFFF);
    return tag != 0 ? tag : 1;
}

void SleepOnWord(int *word, int value, unsigned long ms) { (void)WaitOnAddress(word, &value, sizeof value, ms); }

void WakeOneOnWord(int *word) { WakeByAddressSingle(word); }

long long MonotonicMillis() { return static_cast<long long>(GetTickCount64()); }

int SystemLog(const char *text, int, int priority) {
    HANDLE h = RegisterEventSourceA(nullptr, "WMQ Tessaryn");
    if (h == nullptr) {
        const DWORD err = GetLastError();
        return err ? static_cast<int>(err) : 1;
    }
    const char *strings[1] = {text};
    int result = 0;
    // The event's type follows the priority where the event log has one of
    // its own: a warning stays a warning.
    const WORD type = priority == kLogWarning ? EVENTLOG_WARNING_TYPE : EVENTLOG_INFORMATION_TYPE;
    if (!ReportEventA(h, type, 0, 1, nullptr, 1, 0, strings, nullptr)) {
        const DWORD err = GetLastError();
        result = err ? static_cast<int>(err) : 1;
    }
    DeregisterEventSource(h);
    return result;
}

int AppendFile(const char *path, const char *data, size_t len) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link (or any reparse point) at
    // the name itself instead of what it points to, so it can be refused.
    HANDLE f = CreateFileA(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        return err ? static_cast<int>(err) : 1;
    }
    // Only a file on a disk: a device name (NUL, CON, COM1) or a pipe is
    // no log file.
    if (GetFileType(f) != FILE_TYPE_DISK) {
        CloseHandle(f);
        return kNotRegularFile;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool described = GetFileInformationByHandle(f, &info) != 0;
    if (described && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(f);
        return kLinkNotFollowed;
    }
    // A second name may be a link to another file of ours: the lines
    // would go into that file.
    if (described && info.nNumberOfLinks > 1) {
        CloseHandle(f);
        return kOtherHardLinks;
    }
    // A failed or short write (a full disk) is a failed append.
    int err = 0;
    while (len > 0) {
        const DWORD chunk = len > 0x40000000u ? 0x40000000u : static_cast<DWORD>(len);
        DWORD written = 0;
        if (!WriteFile(f, data, chunk, &written, nullptr)) {
            const DWORD e = GetLastError();
            err = e ? static_cast<int>(e) : ERROR_WRITE_FAULT;
            break;
        }
        if (written == 0) {
            err = ERROR_DISK_FULL;
            break;
        }
        data += written;
        len -= written;
    }
    if (!CloseHandle(f) && err == 0) err = ERROR_WRITE_FAULT;
    return err;
}

const char *ErrorText(int err, char *buf, size_t size) {
    if (size == 0) return buf;
    if (const char *own = OwnErrorText(err)) {
        std::snprintf(buf, size, "%s", own);
        return buf;
    }
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(err), 0, buf, static_cast<DWORD>(size), nullptr);
    if (n == 0) std::snprintf(buf, size, "error %d", err);
    // The system's text ends with a line break; the log line must not.
    for (size_t i = std::strlen(buf); i > 0 && (buf[i - 1] == '\n' || buf[i - 1] == '\r' || buf[i - 1] == ' '); --i)
        buf[i - 1] = '\0';
    return buf;
}

// Windows opens nothing ahead: the log file's mutex is opened by its
// take, and each append opens the file under it.
int OpenAhead(const char *, AheadFile *file) {
    *file = AheadFile{};
    return 0;
}

int AppendOpened(AheadFile *, const char *path, const char *data, size_t len) { return AppendFile(path, data, len); }

int AppendOpenedWhole(AheadFile *, const char *path, const char *data, size_t len) { return AppendFile(path, data, len); }

int CloseAhead(AheadFile *) { return 0; }

bool OpenConfigFile(const char *path, ConfigFile *file, int *err) {
    *file = ConfigFile{};
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        *err = e ? static_cast<int>(e) : ERROR_OPEN_FAILED;
        // A link whose target is missing: the file was meant to be there.
        const DWORD attributes = GetFileAttributesA(path);
        if (IsMissingFile(*err) && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            *err = kBrokenLink;
        return false;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        *err = kNotRegularFile;
        return false;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) {
        const DWORD e = GetLastError();
        CloseHandle(h);
        *err = e ? static_cast<int>(e) : ERROR_OPEN_FAILED;
        return false;
    }
    file->handle = reinterpret_cast<std::intptr_t>(h);
    file->left = static_cast<long long>(size.QuadPart);
    return true;
}

bool IsMissingFile(int err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

long long ReadConfigFile(ConfigFile *file, char *buf, size_t size, int *err) {
    if (file->handle == -1 || file->left <= 0 || size == 0) return 0;
    if (static_cast<unsigned long long>(file->left) < size) size = static_cast<size_t>(file->left);
    const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file->handle), buf, want, &got, nullptr)) {
        const DWORD e = GetLastError();
        *err = e ? static_cast<int>(e) : ERROR_READ_FAULT;
        return -1;
    }
    // A file cut shorter since the open ends here; asking again would only
    // find its end once more.
    file->left = got == 0 ? 0 : file->left - static_cast<long long>(got);
    return static_cast<long long>(got);
}

int CloseConfigFile(ConfigFile *file) {
    if (file->handle == -1) return 0;
    HANDLE h = reinterpret_cast<HANDLE>(file->handle);
    *file = ConfigFile{};
    if (CloseHandle(h)) return 0;
    const DWORD e = GetLastError();
    return e ? static_cast<int>(e) : ERROR_INVALID_HANDLE;
}

void *OpenNamedMutex(const char *name, const void *descriptor, bool *existed, int *err) {
    SECURITY_ATTRIBUTES sa;
    SetLastError(0);
    HANDLE h = CreateMutexA(Attributes(&sa, const_cast<void *>(descriptor), false), FALSE, name);
    *existed = h != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
    *err = h == nullptr ? LastError() : 0;
    return h;
}

int ObjectOwnerSid(void *handle, unsigned char *sid, size_t size, size_t *length) {
    *length = 0;
    if (handle == nullptr) return ERROR_INVALID_HANDLE;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD rc = GetSecurityInfo(static_cast<HANDLE>(handle), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                                     &owner, nullptr, nullptr, nullptr, &sd);
    if (rc != ERROR_SUCCESS) return static_cast<int>(rc);
    int result = 0;
    if (owner != nullptr && IsValidSid(owner)) {
        const DWORD n = GetLengthSid(owner);
        if (n > size) {
            result = ERROR_INSUFFICIENT_BUFFER;
        } else {
            std::memcpy(sid, owner, n);
            *length = n;
        }
    }
    if (sd != nullptr) LocalFree(sd);
    return result;
}

WaitResult WaitNamedMutex(void *mutex, unsigned long ms) { return WaitOn(mutex, ms); }

void ReleaseNamedMutex(void *mutex) {
    if (mutex == nullptr) return;
    ReleaseMutex(static_cast<HANDLE>(mutex));
    CloseHandle(static_cast<HANDLE>(mutex));
}

void CloseNamedMutex(void *mutex) {
    if (mutex != nullptr) CloseHandle(static_cast<HANDLE>(mutex));
}

void *CreateNamedMapping(const char *name, size_t size, void *descriptor, bool inheritable, bool *existed, int *err) {
    SECURITY_ATTRIBUTES sa;
    const unsigned long long wide = size;
    SetLastError(0);
    HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, Attributes(&sa, descriptor, inheritable), PAGE_READWRITE,
                                  static_cast<DWORD>(wide >> 32), static_cast<DWORD>(wide & 0xFFFFFFFFu), name);
    *existed = h != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
    *err = h == nullptr ? LastError() : 0;
    return h;
}

void *OpenNamedMapping(const char *name, bool writable, int *err) {
    HANDLE h = OpenFileMappingA(writable ? FILE_MAP_ALL_ACCESS : FILE_MAP_READ, FALSE, name);
    *err = h == nullptr ? LastError(ERROR_FILE_NOT_FOUND) : 0;
    return h;
}

void *MapNamedView(void *mapping, size_t size, bool writable, int *err) {
    if (mapping == nullptr) {
        *err = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    void *view = MapViewOfFile(static_cast<HANDLE>(mapping), writable ? FILE_MAP_ALL_ACCESS : FILE_MAP_READ, 0, 0,
                               size);
    *err = view == nullptr ? LastError() : 0;
    return view;
}

void UnmapNamedView(void *view) {
    if (view != nullptr) UnmapViewOfFile(view);
}

void *CreateNamedSemaphore(const char *name, long initial, long maximum, void *descriptor, bool inheritable,
                           int *err, bool *existed) {
    SECURITY_ATTRIBUTES sa;
    SetLastError(0);
    HANDLE h = CreateSemaphoreA(Attributes(&sa, descriptor, inheritable), initial, maximum, name);
    if (existed != nullptr) *existed = h != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
    *err = h == nullptr ? LastError() : 0;
    return h;
}

WaitResult WaitNamedSemaphore(void *semaphore, unsigned long ms) { return WaitOn(semaphore, ms); }

int ReleaseNamedSemaphore(void *semaphore, long count) {
    if (semaphore == nullptr) return ERROR_INVALID_HANDLE;
    return ReleaseSemaphore(static_cast<HANDLE>(semaphore), count, nullptr) ? 0 : LastError();
}

void CloseNamedHandle(void *handle) {
    if (handle != nullptr) CloseHandle(static_cast<HANDLE>(handle));
}

void *SecurityDescriptorFromSddl(const char *sddl, int *err) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &sd, nullptr)) {
        *err = LastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    *err = 0;
    return sd;
}

void FreeSecurityDescriptor(void *descriptor) {
    if (descriptor != nullptr) LocalFree(descriptor);
}

int AccountSidByName(const char *systemName, const char *account, unsigned char *sid, size_t size, size_t *length) {
    *length = 0;
    const char *system = (systemName != nullptr && systemName[0] != '\0') ? systemName : nullptr;
    DWORD sidSize = 0, domainSize = 0;
    SID_NAME_USE use;
    // The first call only learns the sizes; it fails by design.
    LookupAccountNameA(system, account, nullptr, &sidSize, nullptr, &domainSize, &use);
    if (sidSize == 0) return LastError(ERROR_NONE_MAPPED);
    if (sidSize > size) return ERROR_INSUFFICIENT_BUFFER;
    char *domain = static_cast<char *>(std::malloc(domainSize + 1));
    if (domain == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    DWORD got = sidSize;
    const BOOL ok = LookupAccountNameA(system, account, sid, &got, domain, &domainSize, &use);
    const int rc = ok ? 0 : LastError(ERROR_NONE_MAPPED);
    std::free(domain);
    if (rc == 0) *length = GetLengthSid(sid);
    return rc;
}

namespace {

// TokenSid: the SID that the calling thread's token (else the process's)
// gives for what (TokenUser: the account; TokenOwner: the default owner of
// what it makes) into sid (size bytes).
int TokenSid(TOKEN_INFORMATION_CLASS what, unsigned char *sid, size_t size, size_t *length) {
    *length = 0;
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return LastError();
    union {
        TOKEN_USER user;
        TOKEN_OWNER owner;
        unsigned char bytes[sizeof(TOKEN_USER) + kMaxSidSize];
    } info;
    DWORD got = 0;
    const BOOL ok = GetTokenInformation(token, what, &info, sizeof info, &got);
    const int rc = ok ? 0 : LastError();
    CloseHandle(token);
    if (rc != 0) return rc;
    const PSID found = what == TokenUser ? info.user.User.Sid : info.owner.Owner;
    const DWORD n = GetLengthSid(found);
    if (n > size) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(sid, found, n);
    *length = n;
    return 0;
}

}  // namespace

int CurrentAccountSid(unsigned char *sid, size_t size, size_t *length) { return TokenSid(TokenUser, sid, size, length); }

int DefaultOwnerSid(unsigned char *sid, size_t size, size_t *length) { return TokenSid(TokenOwner, sid, size, length); }

int SecurityDescriptorInto(const char *sddl, void *buf, size_t size, size_t *length) {
    *length = 0;
    int err = 0;
    void *sd = SecurityDescriptorFromSddl(sddl, &err);
    if (sd == nullptr) return err;
    // The conversion gives the self-relative form: one block of bytes.
    const DWORD n = GetSecurityDescriptorLength(sd);
    if (n == 0 || n > size) {
        LocalFree(sd);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(buf, sd, n);
    LocalFree(sd);
    *length = n;
    return 0;
}

int StartDetachedProcess(const char *program, const char *commandLine, void **process) {
    if (process != nullptr) *process = nullptr;
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    std::memset(&pi, 0, sizeof pi);
    // CreateProcessA may write into the command line: give it a copy.
    const size_t n = std::strlen(commandLine);
    char *line = static_cast<char *>(std::malloc(n + 1));
    if (line == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    std::memcpy(line, commandLine, n + 1);
    const BOOL ok = CreateProcessA(program, line, nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi);
    const int rc = ok ? 0 : LastError();
    std::free(line);
    if (ok) {
        CloseHandle(pi.hThread);
        if (process != nullptr)
            *process = pi.hProcess;
        else
            CloseHandle(pi.hProcess);
    }
    return rc;
}

SignalWait WaitSignalWhileRunning(void *semaphore, void *process, unsigned long ms, long *exitCode) {
    *exitCode = 0;
    if (semaphore == nullptr || process == nullptr) return SignalWait::kFailed;
    HANDLE both[2] = {static_cast<HANDLE>(semaphore), static_cast<HANDLE>(process)};
    const DWORD rc = WaitForMultipleObjects(2, both, FALSE, ms);
    if (rc == WAIT_TIMEOUT) return SignalWait::kTimeout;
    if (rc != WAIT_OBJECT_0 && rc != WAIT_OBJECT_0 + 1) return SignalWait::kFailed;
    // The semaphore comes first when both are signalled: a count taken
    // from a process that has ended by now is no signal of a live one.
    if (rc == WAIT_OBJECT_0 && WaitForSingleObject(both[1], 0) == WAIT_TIMEOUT) return SignalWait::kSignalled;
    DWORD code = 0;
    if (GetExitCodeProcess(both[1], &code)) *exitCode = static_cast<long>(static_cast<int>(code));
    return SignalWait::kEnded;
}

size_t SystemMessage(int err, char *buf, size_t size) {
    if (size == 0) return 0;
    buf[0] = '\0';
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(err), LANG_USER_DEFAULT, buf, static_cast<DWORD>(size), nullptr);
    const size_t len = n < size ? n : size - 1;
    buf[len] = '\0';
    return len;
}

void *LoadNamedLibrary(const char *name, int *err) {
    // The keeper starts in its starter's directory: a bare name would be
    // looked for there before the directories of PATH. The program's own
    // directory (searched first anyway) takes its place; an empty one would
    // do on Windows, but not everywhere the tests run.
    constexpr DWORD kOwnMax = 1024;
    wchar_t own[kOwnMax];
    const DWORD n = GetModuleFileNameW(nullptr, own, kOwnMax);
    DWORD cut = n < kOwnMax ? n : 0;
    while (cut > 0 && own[cut - 1] != L'\\') --cut;
    if (cut > 0) {
        own[cut] = L'\0';  // the directory with its last '\\'
        SetDllDirectoryW(own);
    }
    HMODULE h = LoadLibraryA(name);
    *err = h == nullptr ? LastError(ERROR_MOD_NOT_FOUND) : 0;
    return reinterpret_cast<void *>(h);
}

void *LibraryEntry(void *library, const char *entryName, int *err) {
    if (library == nullptr) {
        *err = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    FARPROC p = GetProcAddress(static_cast<HMODULE>(library), entryName);
    *err = p == nullptr ? LastError(ERROR_PROC_NOT_FOUND) : 0;
    return reinterpret_cast<void *>(p);
}

void CurrentUserText(char *buf, size_t size) {
    if (size == 0) return;
    char name[257] = {};
    DWORD n = sizeof name;
    if (!GetUserNameA(name, &n)) std::snprintf(name, sizeof name, "%s", "?");
    std::snprintf(buf, size, "user %s", name);
}

void SleepMs(unsigned long ms) { Sleep(ms); }

namespace {

// The longest module name read, in UTF-16 units; a longer one counts as cut.
constexpr DWORD kWideNameMax = 1024;

// ReadsBackAs: whether the n bytes of buf, read in code page cp, are
// exactly the len units of wide.
bool ReadsBackAs(UINT cp, const char *buf, int n, const wchar_t *wide, int len) {
    wchar_t back[kWideNameMax];
    const int m = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, buf, n, back, static_cast<int>(kWideNameMax));
    return m == len && std::memcmp(back, wide, static_cast<size_t>(len) * sizeof(wchar_t)) == 0;
}

// NarrowIn: wide (len units) in code page cp into buf (size bytes,
// terminated), without best-fit look-alikes; true only when every character
// has its own form there and the bytes read back unchanged.
bool NarrowIn(UINT cp, const wchar_t *wide, int len, char *buf, size_t size) {
    BOOL usedDefault = FALSE;
    SetLastError(0);
    // UTF-8 takes neither the flag nor the default-character report.
    const bool utf8 = cp == CP_UTF8;
    const int n = WideCharToMultiByte(cp, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide, len, buf,
                                      static_cast<int>(size - 1), nullptr, utf8 ? nullptr : &usedDefault);
    if (n <= 0 || usedDefault) return false;
    buf[n] = '\0';
    return ReadsBackAs(cp, buf, n, wide, len);
}

// NarrowExact: the name in the code page of the narrow file calls, whose
// bytes must read the same in the process's code page (CreateProcessA's)
// when a host made the two differ: its length, size or more when it does
// not fit, or kNameNotInCodePage.
long NarrowExact(const wchar_t *wide, int len, char *buf, size_t size) {
    const UINT files = AreFileApisANSI() ? GetACP() : GetOEMCP();
    if (!NarrowIn(files, wide, len, buf, size)) {
        // Too long for buf is a cut name, not a foreign character.
        const bool cut = GetLastError() == ERROR_INSUFFICIENT_BUFFER;
        buf[0] = '\0';
        return cut ? static_cast<long>(size) : kNameNotInCodePage;
    }
    const int n = static_cast<int>(std::strlen(buf));
    if (files != GetACP() && !ReadsBackAs(GetACP(), buf, n, wide, len)) {
        buf[0] = '\0';
        return kNameNotInCodePage;
    }
    return n;
}

}  // namespace

long ModuleFileName(const char *moduleName, char *buf, size_t size, bool *found) {
    HMODULE h = nullptr;
    if (moduleName != nullptr && moduleName[0] != '\0') {
        h = GetModuleHandleA(moduleName);
    } else if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCSTR>(&ModuleFileName), &h)) {
        h = nullptr;
    }
    *found = h != nullptr;
    if (size == 0) return 0;
    buf[0] = '\0';
    // The name as the system holds it, in UTF-16: the narrow call would
    // give a best-fit look-alike for a character its code page lacks
    // ("C:\tsrnA" for a directory named with an A with a macron), which
    // names another directory.
    wchar_t wide[kWideNameMax];
    const DWORD cap = size < kWideNameMax ? static_cast<DWORD>(size) : kWideNameMax;
    const DWORD len = GetModuleFileNameW(h, wide, cap);
    if (len == 0) return 0;
    if (len >= cap) return static_cast<long>(size > len ? size : len);  // cut
    const long n = NarrowExact(wide, static_cast<int>(len), buf, size);
    if (n == kNameNotInCodePage) buf[0] = '\0';
    return n;
}

namespace {

// StartWinSock: WinSock 2.2 started for one lookup, which ends it with
// WSACleanup: WinSock counts its starts, so the host's own use of it is
// left as it was. kFound when started; else why not (*err the start's
// error), with nothing left to clean up.
HostLookup StartWinSock(int *err) {
    WSADATA data;
    const int started = WSAStartup(MAKEWORD(2, 2), &data);
    if (started != 0) {
        *err = started;
        return HostLookup::kNoResolver;
    }
    if (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 2) {
        WSACleanup();
        return HostLookup::kResolverVersion;
    }
    return HostLookup::kFound;
}

}  // namespace

HostLookup LookupHostIPv4(const char *name, char *address, size_t addressSize, char *official, size_t officialSize,
                          int *err) {
    if (addressSize > 0) address[0] = '\0';
    if (officialSize > 0) official[0] = '\0';
    *err = 0;
    const HostLookup started = StartWinSock(err);
    if (started != HostLookup::kFound) return started;
    HostLookup result = HostLookup::kUnknown;
    // gethostbyname keeps its answer per thread, so threads do not share it.
    const hostent *h = gethostbyname(name);
    if (h != nullptr && h->h_addrtype == AF_INET && h->h_length == 4 && h->h_addr_list != nullptr &&
        h->h_addr_list[0] != nullptr && addressSize >= 16) {
        const unsigned char *a = reinterpret_cast<const unsigned char *>(h->h_addr_list[0]);
        std::snprintf(address, addressSize, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
        if (officialSize > 0) std::snprintf(official, officialSize, "%s", h->h_name ? h->h_name : "");
        result = HostLookup::kFound;
    } else {
        const int e = WSAGetLastError();
        *err = e != 0 ? e : WSAHOST_NOT_FOUND;
    }
    WSACleanup();
    return result;
}

namespace {

// The distinct IPv6 addresses of a getaddrinfo answer: the first capacity
// into addresses; returns how many distinct ones the answer holds.
size_t TakeIPv6(const addrinfo *list, plat::IPv6Address *addresses, size_t capacity) {
    size_t distinct = 0;
    for (const addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET6 || ai->ai_addr == nullptr || ai->ai_addrlen < sizeof(sockaddr_in6)) continue;
        const unsigned char *a = reinterpret_cast<const sockaddr_in6 *>(ai->ai_addr)->sin6_addr.s6_addr;
        bool seen = false;
        for (size_t k = 0; k < distinct && k < capacity && !seen; ++k)
            seen = std::memcmp(addresses[k].bytes, a, 16) == 0;
        if (seen) continue;
        if (distinct < capacity) std::memcpy(addresses[distinct].bytes, a, 16);
        ++distinct;
    }
    return distinct;
}

}  // namespace

HostLookup LookupHostIPv6(const char *name, IPv6Address *addresses, size_t capacity, size_t *count, char *official,
                          size_t officialSize, int *err) {
    if (officialSize > 0) official[0] = '\0';
    *count = 0;
    *err = 0;
    const HostLookup started = StartWinSock(err);
    if (started != HostLookup::kFound) return started;
    // Only IPv6 answers, one per address (a stream socket type keeps each
    // address from coming once per protocol); no IPv4 address mapped.
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *list = nullptr;
    const int rc = getaddrinfo(name, nullptr, &hints, &list);
    HostLookup result = HostLookup::kUnknown;
    if (rc == 0 && list != nullptr) *count = TakeIPv6(list, addresses, capacity);
    if (*count > 0) {
        if (officialSize > 0)
            std::snprintf(official, officialSize, "%s", list->ai_canonname ? list->ai_canonname : "");
        result = HostLookup::kFound;
    } else {
        *err = rc != 0 ? rc : WSAHOST_NOT_FOUND;
    }
    if (list != nullptr) freeaddrinfo(list);
    WSACleanup();
    return result;
}

void ModuleLock() { AcquireSRWLockExclusive(&gModuleLock); }
void ModuleUnlock() { ReleaseSRWLockExclusive(&gModuleLock); }

void CharClasses(unsigned char *upper, unsigned char *space) {
    for (int c = 0; c < 256; ++c) {
        upper[c] = static_cast<unsigned char>(std::toupper(c));
        space[c] = std::isspace(c) != 0 ? 1 : 0;
    }
}


long long FileSize(const char *path) {
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    LARGE_INTEGER size;
    const long long result =
        GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size) ? static_cast<long long>(size.QuadPart) : -1;
    CloseHandle(h);
    return result;
}

int FileModifiedLocal(const char *path, std::tm *out) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return static_cast<int>(GetLastError());
    FILETIME local;
    SYSTEMTIME st;
    if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) || !FileTimeToSystemTime(&local, &st))
        return static_cast<int>(GetLastError());
    TmOf(st, out);
    return 0;
}

int LookAtOwnFile(const char *path) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = GetLastError();
        return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? kErrNotFound : static_cast<int>(err);
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return kLinkNotFollowed;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return kNotRegularFile;
    return 0;
}

// Without MOVEFILE_REPLACE_EXISTING the move fails when to is taken, and
// without MOVEFILE_COPY_ALLOWED it never copies: a rename or nothing.
int RenameNoReplace(const char *from, const char *to) {
    if (MoveFileExA(from, to, 0)) return 0;
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return kErrNotFound;
    return err ? static_cast<int>(err) : 1;
}

int RemoveFile(const char *path) {
    if (DeleteFileA(path)) return 0;
    const DWORD err = GetLastError();
    return err ? static_cast<int>(err) : 1;
}

namespace {

// BUILTIN\Administrators, S-1-5-32-544.
constexpr unsigned char kAdministrators[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};

bool SameSid(const unsigned char *a, size_t aLength, const unsigned char *b, size_t bLength) {
    return aLength > 0 && aLength == bLength && std::memcmp(a, b, aLength) == 0;
}

}  // namespace

int ReadTrustedOwners(const char *account, TrustedOwners *t) {
    std::memset(t, 0, sizeof *t);
    if (DefaultOwnerSid(t->creator, sizeof t->creator, &t->creatorLength) != 0) t->creatorLength = 0;
    if (AccountSidByName("", account, t->named, sizeof t->named, &t->namedLength) != 0) t->namedLength = 0;
    const int err = CurrentAccountSid(t->own, sizeof t->own, &t->ownLength);
    if (err != 0) t->ownLength = 0;
    return err;
}

OwnerCheck CheckOwner(void *handle, const TrustedOwners &t, unsigned char *owner, size_t size, size_t *length,
                      int *err) {
    *length = 0;
    *err = ObjectOwnerSid(handle, owner, size, length);
    if (*err != 0) return OwnerCheck::kUnread;
    if (*length == 0) return OwnerCheck::kNoOwner;
    const bool trusted = SameSid(owner, *length, t.own, t.ownLength) ||
                         SameSid(owner, *length, t.creator, t.creatorLength) ||
                         SameSid(owner, *length, kAdministrators, sizeof kAdministrators) ||
                         SameSid(owner, *length, t.named, t.namedLength);
    return trusted ? OwnerCheck::kTrusted : OwnerCheck::kForeign;
}

void LocalTimeMillis(std::tm *out, int *millis, long *utcOffsetSeconds) {
    SYSTEMTIME utc, local;
    GetSystemTime(&utc);
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
    TmOf(local, out);
    *millis = local.wMilliseconds;
    FILETIME fu, fl;
    *utcOffsetSeconds = 0;
    if (SystemTimeToFileTime(&utc, &fu) && SystemTimeToFileTime(&local, &fl)) {
        const long long u = (static_cast<long long>(fu.dwHighDateTime) << 32) | fu.dwLowDateTime;
        const long long l = (static_cast<long long>(fl.dwHighDateTime) << 32) | fl.dwLowDateTime;
        *utcOffsetSeconds = static_cast<long>((l - u) / 10000000);
    }
}

long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }

void HostName(char *buf, size_t size) {
    if (buf == nullptr || size == 0) return;
    DWORD n = static_cast<DWORD>(size);
    if (!GetComputerNameA(buf, &n)) buf[0] = '\0';
    buf[size - 1] = '\0';
}

}  // namespace plat
