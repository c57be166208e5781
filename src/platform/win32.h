// What only the Windows back end offers (win32.cpp): named mutexes, the
// named file mapping and semaphore of the channel table and its keeper,
// accounts and security descriptors, starting a detached process, the
// system's message texts, libraries loaded at run time and a module's file
// name. Included only by files built for Windows (named *win32.cpp, and the
// keeper); the rules of platform.h hold here too.
#pragma once

#if !defined(_WIN32)
#error "platform/win32.h declares the Windows back end: include it only in files built for Windows"
#endif

#include "platform/platform.h"

namespace plat {

// Named cross-process mutexes. An open creates the
// mutex when no process holds it yet, under descriptor (self-relative, as
// SecurityDescriptorInto makes it; null for the system's default), and
// opens it for all access when it exists (*existed then true). A name held
// by another kind of object fails with ERROR_INVALID_HANDLE (6).
void *OpenNamedMutex(const char *name, const void *descriptor, bool *existed, int *err);
// The owner of the object behind a handle that may read its security (a
// mutex opened by OpenNamedMutex may): 0 with its SID in sid (size bytes)
// and *length, which is 0 when the object has no owner at all; or the
// system error code.
int ObjectOwnerSid(void *handle, unsigned char *sid, size_t size, size_t *length);
enum class WaitResult { kTaken, kAbandoned, kTimeout, kFailed };
// One wait of at most ms milliseconds. kAbandoned: its holder ended while
// holding it, and the caller owns it now.
WaitResult WaitNamedMutex(void *mutex, unsigned long ms);
// Releases a mutex the caller owns and closes its handle.
void ReleaseNamedMutex(void *mutex);
// Closes a handle without releasing (a wait that failed).
void CloseNamedMutex(void *mutex);

// ---- Named objects: the channel table's file mapping, the keeper's start
// semaphore, their security descriptor, and the keeper's start.

// Creates (or opens, when a process created it already; *existed then
// true) a file mapping of size bytes backed by the paging file, read/write,
// under descriptor (from SecurityDescriptorFromSddl; null for the default),
// its handle inheritable when asked.
void *CreateNamedMapping(const char *name, size_t size, void *descriptor, bool inheritable, bool *existed, int *err);
// Opens an existing mapping by name, read/write when writable, else read only.
void *OpenNamedMapping(const char *name, bool writable, int *err);
// Maps size bytes of a mapping into this process (read/write when writable).
void *MapNamedView(void *mapping, size_t size, bool writable, int *err);
void UnmapNamedView(void *view);
// Creates (or opens) a counting semaphore; the same descriptor rules as
// CreateNamedMapping. When existed is given, *existed tells whether a
// process had made it already (its owner is then not known to be ours).
void *CreateNamedSemaphore(const char *name, long initial, long maximum, void *descriptor, bool inheritable,
                           int *err, bool *existed = nullptr);
// One wait of at most ms milliseconds (kTaken when a count was taken).
WaitResult WaitNamedSemaphore(void *semaphore, unsigned long ms);
// Raises the count by count; 0 or the system error code.
int ReleaseNamedSemaphore(void *semaphore, long count);
// Closes a mapping or semaphore handle (null is ignored).
void CloseNamedHandle(void *handle);

// A security descriptor from its SDDL text (revision 1), or null with *err.
void *SecurityDescriptorFromSddl(const char *sddl, int *err);
void FreeSecurityDescriptor(void *descriptor);

// The largest SID the system defines, in bytes.
constexpr size_t kMaxSidSize = 68;
// The SID of an account looked up by name on a system (null or "" for this
// computer), into sid (size bytes): the system is asked twice, first for the
// sizes of the SID and of the domain name, then into buffers of those sizes.
// Returns 0 with *length set, or the system error code.
int AccountSidByName(const char *systemName, const char *account, unsigned char *sid, size_t size, size_t *length);
// The SID of the account this process runs under; 0 or the error code.
int CurrentAccountSid(unsigned char *sid, size_t size, size_t *length);
// The owner this process gives the objects it creates (its token's default
// owner: its own account, or the administrators for an administrator);
// 0 or the error code.
int DefaultOwnerSid(unsigned char *sid, size_t size, size_t *length);
// A security descriptor from its SDDL text (revision 1) copied into buf
// (size bytes) in its self-relative form, so it can be kept and used with
// nothing to free: 0 with *length, or the system error code.
int SecurityDescriptorInto(const char *sddl, void *buf, size_t size, size_t *length);

// Starts program (a full path) as a detached process with commandLine,
// inheriting no handles, with this process's environment and current
// directory. Returns 0 or the system error code. With process given, its
// handle goes there (close it with CloseNamedHandle); null on failure.
int StartDetachedProcess(const char *program, const char *commandLine, void **process = nullptr);

// What one wait for a signal from a process came to.
enum class SignalWait {
    kSignalled,  // a count of the semaphore was taken while the process ran
    kTimeout,    // neither within the time
    kEnded,      // the process has ended (a count taken at its end does not count)
    kFailed,     // the wait itself failed
};
// One wait of at most ms milliseconds for a count of semaphore, watching
// process (a handle from StartDetachedProcess) as well. kEnded also when a
// count was taken but the process had ended by then, with *exitCode its
// exit code; a count is never left taken without being reported.
SignalWait WaitSignalWhileRunning(void *semaphore, void *process, unsigned long ms, long *exitCode);

// The system's own message text for an error code, in the user's default
// language and unchanged (line breaks and all), into buf (always
// terminated). Returns its length, 0 when the system has none.
size_t SystemMessage(int err, char *buf, size_t size);

// format_error: the system's message text for an error code, cut at its
// first control character other than a tab, without trailing dots, blanks
// and control characters, into out (size bytes, always terminated).
inline const char *format_error(int err, char *out, size_t size) {
    if (size == 0) return out;
    SystemMessage(err, out, size);
    size_t n = 0;
    while (out[n] != '\0' && !(static_cast<unsigned char>(out[n]) < 0x20 && out[n] != '\t')) ++n;
    while (n > 0 && (out[n - 1] == '.' || out[n - 1] == ' ' || static_cast<unsigned char>(out[n - 1]) < 0x20)) --n;
    out[n] = '\0';
    return out;
}

// A library loaded at run time by its name, and one of its entry points;
// null with the system error code in *err when either is missing.
// The program's own directory takes the current directory's place
// in the process's library search first, for good, so a library planted
// where the program was started from is never loaded: for programs of our own (the keeper), never
// for the module, which must not change its host's search.
void *LoadNamedLibrary(const char *name, int *err);
void *LibraryEntry(void *library, const char *entryName, int *err);

// The file name of a loaded module into buf (always terminated): the
// module of that name, or with a null or empty name the module holding this
// code. *found is false when no such module is loaded; buf then names the
// process's own program. Returns the length the system reported, which is
// size or more when the name was cut, or kNameNotInCodePage when the name holds a character
// that the code page of the process's narrow calls cannot hold (their
// name would be another file's; buf is then empty).
constexpr long kNameNotInCodePage = -2;
long ModuleFileName(const char *moduleName, char *buf, size_t size, bool *found);

// The owners a named object of the exit that existed before it was opened
// must have: this process's account, its token's default owner, the
// administrators, and one account named by the caller ("mqm"); a length 0
// where one could not be had.
struct TrustedOwners {
    unsigned char own[kMaxSidSize];
    size_t ownLength;
    unsigned char creator[kMaxSidSize];
    size_t creatorLength;
    unsigned char named[kMaxSidSize];
    size_t namedLength;
};
// ReadTrustedOwners: fills *t (every SID it can). Returns 0, or the error
// code of this process's own account, without which nothing can be told
// apart.
int ReadTrustedOwners(const char *account, TrustedOwners *t);

// What the owner of a named object came to.
enum class OwnerCheck {
    kTrusted,  // one of the trusted owners
    kUnread,   // the owner could not be read (*err)
    kNoOwner,  // the object has no owner at all
    kForeign,  // another owner, its SID in owner (*length bytes)
};
// CheckOwner: the owner of the object behind handle (which may read its
// security) against t: the one test the exit and the keeper both make of
// an object they find made.
OwnerCheck CheckOwner(void *handle, const TrustedOwners &t, unsigned char *owner, size_t size, size_t *length,
                      int *err);

}  // namespace plat
