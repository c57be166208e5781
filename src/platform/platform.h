// The narrow interface between the exit's logic and the operating system:
// what both systems offer. One back end per platform implements it,
// posix.cpp (Linux) and win32.cpp (Windows), and the build compiles one of
// them; what only one system has is declared in that system's header
// (platform/posix.h, platform/win32.h), which only files built for that
// system include. It stands under everything else: it takes plain values
// and returns results and system error codes, knows no record of the exit
// and never logs; its callers decide what to write. Where the two builds
// write different texts or formats, a named constant below says what
// differs; the logic never tests the platform itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace plat {

#if defined(_WIN32)
constexpr bool kWindows = true;
constexpr const char *kBuildName = "WIN";
constexpr const char *kFallbackLog = "c:\\Tessaryn.log";
constexpr const char *kDefaultLogPath = "\\";
// System error codes the logic hands on as its own answers.
constexpr int kErrNotFound = 2;         // ERROR_FILE_NOT_FOUND
constexpr int kErrBufferTooSmall = 122; // ERROR_INSUFFICIENT_BUFFER
constexpr int kErrInvalidData = 13;     // ERROR_INVALID_DATA
constexpr int kErrAccessDenied = 5;     // ERROR_ACCESS_DENIED
constexpr int kErrWrongObject = 6;      // ERROR_INVALID_HANDLE: a name held by another kind of object
// What the builds write or read differently (see below).
constexpr const char *kPathSeparator = "\\";
constexpr bool kLogLineThreadId = false;
constexpr bool kLogLineWaitNote = true;
constexpr const char *kLookupCodeName = "wsaError";
constexpr bool kCrEndsConfigLine = true;
constexpr unsigned long long kDumpAddressMask = 0xFFFFFFFFull;
constexpr const char *kSystemLogTags[3] = {"WinLog=ONLY", "WinLog=FILE", "WinLog=BOTH"};
constexpr bool kSyslogAndKeyFiles = false;
constexpr bool kCycleWithSystemLogOnly = false;
#else
constexpr bool kWindows = false;
constexpr const char *kBuildName = "Linux";
constexpr const char *kFallbackLog = "/var/mqm/exits/Tessaryn.log";
constexpr const char *kDefaultLogPath = "/var/mqm/exits/";
constexpr int kErrNotFound = 2;         // ENOENT
constexpr int kErrBufferTooSmall = 105; // ENOBUFS
constexpr int kErrInvalidData = 22;     // EINVAL
constexpr int kErrAccessDenied = 13;    // EACCES
constexpr int kErrWrongObject = 22;     // EINVAL
constexpr const char *kPathSeparator = "/";
constexpr bool kLogLineThreadId = true;
constexpr bool kLogLineWaitNote = false;
constexpr const char *kLookupCodeName = "status";
constexpr bool kCrEndsConfigLine = false;
constexpr unsigned long long kDumpAddressMask = ~0ull;
constexpr const char *kSystemLogTags[3] = {"SysLog=ONLY", "SysLog=FILE", "SysLog=BOTH"};
constexpr bool kSyslogAndKeyFiles = true;
constexpr bool kCycleWithSystemLogOnly = true;
#endif
// kWindows: for the tools and tests, which build one program for both
// systems; the exit's own code says what differs by the constants here:
// kPathSeparator between a folder and a file name; kLogLineThreadId, a log
// file line carries the thread's id after the time; kLogLineWaitNote, a
// log file line says how long it waited for the log lock; kLookupCodeName,
// the name of the resolver's code in the line of a failed host lookup;
// kCrEndsConfigLine, a CR before a configuration line's LF is no part of
// the line; kDumpAddressMask, the address digits of a hex dump line;
// kSystemLogTags, the parameter file's tags that send lines to the system
// log only, to the file only, or to both (event log, or syslog);
// kSyslogAndKeyFiles, the syslog facility and priority and the key files
// under /tmp can be set; kCycleWithSystemLogOnly, the log is cycled even
// while its lines go to the system log only.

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

// Seconds of a clock that never goes back (not the time of day), for
// spacing out repeated notices.
long long MonotonicSeconds();
// Milliseconds of the same kind of clock.
long long MonotonicMillis();

// One line to the system log (syslog or the event log), never waiting for
// it. Returns 0 when the system log took the line, else the system error
// code (a full socket, a stopped or absent system log), so that the caller
// can keep the line elsewhere.
int SystemLog(const char *text, int facility, int priority);

// Appends len bytes to the regular file at path, creating it when needed.
// The open never waits (a pipe in the file's place cannot hold the caller)
// and never follows a symbolic link at path itself (links in the folders
// on the path are followed). Returns 0 once every byte is written, else
// the system error code (also of a write that failed or ended short, as on
// a full disk), kNotRegularFile or kLinkNotFollowed; on Linux
// kUntrustedObject for a file of another user than this one or root, or
// one others may write, and kOtherHardLinks for one with more than one name
// (Windows too).
int AppendFile(const char *path, const char *data, size_t len);

