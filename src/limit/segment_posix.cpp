// The channel table on Linux: a System V segment per queue manager, keyed
// by its own key file, which persists by itself. A segment found without
// the marker becomes a new table; in standby mode the table is emptied when
// the master file changed.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "limit/count.h"
#include "limit/limit.h"
#include "limit/table.h"
#include "locks/semset.h"
#include "log/log.h"
#include "platform/posix.h"

const bool kDoneAfterRefusal = true;

namespace {

Table SegmentView(ChannelTable *t) { return {&t->EntryCount, t->Entries, kTableCapacity, &t->Capacity}; }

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

// NoRoom: the lines of a full table.
void NoRoom(const Table &t, WorkStorage *pWS) {
    LogFmt(3, pWS, "  UpdateShrMem() No more room in channel table limit is: %ld", static_cast<long>(t.places));
    LogData(8, "  UpdateShrMem() Done", pWS);
}

// InitialiseTable: a new table, or one found without the marker: empty,
// with its capacity and, in standby mode, the master file's stamp. The
// marker is set last, so no process sees a marked table before the rest.
void InitialiseTable(ChannelTable *t, WorkStorage *pWS) {
    WriteStamp(t, "");
    Store(t->EntryCount, 0);
    LogData(1, "   StbyMode check..", pWS);
    if (pWS->found.bStbyMode == 1) {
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
    LogFmt(3, pWS, "  UpdateShrMem() - generate shm shmem [%s] MQCD version %d", path, pWS->call.lExitParmsVersion);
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
    if (pWS->found.bStbyMode != 1) return true;
    const int now = SecondsOfDay();
    const long last = Load(t->lTmpTime);
    LogFmt(3, pWS, "  lTmpTime %08lX  lTimeNow %08lX TTL: %d MQCD.Version %d", last, static_cast<long>(now), 500,
           pWS->call.lExitParmsVersion);
    if (pWS->call.lExitReason != MQXR_INIT || !(now < last || now > last + 20)) return true;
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

}  // namespace

// UpdateTable: the Linux table, a System V segment made when missing.
int UpdateTable(int delta, WorkStorage *pWS) {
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
           static_cast<long>(pWS->table.lActiveCount));
    return result;
}

