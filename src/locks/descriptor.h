// The security of the exit's Windows named objects, inside the lock layer:
// the one routine that opens a lock's mutex, and why it refused one. The
// descriptor's text and the SID text are offered to the layers above in
// locks/locks.h.
#pragma once

#include <cstddef>

// Why a named mutex is not used.
enum class MutexVerdict {
    kOurs,          // made now, or made before by a trusted owner: handle set
    kOpenFailed,    // the system could not open or make it (err): no lock, the section may run unlocked
    kNotAMutex,     // another kind of object holds the name
    kDenied,        // it exists and this account may not open it
    kForeignOwner,  // its owner (owner) is none of those trusted
    kNoOwner,       // it has no owner at all
    kOwnerUnread,   // its owner could not be read (err)
};

// What opening a lock's mutex came to.
struct MutexOpen {
    void *handle;          // the mutex, not taken; null unless kOurs
    MutexVerdict verdict;
    int err;               // the system error code, where one applies
    char owner[192];       // kForeignOwner: the owner's SID as text
};

// OpenTrustedMutex: opens the named mutex, or makes it under the exit's
// descriptor (authenticated users may not wait on it). One that existed is
// used only when its owner is this process's account, its default owner,
// the administrators or "mqm"; otherwise it is closed again. Neither logs
// nor takes the mutex.
MutexOpen OpenTrustedMutex(const char *name);

// The reason of a verdict other than kOurs, for a log line, into out.
const char *MutexVerdictText(const MutexOpen &m, char *out, size_t size);
