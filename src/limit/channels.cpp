// The channel table shared by every agent process of a queue manager, in
// which each counts the running instances of each limited channel: the
// look-up, the append and the count, the same code for the layout of
// either system (limit/count.h). Where the table lives and how a call
// reaches it is the system's: a System V segment on Linux
// (limit/segment_posix.cpp), a named file mapping that the keeper holds on
// Windows (limit/mapping_win32.cpp). Entries are only appended, so a
// look-up needs no lock; appending, the count and emptying the table run
// under the locks of the lock set. Nothing read from the table is trusted:
// any local user of the queue manager's group can write it.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/text.h"
#include "limit/count.h"
#include "limit/limit.h"
#include "limit/table.h"
#include "locks/locks.h"
#include "log/log.h"
#include "platform/platform.h"

namespace {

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
        if (std::strcmp(name, pWS->call.ChannelName) == 0) {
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
               pWS->call.ChannelName);
        return Room::kDamaged;
    }
    const int32_t count = Load(*t.pEntryCount);
    return count > t.places - 1 || count >= capacity ? Room::kNo : Room::kYes;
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
    CopyText(name, sizeof name, pWS->call.ChannelName);
    int32_t *words = reinterpret_cast<int32_t *>(e.Name);
    for (size_t i = 0; i < kTableNameSize / 4; ++i) {
        int32_t w;
        std::memcpy(&w, name + 4 * i, 4);
        __atomic_store_n(&words[i], w, __ATOMIC_RELAXED);
    }
    Store(e.Limit, static_cast<int32_t>(pWS->set.lMaxChannelActive));
    Store(e.Active, 0);
    Store(e.Peak, 0);
    Store(*t.pEntryCount, at + 1);
    LogFmt(3, pWS, "  UpdateShrMem() Channel [%s] added to channel tabel at %d", pWS->call.ChannelName, at);
    return at;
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
        std::strcmp(name, pWS->call.ChannelName) != 0) {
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
    if (pWS->set.lMaxChannelActive != -1 && Load(e.Limit) != static_cast<int32_t>(pWS->set.lMaxChannelActive)) {
        Store(e.Limit, static_cast<int32_t>(pWS->set.lMaxChannelActive));
        LogFmt(3, pWS, "  UpdateShrMem() Channel [%s] limit changed to %ld", pWS->call.ChannelName, pWS->set.lMaxChannelActive);
    }
    int32_t active = Load(e.Active);
    if (active < 0) {
        // No count of ours is below 0: how many run is unknown, so nothing
        // is admitted or changed until an administrator sets the count.
        LogFmt(0, pWS, "Channel table damaged: entry [%d] of Channel [%s] has Active [%d] below 0 - not counted",
               index, pWS->call.ChannelName, active);
        FreeChannelSem(pWS);
        return -1;
    }
    const int32_t limit = Load(e.Limit);
    if (static_cast<long>(active) + 1 <= limit) {
        result = 0;
    } else {
        LogFmt(3, pWS, "  UpdateShrMem() Channel [%s] max lim was reached %d", pWS->call.ChannelName, limit);
    }
    if (delta < 0) {
        if (active > 0) --active;
        Store(e.Active, active);
        LogData(3, "  UpdateShrMem() Decrement counter", pWS);
    } else if (active < INT32_MAX) {
        ++active;
        Store(e.Active, active);
        if (Load(e.Peak) < active) Store(e.Peak, active);
        pWS->table.bCountedIn = 1;
        LogData(3, "  UpdateShrMem() Increment counter", pWS);
    }
    pWS->table.lActiveCount = active;
    FreeChannelSem(pWS);
    return result;
}

}  // namespace

// CountInTable: finds or adds the call's channel and counts it, in either
// layout. Returns 0 below the limit, -1 otherwise; *noRoom when the table
// had no room for the channel (its lines are the caller's).
int CountInTable(const Table &t, int delta, WorkStorage *pWS, bool *noRoom) {
    int index = -1;
    Found f = LookUp(t, pWS, &index);
    if (f == Found::kDamaged) return -1;
    if (f == Found::kYes) LogFmt(3, pWS, "  UpdateShrMem() Channel [%s] located at %d", pWS->call.ChannelName, index);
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
            LogFmt(3, pWS, "  UpdateShrMem() Channel [%s] located at %d", pWS->call.ChannelName, index);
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

int UpdateShrMem(MQCD *, int delta, WorkStorage *pWS) {
    pWS->table.lActiveCount = -1;
    pWS->table.bCountedIn = 0;
    return UpdateTable(delta, pWS);
}

int HasMasterChanged(char *stamp, WorkStorage *pWS) {
    LogData(3, "HasMasterChanged() Entered", pWS);
    int result = 0;
    std::tm tm{};
    if (plat::FileModifiedLocal(pWS->found.MasterPath, &tm) != 0) {
        LogFmt(0, pWS, "HasMasterChanged(): Failed to locate [%s]", pWS->found.MasterPath);
    } else {
        char now[32];
        if (std::strftime(now, sizeof now, "%Y%m%d%H%M%S", &tm) == 0) now[0] = '\0';
        LogFmt(1, pWS, "HasMasterChanged(): Was found [%s] ts1 %s ts %s", pWS->found.MasterPath, now, stamp);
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
               chlLen, pCD ? pCD->ChannelName : "", rlnts(static_cast<int>(std::strlen(pWS->conn.ConName)), pWS->conn.ConName),
               pWS->conn.ConName, userLen, pCD ? pCD->RemoteUserIdentifier : "");
    LogRefusal(pWS, "MAX active channels set on [%s] was exceeded, limit was [%ld] Active was [%d]. Connection was refused.",
               pWS->call.ChannelName, pWS->set.lMaxChannelActive, pWS->table.lActiveCount);
    if (kDoneAfterRefusal) LogData(3, "CheckRunningChannels() Done", pWS);
    return 1;
}

int deductStatusQ(MQCD *pCD, WorkStorage *pWS) {
    LogData(3, "deductStatusQ() Entered", pWS);
    UpdateShrMem(pCD, -1, pWS);
    LogData(3, "deductStatusQ() Done", pWS);
    return 0;
}
