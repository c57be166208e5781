// Windows back end of the platform interface: the event log, the named log
// mutex, file appends and the module directory.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>

#include "exit/tessaryn.h"

namespace {

// Appends a note straight to the second fixed file; used only when the log
// mutex cannot be created, so the log writer never calls itself.
void NoteMutexFailure(unsigned long code) {
    char line[64];
    int n = std::snprintf(line, sizeof line, "  CreateMutex failed Error code %ld\n", static_cast<long>(code));
    if (n > 0) plat::AppendFile("c:\\Tessarynx.log", line, static_cast<size_t>(n));
}

// OpenLogMutex: opens (or creates) the mutex that guards one log file. Its
// name is "Global\Di0r-" and the path with ':', '\' and ' ' as '_'.
void OpenLogMutex(WorkStorage *pWS, const char *logPath) {
    char name[kMutexNameSize];
    size_t at = 0;
    const char *prefix = "Global\\Di0r-";
    while (*prefix && at + 1 < sizeof name) name[at++] = *prefix++;
    for (const char *p = logPath; p && *p && at + 1 < sizeof name; ++p)
        name[at++] = (*p == ':' || *p == '\\' || *p == ' ') ? '_' : *p;
    name[at] = '\0';
    CopyText(pWS->LogMutexName, sizeof pWS->LogMutexName, name);
    HANDLE h = CreateMutexA(nullptr, FALSE, name);
    if (h == nullptr) NoteMutexFailure(GetLastError());
    pWS->hLogMutex = h;
}

SRWLOCK gModuleLock = SRWLOCK_INIT;

}  // namespace

namespace plat {

long ThreadId() { return static_cast<long>(GetCurrentThreadId()); }

void LocalTime(std::tm *out) {
    SYSTEMTIME st;
    GetLocalTime(&st);
    std::memset(out, 0, sizeof *out);
    out->tm_year = st.wYear - 1900;
    out->tm_mon = st.wMonth - 1;
    out->tm_mday = st.wDay;
    out->tm_hour = st.wHour;
    out->tm_min = st.wMinute;
    out->tm_sec = st.wSecond;
}

void SystemLog(const char *text, int, int) {
    HANDLE h = RegisterEventSourceA(nullptr, "WMQ Tessaryn");
    if (h == nullptr) return;
    const char *strings[1] = {text};
    ReportEventA(h, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(h);
}

int AppendFile(const char *path, const char *data, size_t len) {
    HANDLE f = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        return err ? static_cast<int>(err) : 1;
    }
    DWORD written = 0;
    WriteFile(f, data, static_cast<DWORD>(len), &written, nullptr);
    CloseHandle(f);
    return 0;
}

const char *ErrorText(int err, char *buf, size_t size) {
    if (size == 0) return buf;
    if (const char *own = OwnErrorText(err)) {
        CopyText(buf, size, own);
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

std::FILE *OpenConfigFile(const char *path, int *err) {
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
        return nullptr;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        *err = kNotRegularFile;
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        *err = ERROR_OPEN_FAILED;
        return nullptr;
    }
    std::FILE *f = _fdopen(fd, "rb");
    if (f == nullptr) {
        _close(fd);  // closes the handle too
        *err = ERROR_OPEN_FAILED;
    }
    return f;
}

bool IsMissingFile(int err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

int StreamError() { return _doserrno != 0 ? static_cast<int>(_doserrno) : ERROR_READ_FAULT; }

// Waits for the log file's mutex in 5 ms steps for as long as each step
// times out; any other outcome ends the wait. Returns the time waited.
long LogLockAcquire(WorkStorage *pWS, const char *logPath) {
    OpenLogMutex(pWS, logPath);
    if (pWS->hLogMutex == nullptr) return 0;
    long timeouts = 0;
    DWORD rc;
    while ((rc = WaitForSingleObject(static_cast<HANDLE>(pWS->hLogMutex), 5)) == WAIT_TIMEOUT) ++timeouts;
    if (rc != WAIT_OBJECT_0 && rc != WAIT_ABANDONED) {
        // Not owned: the write goes on unlocked and nothing is released.
        CloseHandle(static_cast<HANDLE>(pWS->hLogMutex));
        pWS->hLogMutex = nullptr;
    }
    return timeouts * 5;
}

void LogLockRelease(WorkStorage *pWS) {
    if (pWS->hLogMutex == nullptr) return;
    ReleaseMutex(static_cast<HANDLE>(pWS->hLogMutex));
    CloseHandle(static_cast<HANDLE>(pWS->hLogMutex));
    pWS->hLogMutex = nullptr;
}

void ModuleLock() { AcquireSRWLockExclusive(&gModuleLock); }
void ModuleUnlock() { ReleaseSRWLockExclusive(&gModuleLock); }

}  // namespace plat

// GetModuleDirectory: the directory of the loaded exit module (named by
// SecurityExitName; with no name, this module itself, found by its own
// address) into IniFilePath. Returns 0, or 4 when no module of that name is
// loaded; the process's own directory is then used.
int GetModuleDirectory(WorkStorage *pWS) {
    int rc = 0;
    HMODULE h = nullptr;
    if (pWS->SecurityExitName[0] != '\0') {
        h = GetModuleHandleA(pWS->SecurityExitName);
    } else if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCSTR>(&GetModuleDirectory), &h)) {
        h = nullptr;
    }
    if (h == nullptr) {
        LogData(0, "GetModuleHandle returns NULL", pWS);
        rc = 4;
    }
    // Room for any directory IniFilePath can hold and more, so that a cut
    // answer always means "too long".
    char path[1024];
    DWORD len = GetModuleFileNameA(h, path, sizeof path);
    const bool cut = len >= sizeof path;
    if (len == 0 || cut) path[0] = '\0';
    path[sizeof path - 1] = '\0';
    if (pWS->lTraceLevel > 7) LogFmt(8, pWS, "GetModuleFileName returns %s and length %d", path, static_cast<int>(len));
    char *slash = std::strrchr(path, '\\');
    const size_t dirLen = slash != nullptr ? static_cast<size_t>(slash - path) : 0;
    // Looking for the parameter file anywhere but beside the module would
    // drop its rules without a word: the caller refuses instead.
    if (cut || dirLen >= sizeof pWS->IniFilePath) {
        pWS->bModuleDirUnusable = kModuleDirTooLong;
        pWS->lModuleDirLength = cut ? static_cast<long>(len) : static_cast<long>(dirLen);
        pWS->IniFilePath[0] = '\0';
        return 4;
    }
    if (slash == nullptr) {
        pWS->bModuleDirUnusable = kModuleDirNone;
        pWS->lModuleDirLength = 0;
        pWS->IniFilePath[0] = '\0';
        return 4;
    }
    std::memcpy(pWS->IniFilePath, path, dirLen);
    pWS->IniFilePath[dirLen] = '\0';
    if (pWS->lTraceLevel > 7) LogFmt(8, pWS, "basename of GetModuleFileName is %s", pWS->IniFilePath);
    return rc;
}