// A file opened for appending ahead of the lock its append is made under
// (OpenAhead), so that the lock is held for the write alone.
struct AheadFile {
    int fd = -1;  // -1: nothing open, the append opens the file itself
    unsigned long long device = 0, inode = 0;
};
// OpenAhead: opens the file at path as AppendFile does, with AppendFile's
// checks, for one AppendOpened; Windows opens nothing. Returns 0 or
// AppendFile's error code (nothing is open then).
int OpenAhead(const char *path, AheadFile *file);
// AppendOpened: AppendFile's append to the file at path, made through the
// file opened ahead when path still names it (the same device and inode,
// a regular file with one name): a file moved away since the open, by a
// log cycle under the same lock, takes no line meant for the file at the
// name now. Otherwise, and when nothing was opened ahead, it is AppendFile
// itself. Same answers as AppendFile, except that the file opened ahead is
// closed by CloseAhead.
int AppendOpened(AheadFile *file, const char *path, const char *data, size_t len);
// AppendOpenedWhole: AppendOpened for data that is of use whole only (an
// audit record): on Linux, when the append fails part way (a full disk),
// the file is cut back to its length before it, so that no part of the
// data stays to run into the next append; that is, when nothing else was
// appended meanwhile. Windows appends as AppendOpened does. Same answers.
int AppendOpenedWhole(AheadFile *file, const char *path, const char *data, size_t len);
// CloseAhead: closes the file opened ahead, if any, after the lock is
// given back. Returns 0 or the close's error code (a write-back that
// failed on a network file system).
int CloseAhead(AheadFile *file);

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

// AppendFile's answer for a symbolic link at the file's own name: a link
// planted there could send the lines into any file the process may write.
constexpr int kLinkNotFollowed = -1002;
// kUntrustedObject: a key file, semaphore set or segment that belongs to
// neither this process's user nor root, or that others may write. A user
// who planted it could reset the counts or hold a lock, so it is not used.
constexpr int kUntrustedObject = -1003;
// kWrongMemberCount: a semaphore set at the key whose number of members is
// not the one asked for. Ours always has that number; one with fewer could
// not serve every lock, so it is someone else's and not used.
constexpr int kWrongMemberCount = -1004;
// kLockNotOurs: a step that needs a lock whose named object is not ours
// (Windows: a mutex of another owner, or another kind of object, under the
// lock's name) was not taken.
constexpr int kLockNotOurs = -1005;
// kOtherHardLinks: a key file, log file or numbered log file that has more
// than one name (a link count above 1). Where hard links to others' files
// are allowed, another user could have linked one of the queue manager's
// files (its qm.ini, another queue manager's key file) at our name; the
// two names cannot be told apart, so neither is used.
constexpr int kOtherHardLinks = -1006;

// FileNotOurs: whether err, KeyOfFile's answer, says the file at the name
// is not ours to use (rather than that the system failed).
inline bool FileNotOurs(int err) {
    return err == kUntrustedObject || err == kLinkNotFollowed || err == kNotRegularFile || err == kOtherHardLinks;
}

// The text of one of the codes above, or nullptr for a system error code.
inline const char *OwnErrorText(int err) {
    if (err == kNotRegularFile) return "Not a regular file";
    if (err == kBrokenLink) return "Symbolic link to a missing file";
    if (err == kLinkNotFollowed) return "Symbolic link, not followed";
    if (err == kUntrustedObject) return "Owned by another user or writable by others";
    if (err == kWrongMemberCount) return "Wrong number of members";
    if (err == kLockNotOurs) return "Its lock is not ours";
    if (err == kOtherHardLinks) return "Has other hard links";
    return nullptr;
}

// A configuration file open for reading: the system's handle (a
// descriptor on Linux, a HANDLE on Windows; -1 when none is open) and the
// bytes it still gives. It gives only the bytes the file held when it was
// opened, so a read always ends, even of a file that grows while it is
// read (the exit's own log lines may go into it), and meeting the end
// costs no read of the system. A plain value: opening, reading and
// closing allocate nothing and touch no state of the process.
struct ConfigFile {
    std::intptr_t handle = -1;
    long long left = 0;
};

// Opens a configuration file for reading into *file, unchanged bytes (no
// text-mode translation), only when it is a regular file; never blocks in
// the open. Returns true, or false with *err the system error code,
// kNotRegularFile or kBrokenLink (and *file holding no handle).
bool OpenConfigFile(const char *path, ConfigFile *file, int *err);

// Whether an error code of OpenConfigFile means the file does not exist
// (also when a directory on its path does not).
bool IsMissingFile(int err);

