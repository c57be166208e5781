/*
 * Finds a queue manager's System V shared memory and semaphores through ftok on its key files, and
 * decodes the channel table into plain structs. Readers work on a private copy of the segment,
 * while a writer gets the live mapping and must detach it afterwards. Reading does not take the
 * channel lock; a caller that needs the two together combines them itself. On Windows the table
 * and lock calls are stubs that fail or do nothing.
 */
#include "table_view.h"

#include <cstdint>
#include <cstring>

#if !defined(_WIN32)
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>
#endif

namespace tsrn_sim {

namespace {

#if !defined(_WIN32)
constexpr int kProject = 676735;
constexpr size_t kSegment = 65536;
// The last entry ends at 64 + 1635 * 40 = 65464, inside the 65536 bytes copied.
constexpr int kMaxEntries = 1635;

int32_t Int(const unsigned char *p, size_t at) {
    int32_t v;
    std::memcpy(&v, p + at, 4);
    return v;
}

// Stops at size when there is no NUL, so a field filled to its end still reads correctly.
std::string Text(const unsigned char *p, size_t at, size_t size) {
    const char *s = reinterpret_cast<const char *>(p + at);
    size_t n = 0;
    while (n < size && s[n] != '\0') ++n;
    return std::string(s, n);
}

// Size 0 and no IPC_CREAT only look up an existing segment; ftok also fails when the key file is
// gone.
int Segment(const std::string &keyFile) {
    key_t key = ftok(keyFile.c_str(), kProject);
    return key == -1 ? -1 : shmget(key, 0, 0);
}
int LockSet(const std::string &qmgr) {
    key_t key = ftok(LockSetKeyFile(qmgr).c_str(), kProject);
    return key == -1 ? -1 : semget(key, 0, 0);
}
#endif

}  // namespace

std::string LockSetKeyFile(const std::string &qmgr) { return "/tmp/." + qmgr + "_Tessaryn.1"; }
std::string TableKeyFile(const std::string &qmgr) { return "/tmp/." + qmgr + "_Tessaryn.2"; }

#if !defined(_WIN32)
bool ReadTable(const std::string &keyFile, TableView *out, std::string *error) {
    int id = Segment(keyFile);
    if (id < 0) {
        if (error) *error = "no channel table for " + keyFile;
        return false;
    }
    void *p = shmat(id, nullptr, SHM_RDONLY);
    if (p == reinterpret_cast<void *>(-1)) {
        if (error) *error = "cannot attach the channel table: " + std::string(std::strerror(errno));
        return false;
    }
    // One copy first, so the view is of one moment as far as possible.
    std::vector<unsigned char> bytes(static_cast<unsigned char *>(p), static_cast<unsigned char *>(p) + kSegment);
    shmdt(p);
    const unsigned char *b = bytes.data();
    *out = TableView();
    out->marker = Int(b, kOffMarker);
    out->entryCount = Int(b, kOffEntryCount);
    out->capacity = Int(b, kOffCapacity);
    out->masterTime = Text(b, kOffMasterTime, 48);
    out->tmpTime = Int(b, kOffTmpTime);
    // Limits the loop only: a count of -1 reads no entries and 2000 reads 1635, while entryCount
    // keeps the stored value.
    int n = out->entryCount < 0 ? 0 : out->entryCount > kMaxEntries ? kMaxEntries : out->entryCount;
    for (int i = 0; i < n; ++i) {
        // Entry 2 starts at 64 + 2 * 40 = 144, so its name is at 148 and its active count at 176.
        size_t at = kOffEntries + static_cast<size_t>(i) * kEntrySize;
        TableEntryView e;
        e.name = Text(b, at + 4, 24);
        e.limit = Int(b, at + 28);
        e.active = Int(b, at + 32);
        e.peak = Int(b, at + 36);
        out->entries.push_back(e);
    }
    return true;
}

void *AttachTableForWriting(const std::string &keyFile) {
    int id = Segment(keyFile);
    if (id < 0) return nullptr;
    void *p = shmat(id, nullptr, 0);
    return p == reinterpret_cast<void *>(-1) ? nullptr : p;
}

void DetachTable(void *table) {
    if (table) shmdt(table);
}

void RemoveTableAndLocks(const std::string &qmgr) {
    // Both ids are looked up before the unlinks, because ftok needs the key files to exist.
    int id = Segment(TableKeyFile(qmgr));
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    int set = LockSet(qmgr);
    if (set >= 0) semctl(set, 0, IPC_RMID);
    unlink(TableKeyFile(qmgr).c_str());
    unlink(LockSetKeyFile(qmgr).c_str());
}

bool TakeChannelLock(const std::string &qmgr) {
    int set = LockSet(qmgr);
    if (set < 0) return false;
    // Applied as one atomic step: wait until semaphore 1 is zero, then raise it to 1. SEM_UNDO
    // takes the raise back if the process exits while holding the lock.
    struct sembuf ops[2] = {{1, 0, SEM_UNDO}, {1, 1, SEM_UNDO | IPC_NOWAIT}};
    int rc;
    do {
        rc = semop(set, ops, 2);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

void GiveChannelLock(const std::string &qmgr) {
    int set = LockSet(qmgr);
    if (set < 0) return;
    // IPC_NOWAIT makes a release of a lock nobody holds return at once instead of blocking.
    struct sembuf op = {1, -1, SEM_UNDO | IPC_NOWAIT};
    semop(set, &op, 1);
}
#else
bool ReadTable(const std::string &, TableView *, std::string *error) {
    if (error) *error = "the channel table is not read on Windows";
    return false;
}
void *AttachTableForWriting(const std::string &) { return nullptr; }
void DetachTable(void *) {}
void RemoveTableAndLocks(const std::string &) {}
bool TakeChannelLock(const std::string &) { return false; }
void GiveChannelLock(const std::string &) {}
#endif

int ChannelActive(const std::string &keyFile, const std::string &channel) {
    TableView v;
    if (!ReadTable(keyFile, &v, nullptr)) return -1;
    for (const TableEntryView &e : v.entries)
        if (e.name == channel) return e.active;
    return -1;
}

}  // namespace tsrn_sim
