// What only the Linux back end offers (posix.cpp): System V IPC (the lock
// set and the channel table's segment) with the key files their keys come
// from, and user names by id. Included only by files built for Linux
// (named *posix.cpp, the Linux tools and tests); the rules of platform.h
// hold here too.
#pragma once

#if defined(_WIN32)
#error "platform/posix.h declares the Linux back end: include it only in files built for Linux"
#endif

#include "platform/platform.h"

namespace plat {

// UserNameOf: the name of the user with numeric id uid (Linux), always
// terminated. Returns 0, ENOENT when no user has that id, ERANGE when the
// name does not fit, or the system error code.
int UserNameOf(unsigned long long uid, char *buf, size_t size);

// ---- System V IPC: the queue manager's lock set and channel table segment,
// and the key files their keys are derived from.


// What one look at a key file by its name saw: the file itself (device
// and inode), its owner, its type and permission bits, and its access and
// modification times (seconds since the epoch). Two equal looks at a path
// (times aside, which == does not compare) give the same key and, for the
// same effective user, the same verdict of KeyOfFile's checks; a key file
// removed and made anew is another inode.
struct KeyFileLook {
    unsigned long long device;
    unsigned long long inode;
    unsigned long long owner;
    unsigned long long mode;
    long long accessed;
    long long modified;
};
inline bool operator==(const KeyFileLook &a, const KeyFileLook &b) {
    return a.device == b.device && a.inode == b.inode && a.owner == b.owner && a.mode == b.mode;
}

// KeyOfFile: the IPC key ftok derives from path with projectId. A missing
// key file is created first when create is true (mode 0660, never through
// a symbolic link), and the file must be a regular file of this user or
// root, with no other name (a link count of 1). Returns 0 with *key (and,
// when look is given, the look the key and the checks came from), or a
// system error code, kNotRegularFile, kLinkNotFollowed, kUntrustedObject or
// kOtherHardLinks.
int KeyOfFile(const char *path, int projectId, int *key, bool create = true, KeyFileLook *look = nullptr);

// LookAtKeyFile: one look at the key file by its name, a link never
// followed, nothing created and nothing checked. Returns 0 with *look, or
// the system error code.
int LookAtKeyFile(const char *path, KeyFileLook *look);

// RefreshFileTimes: sets the access and modification times of the file at
// path to now, only while that name still holds the file look saw (its
// device and inode) as a regular file with no other name: a symbolic link
// there is never followed, and a file put in its place, or one linked
// there, keeps its times. Returns 0, kLinkNotFollowed, kNotRegularFile,
// kOtherHardLinks, ESTALE for another file at the name, or the system
// error code.
int RefreshFileTimes(const char *path, const KeyFileLook &look);

// The identifier of the semaphore set of key with count members, opened
// (create false) or created when missing (create true), mode 0660; -1 with
// *err. Whatever set is found under the key is looked at, whatever its
// size, and used only when trusted and of count members: otherwise *err is
// kUntrustedObject (one this user may not use at all, too) or
// kWrongMemberCount, and the result -1.
int SemaphoreSet(int key, int count, bool create, int *err);

// CheckSemaphoreSet: whether the identifier setId, found earlier, still
// holds the set of key that SemaphoreSet would give for count members, by
// one look at it (IPC_STAT). An identifier of a removed set is handed to
// another set in time, which may be anyone's. Returns 0; EIDRM when it
// holds a set of another key now (ours was removed); kUntrustedObject or
// kWrongMemberCount as SemaphoreSet; or the system error code of the look
// (EINVAL or EIDRM when it holds no set at all).
int CheckSemaphoreSet(int setId, int key, int count);

// One semaphore operation of an atomic group: semaphore num, operation op
// (0 waits for zero, +1 takes, -1 gives back), nowait for IPC_NOWAIT. Every
// operation carries SEM_UNDO, so the kernel gives back what a process
// holds when it ends.
struct SemOp {
    unsigned short num;
    short op;
    bool nowait;
};
// Applies the operations all at once or not at all; waits without limit
// (a signal does not end the wait). Returns 0 or the system error code.
int SemaphoreOps(int setId, const SemOp *ops, size_t count);
// The values of the set's first count members into values; 0 or the error.
int SemaphoreValues(int setId, int *values, size_t count);

// The identifier of the shared segment of key and size bytes, opened
// (create false) or created when missing (create true, zero-filled), mode
// 0660; -1 with *err. A segment found under the key is used only when
// trusted (kUntrustedObject otherwise, also when this user may not use it
// at all).
int SharedSegment(int key, size_t size, bool create, int *err);
// Attaches a segment into this process; null with *err.
void *AttachSegment(int segmentId, bool readOnly, int *err);
void DetachSegment(void *address);

}  // namespace plat
