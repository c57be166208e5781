// Plants a System V semaphore set as another local user could: at the key
// the exit derives from a key file, with the members and mode chosen, then
// handed to another owner. The sandbox's root may give a set away.
#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/types.h>

// The project id the exit gives ftok for its key files.
constexpr int kExitIpcProjectId = 676735;

// Sets the owner (and the group, unless it is -1) of the set id; whether it
// took.
inline bool GiveSemaphoreSet(int id, uid_t uid, gid_t gid = static_cast<gid_t>(-1)) {
    struct semid_ds ds {};
    union {
        int val;
        struct semid_ds *buf;
    } arg;
    arg.buf = &ds;
    if (semctl(id, 0, IPC_STAT, arg) != 0) return false;
    ds.sem_perm.uid = uid;
    if (gid != static_cast<gid_t>(-1)) ds.sem_perm.gid = gid;
    return semctl(id, 0, IPC_SET, arg) == 0;
}

// Makes a set of members at keyFile's key with mode and gives it to uid
// (and gid, unless -1); its id, or -1 (and no set left behind) when a step
// fails.
inline int PlantSemaphoreSet(const char *keyFile, int members, int mode, uid_t uid,
                             gid_t gid = static_cast<gid_t>(-1)) {
    const key_t key = ftok(keyFile, kExitIpcProjectId);
    if (key == -1) return -1;
    const int id = semget(key, members, IPC_CREAT | IPC_EXCL | mode);
    if (id < 0) return -1;
    if (!GiveSemaphoreSet(id, uid, gid)) {
        semctl(id, 0, IPC_RMID);
        return -1;
    }
    return id;
}
