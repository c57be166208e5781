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
// - the same settings (the work storage's settings group, byte for byte:
//   it holds no padding) and reader state before the first line;
// - the same inputs the reader reads of the call itself (Inputs below: the
//   exit reason, the record version, the queue manager and channel names);
// - the same character classes of the C library (the user lists are
//   upper-cased and the section names stripped by them).
// The other groups (the connection, discovery, scratch space, the log
// writer's state, the table, the platform's handles) are neither compared
// nor copied, so the calls that share an interpretation may differ there.
//
// Only interpretations that wrote no line are kept: a line carries its
// moment and goes where the settings of its moment send it. And only those
// that changed nothing but the settings and the reader's state, the two
// groups that are applied. Whatever is in doubt is interpreted as always.
//
// The kept interpretations are kSlots entries under the module lock, which
// is held only to find, count and replace them; a call compares and copies
// outside it, and the last call using an entry that was replaced frees it.
// The memory is bounded: kSlots times two settings groups, the runs of
// changed bytes (8 KB) and the file's bytes (at most kReuseMaxBytes), so
// some 9 MB at the very most and about 1 MB for files of 16 KB.
#include "config/reuse.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/text.h"
#include "platform/platform.h"

namespace {

constexpr int kSlots = 8;

struct Range {
    size_t from, to;
};

// Inputs: what the reader reads of the call besides the settings and its
// own state: the exit reason and the record version (which tags exist and
// which messages are written), the names its sections and MAXCHL= match.
struct Inputs {
    int lExitReason;
    int lExitParmsVersion;
    char QMgrName[kQNameSize];
    char ChannelName[kChlNameSize];
};

// InputsOf: the call's inputs, each name as text (what follows its
// terminator is no input).
Inputs InputsOf(const WorkStorage &w) {
    Inputs in{};
    in.lExitReason = w.call.lExitReason;
    in.lExitParmsVersion = w.call.lExitParmsVersion;
    CopyField(in.QMgrName, sizeof in.QMgrName, w.call.QMgrName, sizeof w.call.QMgrName, nullptr);
    CopyField(in.ChannelName, sizeof in.ChannelName, w.call.ChannelName, sizeof w.call.ChannelName, nullptr);
    return in;
}

// SameInputs: true when a and b are equal in every input, field by field.
bool SameInputs(const Inputs &a, const Inputs &b) {
    return a.lExitReason == b.lExitReason && a.lExitParmsVersion == b.lExitParmsVersion &&
           std::strcmp(a.QMgrName, b.QMgrName) == 0 && std::strcmp(a.ChannelName, b.ChannelName) == 0;
}

const unsigned char *Bytes(const Settings &s) { return reinterpret_cast<const unsigned char *>(&s); }

bool SameSettings(const Settings &a, const Settings &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool SameReader(const ReaderState &a, const ReaderState &b) {
    return a.bQMgrMatch == b.bQMgrMatch && a.bApply == b.bApply;
}

// OnlyAppliedChanged: true when after differs from before in the settings
// and the reader's state alone, the groups a kept interpretation applies.
// False also when there is no memory to tell.
bool OnlyAppliedChanged(const WorkStorage &before, const WorkStorage &after) {
    WorkStorage *probe = static_cast<WorkStorage *>(std::malloc(sizeof(WorkStorage)));
    if (probe == nullptr) return false;
    std::memcpy(static_cast<void *>(probe), &after, sizeof after);
    std::memcpy(&probe->set, &before.set, sizeof before.set);
    std::memcpy(&probe->read, &before.read, sizeof before.read);
    const bool same = std::memcmp(probe, &before, sizeof before) == 0;
    std::free(probe);
    return same;
}

// The most runs of changed bytes an interpretation is kept with; one that
// changed more is applied by copying every field it may have changed.
constexpr size_t kMaxRuns = 512;

// One kept interpretation; its bytes follow it in the same allocation.
struct Kept {
    int users;     // calls comparing or copying it now
    bool dropped;  // no longer in a slot: its last user frees it
    unsigned long long lastUse;
    ReadResult rc;
    size_t size;
    unsigned char upper[256], space[256];
    Inputs in;
    Settings setBefore, setAfter;
    ReaderState readBefore, readAfter;
    // Where after differs from before; a call equal to before needs only
    // these bytes changed. runCount is kMaxRuns + 1 when there were more.
    Range run[kMaxRuns];
    size_t runCount;
    char bytes[1];
};

// ChangedRuns: the runs of the settings where after differs from before,
// runs closer than a few bytes joined; kMaxRuns + 1 when more.
size_t ChangedRuns(const Settings &before, const Settings &after, Range *run) {
    constexpr size_t kJoin = 32;
    constexpr size_t kEnd = sizeof(Settings);
    size_t count = 0;
    size_t at = 0;
    while (at < kEnd) {
        // Whole words first: most of the settings are what they were.
        while (at + 8 <= kEnd && std::memcmp(Bytes(before) + at, Bytes(after) + at, 8) == 0) at += 8;
        while (at < kEnd && Bytes(before)[at] == Bytes(after)[at]) ++at;
        if (at == kEnd) break;
        size_t end = at + 1;
        for (size_t same = 0; end < kEnd && same < kJoin; ++end)
            same = Bytes(before)[end] == Bytes(after)[end] ? same + 1 : 0;
        if (count == kMaxRuns) return kMaxRuns + 1;
        run[count++] = Range{at, end};
        at = end;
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

bool ReuseInterpretation(const char *bytes, size_t size, WorkStorage *pWS, ReadResult *rc) {
    if (bytes == nullptr || pWS == nullptr || rc == nullptr || size > kReuseMaxBytes) return false;
    const Inputs in = InputsOf(*pWS);
    // The candidates, held so that no other call frees them meanwhile.
    Kept *candidates[kSlots];
    int n = 0;
    plat::ModuleLock();
    for (Kept *k : gSlots.slot) {
        if (k == nullptr || k->size != size || k->in.lExitReason != in.lExitReason ||
            k->setBefore.lTraceLevel != pWS->set.lTraceLevel)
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
        if (std::memcmp(k->bytes, bytes, size) != 0 || !SameInputs(k->in, in) || !SameReader(k->readBefore, pWS->read) ||
            !SameSettings(k->setBefore, pWS->set))
            continue;
        if (!classes) {
            plat::CharClasses(upper, space);
            classes = true;
        }
        if (std::memcmp(k->upper, upper, sizeof upper) != 0 || std::memcmp(k->space, space, sizeof space) != 0) continue;
        hit = k;
    }
    if (hit != nullptr) {
        if (hit->runCount > kMaxRuns) {
            std::memcpy(&pWS->set, &hit->setAfter, sizeof pWS->set);
        } else {
            for (size_t i = 0; i < hit->runCount; ++i)
                std::memcpy(reinterpret_cast<unsigned char *>(&pWS->set) + hit->run[i].from,
                            Bytes(hit->setAfter) + hit->run[i].from, hit->run[i].to - hit->run[i].from);
        }
        pWS->read = hit->readAfter;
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

void KeepInterpretation(const char *bytes, size_t size, const WorkStorage &before, const WorkStorage &after,
                        ReadResult rc) {
    if (bytes == nullptr || size > kReuseMaxBytes) return;
    // An interpretation that changed more than what is applied would be
    // applied only in part: not kept.
    if (!OnlyAppliedChanged(before, after)) return;
    Kept *k = static_cast<Kept *>(std::calloc(1, offsetof(Kept, bytes) + size + 1));
    if (k == nullptr) return;
    k->rc = rc;
    k->size = size;
    plat::CharClasses(k->upper, k->space);
    k->in = InputsOf(before);
    std::memcpy(&k->setBefore, &before.set, sizeof before.set);
    std::memcpy(&k->setAfter, &after.set, sizeof after.set);
    k->readBefore = before.read;
    k->readAfter = after.read;
    std::memcpy(k->bytes, bytes, size);
    k->runCount = ChangedRuns(k->setBefore, k->setAfter, k->run);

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