// Reads the next bytes of an open configuration file into buf, at most
// size, and never beyond the size the file had when opened. Returns the
// bytes read; 0 at the end (without asking the system once the bytes of
// the open are given, and also when the file has shrunk); -1 with *err
// the system error code when the read failed. An interrupted read is
// asked again.
long long ReadConfigFile(ConfigFile *file, char *buf, size_t size, int *err);

// Closes an open configuration file; *file then holds no handle, and a
// second close does nothing. Returns 0, or the system error code of the
// close.
int CloseConfigFile(ConfigFile *file);

// Who runs this process, as a text for an audit line: "uid N" (Linux) or
// "user NAME" (Windows); always terminated.
void CurrentUserText(char *buf, size_t size);

// Suspends the calling thread for ms milliseconds.
void SleepMs(unsigned long ms);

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

// An IPv6 address as the resolver gives it: 16 bytes in network order.
struct IPv6Address {
    unsigned char bytes[16];
};

// Resolves a host name to its IPv6 addresses, each given once, in the
// order the resolver gives them: the first capacity of them into
// addresses, and how many distinct ones the resolver gave into *count
// (more than capacity when some did not fit), and the host's official name
// (cut to officialSize). kUnknown when the name has no IPv6 address, with
// *count 0 and *err the resolver's code (h_errno on Linux, the
// getaddrinfo code on Windows); kNoResolver and kResolverVersion as for
// LookupHostIPv4. IPv4 addresses are never given in IPv6 form. Nothing of
// the resolver stays set up or allocated after the call; it waits as long
// as the system resolver waits.
HostLookup LookupHostIPv6(const char *name, IPv6Address *addresses, size_t capacity, size_t *count, char *official,
                          size_t officialSize, int *err);

// The character classes of the C library in the calling thread's locale:
// for every byte value its upper case (toupper) into upper[256], and
// whether it is white space (isspace, 1 or 0) into space[256].
void CharClasses(unsigned char *upper, unsigned char *space);

// A process-wide lock for the exit's own bookkeeping (the live-state registry
// and the parameter-file interpretations kept for reuse); held only briefly.
void ModuleLock();
void ModuleUnlock();

// A lock of the process's own in one word of its memory (zero-initialised,
// nothing to set up or free), for threads that would otherwise queue on a
// cross-process object. The word names the process that holds it: one
// found held under another process's name was copied by a fork from a
// parent in which some thread held it, and since that thread does not exist
// in the child, the child takes it over instead of waiting for ever. A
// take spins briefly, then sleeps until a give wakes it; it waits without
// limit. TakeLocalLock returns the milliseconds it waited (0 when the lock
// was free at once); only its taker gives it back.
struct LocalLock {
    int word;  // 0 free; else the holder's process tag shifted left, bit 0 set while others sleep on it
};
long TakeLocalLock(LocalLock *lock);
void GiveLocalLock(LocalLock *lock);

// The size in bytes of the regular file at path, or -1 (missing, or
// something other than a regular file). It never blocks, so a pipe at the
// path cannot hold the thread, and on Linux never follows a symbolic link
// at path itself (a link there counts as no regular file).
long long FileSize(const char *path);

// The modification time of a file, in local time; 0 or the error code.
int FileModifiedLocal(const char *path, std::tm *out);

// ---- The numbered log files of a cycle.

// LookAtOwnFile: what one look at path finds, a link at the name itself
// never followed and nothing opened: 0 for a regular file of this
// process's user that others may not write, with no other name;
// kErrNotFound when nothing is there; kLinkNotFollowed for a symbolic link;
// kNotRegularFile for a folder, pipe, device or any other kind;
// kUntrustedObject for a regular file of another user or one that others
// may write; kOtherHardLinks for one with a link count above 1; else the
// system error code of the look. (Windows: the owner and the links are not
// looked at; what this account may not move shows as a failed
// RenameNoReplace.)
int LookAtOwnFile(const char *path);

// RenameNoReplace: gives the file at from the name to, only while nothing
// is at to: a name at to, however it came there, is never replaced. Where
// the file system cannot rename without replacing, from is linked at to
// (which fails just the same when to is taken) and then unlinked. Returns
// 0, or the system error code (kErrNotFound when from is missing; "file
// exists" when to is taken). When the link was made but from could not be
// unlinked, the file keeps both names and the unlink's error is returned.
int RenameNoReplace(const char *from, const char *to);

// RemoveFile: deletes the file at path (a link at the name is deleted, not
// what it points to; a folder never). Returns 0 or the system error code.
int RemoveFile(const char *path);

// ---- What an audit record says of where and when it was written.

// LocalTimeMillis: local time now into *out, with its milliseconds and
// the offset of local time from UTC in seconds (east positive), all read
// from one reading of the clock.
void LocalTimeMillis(std::tm *out, int *millis, long *utcOffsetSeconds);
// ProcessId: the id of this process.
long ProcessId();
// HostName: this machine's name into buf (size bytes, terminated, cut);
// "" when it cannot be had.
void HostName(char *buf, size_t size);

}  // namespace plat
