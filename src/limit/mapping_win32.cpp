// The channel table on Windows: a named file mapping that the keeper holds
// (limit/bootstrap_win32.cpp), and every agent process as well from its
// first use on. No marker and no standby check: a mapping lives as long as
// its keeper or any process that used it, and a new one starts empty.
#include <cstdio>
#include <cstring>

#include "core/text.h"
#include "limit/bootstrap.h"
#include "limit/count.h"
#include "limit/limit.h"
#include "limit/table.h"
#include "locks/mutexes.h"
#include "log/log.h"
#include "platform/win32.h"

const bool kDoneAfterRefusal = false;

namespace {

Table MappingView(MappingTable *m) { return {&m->EntryCount, m->Entries, kMappingCapacity, nullptr}; }

// NoRoom: the lines of a full table, at level 0.
void NoRoom(const Table &t, WorkStorage *pWS) {
    LogFmt(0, pWS, "  UpdateShrMem() No more room in channel table limit is: %ld", static_cast<long>(t.places));
    LogData(3, "  UpdateShrMem() leaving", pWS);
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

}  // namespace

// UpdateTable: the Windows table, a named file mapping that the keeper
// holds, and this process as well from its first use on. No marker and no
// standby check: a mapping lives as long as its keeper or any process that
// used it, and a new one starts empty.
int UpdateTable(int delta, WorkStorage *pWS) {
    LogData(3, "  UpdateShrMem() Entered", pWS);
    char name[kMutexNameSize];
    ShrMemName(name, sizeof name, pWS->call.QMgrName);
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
