// Reuse of a parameter file's interpretation.
//
// Every call reads its parameter file afresh, and with a large file
// interpreting it is most of the call's work; yet the calls of a process's
// channel instances mostly read the same bytes with the same settings. So
// what one call's interpretation did is kept and applied again, but only to
// a call that brings exactly the same:
//
// - the same bytes of the file, compared whole (a time stamp or a size
//   alone would miss an edit within one clock tick), so an edited file
//   applies at the next call as always;
// - a work storage equal, byte for byte, to the one the kept interpretation
//   started from, in every field but those of the connection and of the
//   call itself (below), so the queue manager, the channel, SCYDATA, the
//   channel type, the trace level, the exit reason, the record version and
//   whatever else the language reads are all the same;
// - the same character classes of the C library (the user lists are
//   upper-cased and the section names stripped by them).
//
// Only interpretations that wrote no line are kept: a line carries its
// moment and goes where the settings of its moment send it. And only those
// that left the fields of the connection and the call untouched, so those
// may differ between the calls that share an interpretation. Whatever is in
// doubt is interpreted as always.
//
// The kept interpretations are kSlots entries under the module lock, which
// is held only to find, count and replace them; a call compares and copies
// outside it, and the last call using an entry that was replaced frees it.
// The memory is bounded: kSlots times two work storages, the runs of
// changed bytes (8 KB) and the file's bytes (at most kReuseMaxBytes), so
// some 9 MB at the very most and about 1 MB for files of 16 KB.
#include "config/reuse.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr int kSlots = 8;

// The fields of the connection and of the call: the language neither
// reads nor writes them (they are used only by the log writer, which the
// kept interpretations never reached, and by what comes after the file).
struct Range {
    size_t from, to;
};

#define TSRN_FIELD(f) Range{offsetof(WorkStorage, f), offsetof(WorkStorage, f) + sizeof(WorkStorage::f)}
constexpr Range kOwnFields[] = {
    TSRN_FIELD(MsgBuf),    TSRN_FIELD(LastMsg),  TSRN_FIELD(SSLPeer), TSRN_FIELD(RemUID),
    TSRN_FIELD(ConName),   TSRN_FIELD(FlagsText), TSRN_FIELD(UsersShown), TSRN_FIELD(os),
    TSRN_FIELD(pState),    TSRN_FIELD(pLogSink), TSRN_FIELD(pLineSink), TSRN_FIELD(verdict),
};
#undef TSRN_FIELD
constexpr size_t kOwnCount = sizeof kOwnFields / sizeof kOwnFields[0];

// The rest of the work storage, the part an interpretation starts from and
// leaves, as the ranges between the fields above (in the order they stand).
struct Shared {
    Range part[kOwnCount + 1];
    size_t count;
};

constexpr Shared SharedParts() {
    // The own fields in the order they stand in the record.
    Range own[kOwnCount] = {};
    for (size_t i = 0; i < kOwnCount; ++i) own[i] = kOwnFields[i];
    for (size_t i = 0; i < kOwnCount; ++i)
        for (size_t j = i + 1; j < kOwnCount; ++j)
            if (own[j].from < own[i].from) {
                Range t = own[i];
                own[i] = own[j];
                own[j] = t;
            }
    Shared s{};
    size_t at = 0;
    for (size_t i = 0; i < kOwnCount; ++i) {
        if (own[i].from > at) s.part[s.count++] = Range{at, own[i].from};
        if (own[i].to > at) at = own[i].to;
    }
    if (at < sizeof(WorkStorage)) s.part[s.count++] = Range{at, sizeof(WorkStorage)};
    return s;
}

constexpr Shared kShared = SharedParts();

const unsigned char *Bytes(const WorkStorage &w) { return reinterpret_cast<const unsigned char *>(&w); }

bool SameShared(const WorkStorage &a, const WorkStorage &b) {
    for (size_t i = 0; i < kShared.count; ++i) {
        const Range r = kShared.part[i];
        if (std::memcmp(Bytes(a) + r.from, Bytes(b) + r.from, r.to - r.from) != 0) return false;
    }
    return true;
}

bool SameOwn(const WorkStorage &a, const WorkStorage &b) {
    for (const Range &r : kOwnFields)
        if (std::memcmp(Bytes(a) + r.from, Bytes(b) + r.from, r.to - r.from) != 0) return false;
    return true;
}

void CopyShared(WorkStorage *to, const WorkStorage &from) {
    for (size_t i = 0; i < kShared.count; ++i) {
        const Range r = kShared.part[i];
        std::memcpy(reinterpret_cast<unsigned char *>(to) + r.from, Bytes(from) + r.from, r.to - r.from);
    }
}

// The most runs of changed bytes an interpretation is kept with; one that
// changed more is applied by copying every field it may have changed.
constexpr size_t kMaxRuns = 512;

// One kept interpretation; its bytes follow it in the same allocation.
struct Kept {
    int users;     // calls comparing or copying it now
    bool dropped;  // no longer in a slot: its last user frees it
    unsigned long long lastUse;
    int rc;
    size_t size;
    unsigned char upper[256], space[256];
    WorkStorage before, after;
    // Where after differs from before; a call equal to before needs only
    // these bytes changed. runCount is kMaxRuns + 1 when there were more.
    Range run[kMaxRuns];
    size_t runCount;
    char bytes[1];
};

