// The channel table: on Linux a System V segment per queue manager, keyed
// by its own key file; on Windows a named file mapping that the keeper
// holds (limit/bootstrap.cpp). In it every agent process counts the running
// instances of each limited channel; the look-up, the append and the count
// are the same code for both layouts. Entries are only appended, so a
// look-up needs no lock; appending, the count and emptying the table run
// under the locks of the lock set. Nothing read from the segment is trusted:
// any local user of the queue manager's group can write it.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/text.h"
#include "limit/bootstrap.h"
#include "limit/limit.h"
#include "limit/table.h"
#include "locks/locks.h"
#include "log/log.h"
#include "platform/platform.h"

namespace {

// Fields of the segment are read and written by other processes at any
// moment: every access is one atomic 32-bit load or store.
int32_t Load(const int32_t &field) { return __atomic_load_n(&field, __ATOMIC_ACQUIRE); }
void Store(int32_t &field, int32_t value) { __atomic_store_n(&field, value, __ATOMIC_RELEASE); }

// The name of an entry into out (kTableNameSize + 1); false when it has no
// terminator (a damaged table).
bool ReadName(const ChannelEntry &e, char *out) {
    const int32_t *words = reinterpret_cast<const int32_t *>(e.Name);
    static_assert(kTableNameSize % 4 == 0 && offsetof(ChannelEntry, Name) % 4 == 0, "names read as words");
    for (size_t i = 0; i < kTableNameSize / 4; ++i) {
        int32_t w = __atomic_load_n(&words[i], __ATOMIC_RELAXED);
        std::memcpy(out + 4 * i, &w, 4);
    }
    out[kTableNameSize] = '\0';
    return std::memchr(out, '\0', kTableNameSize) != nullptr;
}

// The part of a table that the look-up, the append and the count use, in
// either layout: its entries, its EntryCount, the places the layout has
// and, where the layout keeps one (Linux), the Capacity field.
struct Table {
    int32_t *pEntryCount;
    ChannelEntry *pEntries;
    int32_t places;
    const int32_t *pCapacity;
};

Table SegmentView(ChannelTable *t) { return {&t->EntryCount, t->Entries, kTableCapacity, &t->Capacity}; }
Table MappingView(MappingTable *m) { return {&m->EntryCount, m->Entries, kMappingCapacity, nullptr}; }

// The stamp of master_time, cut to its field.
void ReadStamp(const ChannelTable *t, char *out) {
    for (size_t i = 0; i < kMasterTimeSize; ++i) out[i] = __atomic_load_n(&t->master_time[i], __ATOMIC_RELAXED);
    out[kMasterTimeSize - 1] = '\0';
}
void WriteStamp(ChannelTable *t, const char *stamp) {
    size_t n = std::strlen(stamp);
    if (n > kMasterTimeSize - 1) n = kMasterTimeSize - 1;
    for (size_t i = 0; i < kMasterTimeSize; ++i)
        __atomic_store_n(&t->master_time[i], i < n ? stamp[i] : '\0', __ATOMIC_RELAXED);
}

// Seconds since local midnight.
int SecondsOfDay() {
    std::tm tm{};
    plat::LocalTime(&tm);
    return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

void PrintError(const char *what, int err) {
    char text[128];
    plat::ErrorText(err, text, sizeof text);
    std::fprintf(stderr, "%s: %s\n", what, text);
}

void NotUsed(const char *what, const char *path, int err, WorkStorage *pWS) {
    char why[128];
    LogFmt(0, pWS, "%s [%s] not used: %s", what, path, plat::ErrorText(err, why, sizeof why));
}

// What a look-up found.
enum class Found { kNo, kYes, kDamaged };

// LookUp: the first entry below EntryCount named as the call's channel.
// kDamaged (with its level-0 line) when EntryCount or a name cannot be
// true.
Found LookUp(const Table &t, WorkStorage *pWS, int *index) {
    const int32_t count = Load(*t.pEntryCount);
    if (count < 0 || count > t.places) {
        LogFmt(0, pWS, "Channel table damaged: EntryCount [%d] outside 0..%d - table not used", count, t.places);
        return Found::kDamaged;
    }
    char name[kTableNameSize + 1];
    for (int32_t i = 0; i < count; ++i) {
        if (!ReadName(t.pEntries[i], name)) {
            LogFmt(0, pWS, "Channel table damaged: entry [%d] has a name without terminator - table not used", i);
            return Found::kDamaged;
        }
        if (std::strcmp(name, pWS->ChannelName) == 0) {
            *index = i;
            return Found::kYes;
        }
    }
    return Found::kNo;
}

// Whether the table has room for one more entry.
enum class Room { kYes, kNo, kDamaged };

// RoomFor: whether the call's channel can be added. kDamaged (with its
// level-0 line) when the layout keeps a Capacity below 1, which no table
// of ours holds and which would refuse every new channel without a word.
Room RoomFor(const Table &t, WorkStorage *pWS) {
    const int32_t capacity = t.pCapacity != nullptr ? Load(*t.pCapacity) : t.places;
    if (capacity < 1) {
        LogFmt(0, pWS, "Channel table damaged: Capacity [%d] below 1 - channel [%s] not added", capacity,
               pWS->ChannelName);
        return Room::kDamaged;
    }
    const int32_t count = Load(*t.pEntryCount);
    return count > t.places - 1 || count >= capacity ? Room::kNo : Room::kYes;
}

// The lines of a full table; Windows says it at level 0.
void NoRoom(const Table &t, WorkStorage *pWS) {
    if (plat::kWindows) {
        LogFmt(0, pWS, "  UpdateShrMem() No more room in channel table limit is: %ld", static_cast<long>(t.places));
        LogData(3, "  UpdateShrMem() leaving", pWS);
    } else {
        LogFmt(3, pWS, "  UpdateShrMem() No more room in channel table limit is: %ld", static_cast<long>(t.places));
        LogData(8, "  UpdateShrMem() Done", pWS);
    }
}

// Append: a new entry for the call's channel at EntryCount, which then
// counts it; the entry is complete before it becomes visible.
// Returns its index, or -1 when EntryCount changed meanwhile to a value
// that is no place of the table (someone wrote the segment): never an index.
int Append(const Table &t, WorkStorage *pWS) {
    const int32_t at = Load(*t.pEntryCount);
    if (at < 0 || at >= t.places) {
        LogFmt(0, pWS, "Channel table damaged: EntryCount [%d] outside 0..%d - table not used", at, t.places);
        return -1;
    }
    ChannelEntry &e = t.pEntries[at];
    Store(e.Reserved, 0);
    char name[kTableNameSize] = {};
    CopyText(name, sizeof name, pWS->ChannelName);
    int32_t *words = reinterpret_cast<int32_t *>(e.Name);
    for (size_t i = 0; i < kTableNameSize / 4; ++i) {
        int32_t w;
        std::memcpy(&w, name + 4 * i, 4);
        __atomic_store_n(&words[i], w, __ATOMIC_RELAXED);
    }
    Store(e.Limit, static_cast<int32_t>(pWS->lMaxChannelActive));
    Store(e.Active, 0);
    Store(e.Peak, 0);
    Store(*t.pEntryCount, at + 1);
    LogFmt(3, pWS, "  UpdateShrMem() Channel [%s] added to channel tabel at %d", pWS->ChannelName, at);
    return at;
}

// InitialiseTable: a new table, or one found without the marker: empty,
// with its capacity and, in standby mode, the master file's stamp. The
// marker is set last, so no process sees a marked table before the rest.
void InitialiseTable(ChannelTable *t, WorkStorage *pWS) {
    WriteStamp(t, "");
    Store(t->EntryCount, 0);
    LogData(1, "   StbyMode check..", pWS);
    if (pWS->bStbyMode == 1) {
        LogData(1, "   StbyMode enabled", pWS);
        Store(t->lTmpTime, SecondsOfDay());
        char stamp[kMasterTimeSize] = "";
        HasMasterChanged(stamp, pWS);
        WriteStamp(t, stamp);
    }
    Store(t->Capacity, kTableCapacity);
    Store(t->Marker, kTableMarker);
    LogData(3, "  UpdateShrMem() Shared memory initialized.", pWS);
}

// Empty: every entry gone, under the table-wide lock.
void Empty(ChannelTable *t) {
    Store(t->EntryCount, 0);
    Store(t->Marker, kTableMarker);
}

// CreateTable: a segment that did not exist is made and initialised under
// the table-wide lock. Returns its identifier, or -1 after its lines.
int CreateTable(int key, const char *path, WorkStorage *pWS) {
    if (LockAllSem(pWS) == kLockRefused) return -1;
    LogData(3, "UpdateShrMem() Create shared memory area...", pWS);
    int err = 0;
    const int id = plat::SharedSegment(key, kTableSegmentSize, true, &err);
    if (id < 0) {
        if (err == plat::kUntrustedObject)
            NotUsed("Shared memory of key file", path, err, pWS);
        else
            LogData(0, "Creation failed(shmget) -1", pWS);
        FreeAllSem(pWS);
        return -1;
    }
    void *p = plat::AttachSegment(id, false, &err);
    if (p == nullptr) {
        LogData(0, "  UpdateShrMem() Addressing of shmem failed(shmat) -1", pWS);
        FreeAllSem(pWS);
        PrintError("shmat", err);
        return -1;
    }
    ChannelTable *t = static_cast<ChannelTable *>(p);
    // Another process may have made and initialised it meanwhile.
    if (Load(t->Marker) != kTableMarker) InitialiseTable(t, pWS);
    plat::DetachSegment(p);
    FreeAllSem(pWS);
    return id;
}

// AttachTable: the call's channel table, made when missing; null after its
// lines when it cannot be reached or trusted.
ChannelTable *AttachTable(WorkStorage *pWS) {
    char path[kKeyPathSize];
    if (long needed = KeyFilePath(pWS, KeyFile::kChannelTable, path)) {
        LogFmt(0, pWS, "Key file path of the channel table too long, max [%d] was [%ld]", kKeyPathSize - 1, needed);
        return nullptr;
    }
    LogFmt(3, pWS, "  UpdateShrMem() - generate shm shmem [%s] MQCD version %d", path, pWS->lExitParmsVersion);
    int key = -1;
    plat::KeyFileLook look = {};
    int err = plat::KeyOfFile(path, kIpcProjectId, &key, true, &look);
    if (plat::FileNotOurs(err)) {
        NotUsed("Key file", path, err, pWS);
        return nullptr;
    }
    if (err != 0) {
        LogData(0, "ftok error -1", pWS);
        PrintError("ftok", err);
        return nullptr;
    }
    KeepKeyFileAlive(path, look);
    pWS->os.lShmKey = key;
    int id = plat::SharedSegment(key, kTableSegmentSize, false, &err);
    if (id < 0 && err == plat::kUntrustedObject) {
        NotUsed("Shared memory of key file", path, err, pWS);
        return nullptr;
    }
    if (id < 0 && (id = CreateTable(key, path, pWS)) < 0) return nullptr;
    LogData(8, "  UpdateShrMem() Working", pWS);
    void *p = plat::AttachSegment(id, false, &err);
    if (p == nullptr) {
        LogData(0, "  UpdateShrMem() Addressing of shmem failed(shmat) -1", pWS);
        PrintError("shmat", err);
        return nullptr;
    }
    return static_cast<ChannelTable *>(p);
}

// TakeOver: a segment without the marker (made by someone else, or
// damaged) becomes a new table, under the table-wide lock. False when the
// lock set cannot be trusted.
bool TakeOver(ChannelTable *t, WorkStorage *pWS) {
    if (Load(t->Marker) == kTableMarker) return true;
    if (LockAllSem(pWS) == kLockRefused) return false;
    if (Load(t->Marker) != kTableMarker) InitialiseTable(t, pWS);
    FreeAllSem(pWS);
    return true;
}

// StandbyCheck: a multi-instance queue manager's table is emptied when its
// master file changed (an instance started or took over). The master file
// is examined at an MQXR_INIT call more than 20 seconds after the last
// check, or when the clock passed midnight since. False when the lock set
// cannot be trusted.
bool StandbyCheck(ChannelTable *t, WorkStorage *pWS) {
    if (pWS->bStbyMode != 1) return true;
    const int now = SecondsOfDay();
    const long last = Load(t->lTmpTime);
    LogFmt(3, pWS, "  lTmpTime %08lX  lTimeNow %08lX TTL: %d MQCD.Version %d", last, static_cast<long>(now), 500,
           pWS->lExitParmsVersion);
    if (pWS->lExitReason != MQXR_INIT || !(now < last || now > last + 20)) return true;
    char stamp[kMasterTimeSize];
    ReadStamp(t, stamp);
    if (HasMasterChanged(stamp, pWS) == 4) {
        LogData(3, "  Update master_time...", pWS);
        if (LockAllSem(pWS) == kLockRefused) return false;
        WriteStamp(t, stamp);
        Empty(t);
        FreeAllSem(pWS);
    }
    char shown[kMasterTimeSize];
    ReadStamp(t, shown);
    LogFmt(3, pWS, "  pmaster_time %s shm %s", stamp, shown);
    Store(t->lTmpTime, now);
    return true;
}

// Count: the limit update, the test and the count of one call, as one
// step under the channel lock. The entry found without the lock is looked
// up again when it no longer names the channel (the table was emptied
// meanwhile). Returns 0 below the limit, -1 otherwise; *noRoom when the
// table had no room for the channel.
int Count(const Table &t, int index, int delta, WorkStorage *pWS, bool *noRoom) {
    if (LockChannelSem(pWS) == kLockRefused) return -1;
    char name[kTableNameSize + 1];
    if (index >= Load(*t.pEntryCount) || !ReadName(t.pEntries[index], name) ||
        std::strcmp(name, pWS->ChannelName) != 0) {
        Found f = LookUp(t, pWS, &index);
        const Room room = f == Found::kNo ? RoomFor(t, pWS) : Room::kYes;
        if (f == Found::kDamaged || room != Room::kYes) {
            FreeChannelSem(pWS);
            *noRoom = room == Room::kNo;
            return -1;
        }
        if (f == Found::kNo && (index = Append(t, pWS)) < 0) {
            FreeChannelSem(pWS);
            return -1;
        }
    }
    ChannelEntry &e = t.pEntries[index];
    int result = -1;
    // A call without a limit of its own (an instance whose limit left the
    // file while it ran) keeps the entry's limit.
    if (pWS->lMaxChannelActive != -1 && Load(e.Limit) != static_cast<int32_t>(pWS->lMaxChannelActive)) {
        Store(e.Limit, static_cast<int32_t>(pWS->lMaxChannelActive));
        LogFmt(3, pWS, "  UpdateShrMem() Channel [%s] limit changed to %ld", pWS->ChannelName, pWS->lMaxChannelActive);
    }
    int32_t active = Load(e.Active);
    if (active < 0) {
        // No count of ours is below 0: how many run is unknown, so nothing
        // is admitted or changed until an administrator sets the count.
        LogFmt(0, pWS, "Channel table damaged: entry [%d] of Channel [%s] has Active [%d] below 0 - not counted",
               index, pWS->ChannelName, active);
        FreeChannelSem(pWS);
        return -1;
    }
    const int32_t limit = Load(e.Limit);
    if (static_cast<long>(active) + 1 <= limit) {
        result = 0;
    } else {
        LogFmt(3, pWS, "  UpdateShrMem() Channel [%s] max lim was reached %d", pWS->ChannelName, limit);
    }
    if (delta < 0) {
        if (active > 0) --active;
        Store(e.Active, active);
        LogData(3, "  UpdateShrMem() Decrement counter", pWS);
    } else if (active < INT32_MAX) {
        ++active;
        Store(e.Active, active);
        if (Load(e.Peak) < active) Store(e.Peak, active);
        pWS->bCountedIn = 1;
        LogData(3, "  UpdateShrMem() Increment counter", pWS);
    }
    pWS->lActiveCount = active;
    FreeChannelSem(pWS);
    return result;
}

}  // namespace

namespace {

// CountInTable: finds or adds the call's channel and counts it, in either
// layout. Returns 0 below the limit, -1 otherwise; *noRoom when the table
// had no room for the channel (its lines are the caller's).
int CountInTable(const Table &t, int delta, WorkStorage *pWS, bool *noRoom) {
    int index = -1;
    Found f = LookUp(t, pWS, &index);
    if (f == Found::kDamaged) return -1;
    if (f == Found::kYes) LogFmt(3, pWS, "  UpdateShrMem() Channel [%s] located at %d", pWS->ChannelName, index);
    if (f == Found::kNo) {
        const Room room = RoomFor(t, pWS);
        if (room != Room::kYes) {
            *noRoom = room == Room::kNo;
            return -1;
        }
    }
    if (f == Found::kNo) {
        // Added only under the channel lock, after a second look, so two
        // processes never add the same channel twice.
        if (LockChannelSem(pWS) == kLockRefused) return -1;
        f = LookUp(t, pWS, &index);
        if (f == Found::kYes) {
            LogFmt(3, pWS, "  UpdateShrMem() Channel [%s] located at %d", pWS->ChannelName, index);
        } else if (f == Found::kNo) {
            const Room room = RoomFor(t, pWS);
            if (room == Room::kYes)
                f = (index = Append(t, pWS)) < 0 ? Found::kDamaged : Found::kYes;
            else if (room == Room::kDamaged)
                f = Found::kDamaged;
        }
        FreeChannelSem(pWS);
        if (f == Found::kNo) {
            *noRoom = true;
            return -1;
        }
        if (f != Found::kYes) return -1;
    }
    return Count(t, index, delta, pWS, noRoom);
}

// UpdateSegment: the Linux table, a System V segment made when missing.
int UpdateSegment(int delta, WorkStorage *pWS) {
    ChannelTable *t = AttachTable(pWS);
    if (t == nullptr) return -1;
    int result = -1;
    bool noRoom = false;
    const Table view = SegmentView(t);
    if (TakeOver(t, pWS) && StandbyCheck(t, pWS)) result = CountInTable(view, delta, pWS, &noRoom);
    plat::DetachSegment(t);
    if (noRoom) {
        NoRoom(view, pWS);
        return -1;
    }
    LogFmt(3, pWS, "  UpdateShrMem() status return %ld (0=below limit) current count %ld", static_cast<long>(result),
           static_cast<long>(pWS->lActiveCount));
    return result;
}

// The table mappings this process holds for the rest of its life, one per
// queue manager: the counts of the instances it runs live in the table, so
// the table must outlive any keeper (killed, or ended by its control
// message) for as long as those instances may run. A named mapping lives
// while any handle to it is open. An agent process serves one queue
// manager; a few places are room enough.
struct HeldTable {
    char name[kMutexNameSize];
    void *handle;
};
constexpr int kHeldTables = 8;
HeldTable gHeldTables[kHeldTables];

// The handle this process holds to the mapping of that name, or null.
void *HeldMapping(const char *name) {
    void *found = nullptr;
    plat::ModuleLock();
    for (const HeldTable &h : gHeldTables)
        if (h.handle != nullptr && std::strcmp(h.name, name) == 0) found = h.handle;
    plat::ModuleUnlock();
    return found;
}

// HoldMapping: the handle this process holds to the mapping of that name
// from now on: the one given (kept, never closed), or the one another
// thread kept first (the given one is then closed). Null, with the given
// one closed, when every place is taken.
void *HoldMapping(const char *name, void *handle) {
    void *held = nullptr;
    plat::ModuleLock();
    for (const HeldTable &h : gHeldTables)
        if (h.handle != nullptr && std::strcmp(h.name, name) == 0) held = h.handle;
    for (HeldTable &h : gHeldTables) {
        if (held != nullptr) break;
        if (h.handle != nullptr) continue;
        CopyText(h.name, sizeof h.name, name);
        h.handle = handle;
        held = handle;
    }
    plat::ModuleUnlock();
    if (held != handle) plat::CloseNamedHandle(handle);
    return held;
}

}  // namespace

void ReleaseHeldTables() {
    plat::ModuleLock();
    for (HeldTable &h : gHeldTables) {
        plat::CloseNamedHandle(h.handle);
        h = HeldTable{};
    }
    plat::ModuleUnlock();
}

namespace {

// OpenMapping: the Windows table's mapping, held by this process from its
// first use on. Until then it is opened only under the keeper-start lock:
// a mapping seen outside that lock may be one whose bootstrap is still
// waiting for its keeper and will be dropped when that start fails, and a
// hold would keep it alive without a keeper. Still missing under the lock,
// it is made and its keeper started (StartShrMemServer). Null after its
// lines.
void *OpenMapping(const char *name, WorkStorage *pWS) {
    void *held = HeldMapping(name);
    int err = 0;
    void *hShrMemFile = held != nullptr ? held : plat::OpenNamedMapping(name, true, &err);
    LogFmt(3, pWS, "  UpdateShrMem() hShrMemFile [0x%p]", hShrMemFile);
    if (held != nullptr) return held;
    plat::CloseNamedHandle(hShrMemFile);
    void *hStart = nullptr;
    const int opened = OpenMTXTessarynS(pWS, &hStart);
    LogData(3, "  After OpenMTXTessarynS() Entered", pWS);
    // A keeper-start lock that is not ours guards no start: none is made.
    if (opened == kLockRefused) return nullptr;
    LockTessarynS(pWS, &hStart);
    LogData(3, "  After LockTessarynS() Entered", pWS);
    hShrMemFile = plat::OpenNamedMapping(name, true, &err);
    if (hShrMemFile == nullptr) {
        if (StartShrMemServer(pWS, &hShrMemFile) != 0) {
            LogData(2, "  UpdateShrMem() Start of Shared memory server failed.", pWS);
            FreeTessarynS(pWS, &hStart);
            return nullptr;
        }
        LogFmt(3, pWS, "  UpdateShrMem() hShrMemFile [0x%p]", hShrMemFile);
        if (hShrMemFile == nullptr) {
            LogData(0, "  UpdateShrMem() Shared memory could not be allocated.", pWS);
            FreeTessarynS(pWS, &hStart);
            LogData(0, "  UpdateShrMem() leaving", pWS);
            return nullptr;
        }
    }
    // Whoever made the mapping could write every count in it: one this
    // process did not verify is never held or used.
    char why[256];
    if (!NamedObjectIsOurs(hShrMemFile, why, sizeof why)) {
        LogFmt(0, pWS, "  UpdateShrMem() Channel table [%s] not used: %s", name, why);
        plat::CloseNamedHandle(hShrMemFile);
        FreeTessarynS(pWS, &hStart);
        return nullptr;
    }
    held = HoldMapping(name, hShrMemFile);
    FreeTessarynS(pWS, &hStart);
    LogData(3, "  After FreeTessarynS() Entered", pWS);
    if (held == nullptr)
        LogFmt(0, pWS, "  UpdateShrMem() Channel table [%s] not used: this process holds the tables of %d queue managers",
               name, kHeldTables);
    return held;
}

// UpdateMapping: the Windows table, a named file mapping that the keeper
// holds, and this process as well from its first use on. No marker and no
// standby check: a mapping lives as long as its keeper or any process that
// used it, and a new one starts empty.
int UpdateMapping(int delta, WorkStorage *pWS) {
    LogData(3, "  UpdateShrMem() Entered", pWS);
    char name[kMutexNameSize];
    ShrMemName(name, sizeof name, pWS->QMgrName);
    LogFmt(3, pWS, "  UpdateShrMem() shmem filename [%s] CurrentAc %ld", name, -1L);
    void *hShrMemFile = OpenMapping(name, pWS);
    if (hShrMemFile == nullptr) return -1;
    int err = 0;
    void *pBuf = plat::MapNamedView(hShrMemFile, kMappingSize, true, &err);
    if (pBuf == nullptr) {
        LogFmt(0, pWS, "  UpdateShrMem() Could not map view of file [%s] error %d\n", name, err);
        LogData(3, "  UpdateShrMem() leaving", pWS);
        return -1;
    }
    MappingTable *m = static_cast<MappingTable *>(pBuf);
    LogFmt(3, pWS, "  UpdateShrMem() Memory table contains %ld channel entries", static_cast<long>(Load(m->EntryCount)));
    const Table view = MappingView(m);
    bool noRoom = false;
    const int result = CountInTable(view, delta, pWS, &noRoom);
    plat::UnmapNamedView(pBuf);  // the mapping stays held
    if (noRoom) {
        NoRoom(view, pWS);
        return -1;
    }
    LogFmt(3, pWS, "  UpdateShrMem() status return %ld (0=below limit)", static_cast<long>(result));
    LogData(3, "  UpdateShrMem() leaving", pWS);
    return result;
}

}  // namespace

int UpdateShrMem(MQCD *, int delta, WorkStorage *pWS) {
    pWS->lActiveCount = -1;
    pWS->bCountedIn = 0;
    return plat::kWindows ? UpdateMapping(delta, pWS) : UpdateSegment(delta, pWS);
}

int HasMasterChanged(char *stamp, WorkStorage *pWS) {
    LogData(3, "HasMasterChanged() Entered", pWS);
    int result = 0;
    std::tm tm{};
    if (plat::FileModifiedLocal(pWS->MasterPath, &tm) != 0) {
        LogFmt(0, pWS, "HasMasterChanged(): Failed to locate [%s]", pWS->MasterPath);
    } else {
        char now[32];
        if (std::strftime(now, sizeof now, "%Y%m%d%H%M%S", &tm) == 0) now[0] = '\0';
        LogFmt(1, pWS, "HasMasterChanged(): Was found [%s] ts1 %s ts %s", pWS->MasterPath, now, stamp);
        if (std::strcmp(now, stamp) != 0) {
            LogData(3, "  master was changed. Reinit...", pWS);
            CopyText(stamp, kMasterTimeSize, now);  // 14 digits as a rule
            result = 4;
        }
    }
    LogData(3, "HasMasterChanged() Left", pWS);
    return result;
}

int CheckRunningChannels(MQCD *pCD, WorkStorage *pWS) {
    LogData(3, "CheckRunningChannels() Entered", pWS);
    if (UpdateShrMem(pCD, 1, pWS) == 0) {
        LogData(3, "CheckRunningChannels() Done", pWS);
        return 2;
    }
    const int chlLen = pCD ? rlnts(static_cast<int>(FieldLen(pCD->ChannelName, 20)), pCD->ChannelName) : 0;
    const int userLen = pCD && MQCDHas(pCD->Version, 2)
                            ? rlnts(static_cast<int>(FieldLen(pCD->RemoteUserIdentifier, 12)), pCD->RemoteUserIdentifier)
                            : 0;
    LogRefusal(pWS, "Connection refused, Channel [%.*s] ConName [%.*s] User [%.*s] requested by CheckRunningChannels()",
               chlLen, pCD ? pCD->ChannelName : "", rlnts(static_cast<int>(std::strlen(pWS->ConName)), pWS->ConName),
               pWS->ConName, userLen, pCD ? pCD->RemoteUserIdentifier : "");
    LogRefusal(pWS, "MAX active channels set on [%s] was exceeded, limit was [%ld] Active was [%d]. Connection was refused.",
               pWS->ChannelName, pWS->lMaxChannelActive, pWS->lActiveCount);
    if (!plat::kWindows) LogData(3, "CheckRunningChannels() Done", pWS);
    return 1;
}

int deductStatusQ(MQCD *pCD, WorkStorage *pWS) {
    LogData(3, "deductStatusQ() Entered", pWS);
    UpdateShrMem(pCD, -1, pWS);
    LogData(3, "deductStatusQ() Done", pWS);
    return 0;
}
