// The narrow interface between the exit's logic and the operating system.
// One back end per platform implements it: posix.cpp (Linux) and win32.cpp
// (Windows). It stands under everything else: it takes plain values and
// returns results and system error codes, knows no record of the exit and
// never logs; its callers decide what to write. The logic never tests the
// platform itself except through kWindows and kBuildName.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>

namespace plat {

#if defined(_WIN32)
constexpr bool kWindows = true;
constexpr const char *kBuildName = "WIN";
constexpr const char *kFallbackLog = "c:\\Tessaryn.log";
constexpr const char *kDefaultLogPath = "\\";
#else
constexpr bool kWindows = false;
constexpr const char *kBuildName = "Linux";
constexpr const char *kFallbackLog = "/var/mqm/exits/Tessaryn.log";
constexpr const char *kDefaultLogPath = "/var/mqm/exits/";
#endif

// Syslog facility and priority codes (the values of the POSIX system log;
// the Linux back end asserts they agree with <syslog.h>).
enum {
    kLogUser = 1 << 3,
    kLogDaemon = 3 << 3,
    kLogErr = 3,
    kLogWarning = 4,
    kLogNotice = 5,
    kLogInfo = 6,
};

// Id of the calling thread as the kernel knows it.
long ThreadId();

// Local time now.
void LocalTime(std::tm *out);

// One line to the system log (syslog or the event log); failures are silent.
void SystemLog(const char *text, int facility, int priority);

// Appends len bytes to path in one write, creating the file when needed.
// Returns 0, or the system error code when the file cannot be opened.
int AppendFile(const char *path, const char *data, size_t len);

// The system's text for an error code, into buf (always terminated); the
// codes of OpenConfigFile below (kNotRegularFile, kBrokenLink) too.
const char *ErrorText(int err, char *buf, size_t size);

// OpenConfigFile's answer for a path that names something other than a
// regular file (a directory, a device, a pipe): reading it could block or
// never end.
constexpr int kNotRegularFile = -1000;

// OpenConfigFile's answer for a symbolic link whose target is missing: the
// file was meant to be there, so it does not count as missing.
constexpr int kBrokenLink = -1001;

// The text of one of the codes above, or nullptr for a system error code.
inline const char *OwnErrorText(int err) {
    if (err == kNotRegularFile) return "Not a regular file";
    if (err == kBrokenLink) return "Symbolic link to a missing file";
    return nullptr;
}

// Opens a configuration file for reading, unchanged bytes (no text-mode
// translation), only when it is a regular file; never blocks in the open.
// Returns the stream, or nullptr with *err the system error code or
// kNotRegularFile.
std::FILE *OpenConfigFile(const char *path, int *err);

// Whether an error code of OpenConfigFile means the file does not exist
// (also when a directory on its path does not).
bool IsMissingFile(int err);

// The error code after a read from a stream failed.
int StreamError();

// Named cross-process mutexes (Windows; the Linux build has none and
// answers every open with a null handle and ENOSYS). An open creates the
// mutex when no process holds it yet.
void *OpenNamedMutex(const char *name, int *err);
enum class WaitResult { kTaken, kAbandoned, kTimeout, kFailed };
// One wait of at most ms milliseconds. kAbandoned: its holder ended while
// holding it, and the caller owns it now.
WaitResult WaitNamedMutex(void *mutex, unsigned long ms);
// Releases a mutex the caller owns and closes its handle.
void ReleaseNamedMutex(void *mutex);
// Closes a handle without releasing (a wait that failed).
void CloseNamedMutex(void *mutex);

// The file name of a loaded module into buf (always terminated): the
// module of that name, or with a null or empty name the module holding this
// code. *found is false when no such module is loaded; buf then names the
// process's own program. Returns the length the system reported, which is
// size or more when the name was cut, or -1 where modules have no such
// notion (Linux).
long ModuleFileName(const char *moduleName, char *buf, size_t size, bool *found);

// What a host-name lookup came to.
enum class HostLookup {
    kFound,            // address and official hold the answer
    kUnknown,          // the resolver knows no IPv4 address for the name; *err its code
    kNoResolver,       // the resolver could not be started (WinSock); *err its code
    kResolverVersion,  // the resolver offers no version 2.2 (WinSock)
};

// Resolves a host name to the dotted-decimal text of its first IPv4
// address (address: at least 16 bytes) and the host's official name (cut
// to officialSize). Both are empty unless the answer is kFound. *err is the
// resolver's own code for kUnknown (h_errno on Linux, WSAGetLastError on
// Windows) and for kNoResolver, else 0. Nothing of the resolver stays set
// up after the call (WinSock is started and released around it). It waits
// as long as the system resolver waits: a lookup has no time limit of its
// own.
HostLookup LookupHostIPv4(const char *name, char *address, size_t addressSize, char *official, size_t officialSize,
                          int *err);

// A process-wide lock for the exit's own bookkeeping (the live-state registry).
void ModuleLock();
void ModuleUnlock();

}  // namespace plat
