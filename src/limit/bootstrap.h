// The Windows bootstrap of a queue manager's channel table: a named file
// mapping lives only while some process holds it, so the first call that
// finds none creates it and starts the keeper TessarynS, which holds it
// from then on. Used by the channel table (limit/) only; the Linux build
// never calls it, its System V segment persists by itself.
#pragma once

#if !defined(_WIN32)
#error "limit/bootstrap.h is the Windows table's bootstrap: include it only in files built for Windows"
#endif

#include <cstddef>

#include "core/records.h"
#include "limit/table.h"  // ShrMemName, StartSemaphoreName
#include "locks/mutexes.h"

// The start semaphore and the mapping's security: the descriptor built by
// CreateMyDACL and whether handles are inherited.
struct SecurityAttributes {
    void *pDescriptor;
    bool bInheritHandle;
};

// Creates the table mapping, starts the keeper and waits for the signal it
// gives once connected to the queue manager. 0 when the mapping exists and
// is held by a running keeper (or existed already), with a handle to it in
// *phTable when asked (else closed); -1 on failure, when the mapping this
// start made is let go again. Called under the keeper-start lock.
int StartShrMemServer(WorkStorage *pWS, void **phTable = nullptr);

// Fills sa with the descriptor of the table mapping and the start
// semaphore: authenticated users read; the administrators, the account
// "mqm" (when it exists) and the account the exit runs under write.
// Nonzero on success; 0 with *err the system error code on failure.
int CreateMyDACL(SecurityAttributes *sa, WorkStorage *pWS, int *err);

// The SID of an account looked up by name (system "" is this computer)
// into sid (plat::kMaxSidSize bytes); 0 with *length, or the error code.
int GetAccountSidByName(const char *systemName, const char *accountName, unsigned char *sid, size_t *length,
                        WorkStorage *pWS);


// The size of the table mapping.
constexpr size_t kShrMemSize = 65536;
