// The layout of the channel table that every agent process of a queue
// manager shares (the Linux segment, the Windows file mapping). It includes nothing of the exit, so
// the administrators' tool and the keeper can read the table with it alone.
// All integers are 32-bit in the machine's byte order; names are
// NUL-terminated. Every value read from a segment is checked before use:
// any local user of the queue manager's group can write it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int32_t kTableMarker = 676735;  // the table is initialised
constexpr int32_t kTableCapacity = 1635;  // entries that fit the segment
constexpr size_t kTableSegmentSize = 65536;
constexpr size_t kTableNameSize = 24;
constexpr size_t kMasterTimeSize = 48;

struct ChannelEntry {
    int32_t Reserved;             // 0 when added; never read
    char Name[kTableNameSize];    // the channel name, compared exactly
    int32_t Limit;                // the limit as last seen by any call
    int32_t Active;               // instances counted in and not yet out
    int32_t Peak;                 // the highest Active since the entry was added
};

struct ChannelTable {
    int32_t Marker;                     // kTableMarker once initialised
    int32_t EntryCount;                 // entries in use; only appended, emptied by setting 0
    int32_t Capacity;                   // kTableCapacity
    char master_time[kMasterTimeSize];  // stamp of the master file, "%Y%m%d%H%M%S" (standby mode)
    int32_t lTmpTime;                   // seconds since local midnight of the last master check
    ChannelEntry Entries[kTableCapacity];
};

static_assert(sizeof(ChannelEntry) == 40, "a table entry is 40 bytes");
static_assert(offsetof(ChannelEntry, Name) == 4 && offsetof(ChannelEntry, Limit) == 28 &&
                  offsetof(ChannelEntry, Active) == 32 && offsetof(ChannelEntry, Peak) == 36,
              "entry fields");
static_assert(offsetof(ChannelTable, Marker) == 0 && offsetof(ChannelTable, EntryCount) == 4 &&
                  offsetof(ChannelTable, Capacity) == 8 && offsetof(ChannelTable, master_time) == 12 &&
                  offsetof(ChannelTable, lTmpTime) == 60 && offsetof(ChannelTable, Entries) == 64,
              "table header");
static_assert(sizeof(ChannelTable) == 64 + 40 * 1635 && sizeof(ChannelTable) <= kTableSegmentSize,
              "1635 entries fit the segment");

// The Windows file mapping "Global\Tessaryn-QMGR-shm": a header of 52
// bytes of which only EntryCount is used (the rest stays 0), then the same
// entries. There is no marker, capacity or standby data.
constexpr int32_t kMappingCapacity = 1636;  // entries that fit the mapping
constexpr size_t kMappingSize = 65536;

struct MappingTable {
    int32_t Unused0;
    int32_t EntryCount;  // entries in use; only appended
    char Unused[44];
    ChannelEntry Entries[kMappingCapacity];
};

static_assert(offsetof(MappingTable, EntryCount) == 4 && offsetof(MappingTable, Entries) == 52,
              "mapping header of 52 bytes");
static_assert(sizeof(MappingTable) == 52 + 40 * 1636 && sizeof(MappingTable) <= kMappingSize,
              "1636 entries fit the mapping");

// The names of a queue manager's Windows named objects that the exit and the
// keeper both open: the table's mapping and the keeper's start semaphore.
inline void ShrMemName(char *out, size_t size, const char *qmgrName) {
    std::snprintf(out, size, "Global\\Tessaryn-%s-shm", qmgrName);
}
inline void StartSemaphoreName(char *out, size_t size, const char *qmgrName) {
    std::snprintf(out, size, "Global\\TessarynS-%s-ctrl", qmgrName);
}
