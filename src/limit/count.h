// Inside the channel table layer: the part of a table the shared count
// works on, whichever system's layout holds it, and the one routine each
// system's file (limit/segment_posix.cpp, limit/mapping_win32.cpp) offers
// to reach its table.
#pragma once

#include <cstdint>

#include "core/records.h"
#include "limit/table.h"

// Fields of the segment are read and written by other processes at any
// moment: every access is one atomic 32-bit load or store.
inline int32_t Load(const int32_t &field) { return __atomic_load_n(&field, __ATOMIC_ACQUIRE); }
inline void Store(int32_t &field, int32_t value) { __atomic_store_n(&field, value, __ATOMIC_RELEASE); }

// The part of a table that the look-up, the append and the count use, in
// either layout: its entries, its EntryCount, the places the layout has
// and, where the layout keeps one (Linux), the Capacity field.
struct Table {
    int32_t *pEntryCount;
    ChannelEntry *pEntries;
    int32_t places;
    const int32_t *pCapacity;
};

// CountInTable: finds or adds the call's channel and counts it, in either
// layout. Returns 0 below the limit, -1 otherwise; *noRoom when the table
// had no room for the channel (its lines are the caller's).
int CountInTable(const Table &t, int delta, WorkStorage *pWS, bool *noRoom);

// UpdateTable: reaches this system's table, counts the call's channel in
// (+1) or out (-1) through CountInTable and writes the lines of the
// result: UpdateShrMem's answer.
int UpdateTable(int delta, WorkStorage *pWS);

// kDoneAfterRefusal: whether a refused count is followed by the
// "CheckRunningChannels() Done" trace line (the Linux build writes it).
extern const bool kDoneAfterRefusal;
