// The Windows form of the locks (locks/mutexes_win32.cpp,
// locks/descriptor_win32.cpp): named mutexes, and the security of the
// exit's named objects, which the table's bootstrap uses too.
#pragma once

#if !defined(_WIN32)
#error "locks/mutexes.h is the Windows lock set: include it only in files built for Windows"
#endif

#include <cstddef>

#include "core/records.h"
#include "locks/locks.h"
#include "platform/win32.h"

// The Windows forms (named mutexes, locks/mutexes_win32.cpp). Each mutex is made
// under the exit's descriptor (ObjectSddl), so authenticated users cannot
// wait on it; one found under a lock's name that is no mutex, that this
// account may not open, or whose owner is not this account, the
// administrators or "mqm" is not used: the take says so at level 0 and
// answers kLockRefused. The channel lock "Global\Tessaryn-QMGR-shmMutex" in
// hShmMutex; the rename lock "Global\Di0r-Rename-File", one for the whole
// machine, in hRenameMutex (kLockRefused when it cannot be opened or is not
// ours, kLockFailed when the wait failed: the cycle is skipped, and nothing
// is held).
int OpenMTXShm(WorkStorage *pWS);
int LockChannelMutex(WorkStorage *pWS);
int FreeChannelMutex(WorkStorage *pWS);
int LockRenameMutex(WorkStorage *pWS);
int FreeRenameMutex(WorkStorage *pWS);
// The keeper-start lock "Global\Tessaryn-QMGR-TessarynS", kept in the
// caller's handle variable (empty at first). Re-entrant for its owning
// thread; every take is paired with its own release. The open answers
// kLockRefused for a mutex that is not ours (the bootstrap must not run),
// kLockFailed when it could not be opened, else kLockDone.
int OpenMTXTessarynS(WorkStorage *pWS, void **phMutex);
int LockTessarynS(WorkStorage *pWS, void **phMutex);
int FreeTessarynS(WorkStorage *pWS, void **phMutex);

// NamedObjectIsOurs (Windows): whether a named object that existed before
// it was opened (the channel table's mapping, the keeper's start
// semaphore) has an owner a lock's mutex must have: this account, its
// default owner, the administrators or "mqm".
// False with the reason in why (whySize bytes) otherwise: anyone who could
// make it first could write it, and whatever it holds is theirs.
bool NamedObjectIsOurs(void *handle, char *why, size_t whySize);

// ObjectSddl: the descriptor text of the exit's named objects (the table
// mapping, the start semaphore, the lock mutexes) into out: authenticated
// users read; the administrators and this process's account may do
// everything; so may "mqm" when that account exists (*mqmLookup is 0 then,
// else the look-up's error code). False with *err when this account's SID
// cannot be had or the text does not fit: a cut text is never used.
bool ObjectSddl(char *out, size_t size, int *mqmLookup, int *err);