// ChangedRuns: the runs of the shared parts where after differs from
// before, runs closer than a few bytes joined; kMaxRuns + 1 when more.
size_t ChangedRuns(const WorkStorage &before, const WorkStorage &after, Range *run) {
    constexpr size_t kJoin = 32;
    size_t count = 0;
    for (size_t i = 0; i < kShared.count; ++i) {
        const Range r = kShared.part[i];
        size_t at = r.from;
        while (at < r.to) {
            // Whole words first: most of the record is what it was.
            while (at + 8 <= r.to && std::memcmp(Bytes(before) + at, Bytes(after) + at, 8) == 0) at += 8;
            while (at < r.to && Bytes(before)[at] == Bytes(after)[at]) ++at;
            if (at == r.to) break;
            size_t end = at + 1;
            for (size_t same = 0; end < r.to && same < kJoin; ++end)
                same = Bytes(before)[end] == Bytes(after)[end] ? same + 1 : 0;
            if (count == kMaxRuns) return kMaxRuns + 1;
            run[count++] = Range{at, end};
            at = end;
        }
    }
    return count;
}

// The slots and the use clock; only under the module lock.
struct Slots {
    Kept *slot[kSlots] = {};
    unsigned long long clock = 0;
    unsigned long long reused = 0;
    // The module's memory goes back when it is unloaded.
    ~Slots() { DropKeptInterpretations(); }
};
Slots gSlots;

// Release: the end of one call's use of k (under the module lock).
void Release(Kept *k) {
    if (--k->users == 0 && k->dropped) std::free(k);
}

// Drop: k leaves its slot (under the module lock).
void Drop(Kept *k) {
    k->dropped = true;
    if (k->users == 0) std::free(k);
}

}  // namespace

bool ReuseInterpretation(const char *bytes, size_t size, WorkStorage *pWS, int *rc) {
    if (bytes == nullptr || pWS == nullptr || rc == nullptr || size > kReuseMaxBytes) return false;
    // The candidates, held so that no other call frees them meanwhile.
    Kept *candidates[kSlots];
    int n = 0;
    plat::ModuleLock();
    for (Kept *k : gSlots.slot) {
        if (k == nullptr || k->size != size || k->before.lExitReason != pWS->lExitReason ||
            k->before.lTraceLevel != pWS->lTraceLevel)
            continue;
        ++k->users;
        candidates[n++] = k;
    }
    plat::ModuleUnlock();
    if (n == 0) return false;

    Kept *hit = nullptr;
    unsigned char upper[256], space[256];
    bool classes = false;
    for (int i = 0; i < n && hit == nullptr; ++i) {
        Kept *k = candidates[i];
        if (std::memcmp(k->bytes, bytes, size) != 0 || !SameShared(k->before, *pWS)) continue;
        if (!classes) {
            plat::CharClasses(upper, space);
            classes = true;
        }
        if (std::memcmp(k->upper, upper, sizeof upper) != 0 || std::memcmp(k->space, space, sizeof space) != 0) continue;
        hit = k;
    }
    if (hit != nullptr) {
        if (hit->runCount > kMaxRuns) {
            CopyShared(pWS, hit->after);
        } else {
            for (size_t i = 0; i < hit->runCount; ++i)
                std::memcpy(reinterpret_cast<unsigned char *>(pWS) + hit->run[i].from, Bytes(hit->after) + hit->run[i].from,
                            hit->run[i].to - hit->run[i].from);
        }
        *rc = hit->rc;
    }

    plat::ModuleLock();
    if (hit != nullptr) {
        hit->lastUse = ++gSlots.clock;
        ++gSlots.reused;
    }
    for (int i = 0; i < n; ++i) Release(candidates[i]);
    plat::ModuleUnlock();
    return hit != nullptr;
}

void KeepInterpretation(const char *bytes, size_t size, const WorkStorage &before, const WorkStorage &after, int rc) {
    if (bytes == nullptr || size > kReuseMaxBytes) return;
    // An interpretation that touched the connection's or the call's own
    // fields depends on them: not for others.
    if (!SameOwn(before, after)) return;
    Kept *k = static_cast<Kept *>(std::calloc(1, offsetof(Kept, bytes) + size + 1));
    if (k == nullptr) return;
    k->rc = rc;
    k->size = size;
    plat::CharClasses(k->upper, k->space);
    std::memcpy(&k->before, &before, sizeof before);
    std::memcpy(&k->after, &after, sizeof after);
    std::memcpy(k->bytes, bytes, size);
    k->runCount = ChangedRuns(before, after, k->run);

    plat::ModuleLock();
    // An empty slot, else the one used longest ago.
    int pick = 0;
    for (int i = 0; i < kSlots; ++i) {
        if (gSlots.slot[i] == nullptr) {
            pick = i;
            break;
        }
        if (gSlots.slot[i]->lastUse < gSlots.slot[pick]->lastUse) pick = i;
    }
    if (gSlots.slot[pick] != nullptr) Drop(gSlots.slot[pick]);
    k->lastUse = ++gSlots.clock;
    gSlots.slot[pick] = k;
    plat::ModuleUnlock();
}

unsigned long long ReusedInterpretations() {
    plat::ModuleLock();
    const unsigned long long n = gSlots.reused;
    plat::ModuleUnlock();
    return n;
}

void DropKeptInterpretations() {
    plat::ModuleLock();
    for (Kept *&k : gSlots.slot) {
        if (k != nullptr) Drop(k);
        k = nullptr;
    }
    plat::ModuleUnlock();
}
