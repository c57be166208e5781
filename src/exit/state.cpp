/*
 * Keeps a hash table of instance states, keyed by each state's own address and chained through
 * pNextLive. A state joins its bucket when it is made and leaves it before its memory is freed, so
 * an address can be tested for membership without being followed. The buckets, the chains and
 * gLive change only under the module lock.
 */
#include "exit/state.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr size_t kBuckets = 1024;
ExitInstanceState *gBuckets[kBuckets];
long gLive;

size_t BucketOf(const void *p) {
    uintptr_t v = reinterpret_cast<uintptr_t>(p);
    v ^= v >> 17;
    v *= 0x9E3779B97F4A7C15ull;
    // With a 64-bit uintptr_t the shift leaves the product's top 24 bits, and the remainder keeps
    // the low 10 of those: 0 to 1023.
    return static_cast<size_t>(v >> 40) % kBuckets;
}

}  // namespace

ExitInstanceState *NewInstanceState() {
    ExitInstanceState *p = static_cast<ExitInstanceState *>(std::calloc(1, sizeof(ExitInstanceState)));
    if (p == nullptr) return nullptr;
    // No limit known until the configuration is read: a first call that
    // fails before then has taken no place to give back.
    p->lMaxChannelActive = -1;
    plat::ModuleLock();
    size_t b = BucketOf(p);
    p->pNextLive = gBuckets[b];
    gBuckets[b] = p;
    ++gLive;
    plat::ModuleUnlock();
    return p;
}

ExitInstanceState *FindInstanceState(const MQBYTE *exitUserArea) {
    if (exitUserArea == nullptr) return nullptr;
    void *candidate = nullptr;
    // Copied bytewise, as the area need not be aligned for a pointer.
    std::memcpy(&candidate, exitUserArea, sizeof candidate);
    if (candidate == nullptr) return nullptr;
    ExitInstanceState *found = nullptr;
    plat::ModuleLock();
    // Only states of the chain are dereferenced; the candidate is compared
    // as a value.
    for (ExitInstanceState *p = gBuckets[BucketOf(candidate)]; p != nullptr; p = p->pNextLive)
        if (p == candidate) {
            found = p;
            break;
        }
    // The lock covers only the search; the caller must not use the result once FreeInstanceState
    // has run on it.
    plat::ModuleUnlock();
    return found;
}

bool CopyLastVerdict(const MQBYTE *exitUserArea, Verdict *out) {
    if (exitUserArea == nullptr || out == nullptr) return false;
    void *candidate = nullptr;
    std::memcpy(&candidate, exitUserArea, sizeof candidate);
    if (candidate == nullptr) return false;
    bool found = false;
    plat::ModuleLock();
    for (ExitInstanceState *p = gBuckets[BucketOf(candidate)]; p != nullptr; p = p->pNextLive)
        if (p == candidate) {
            *out = p->lastVerdict;
            found = true;
            break;
        }
    plat::ModuleUnlock();
    // When this is false, *out has not been written.
    return found;
}

void FreeInstanceState(ExitInstanceState *pState) {
    if (pState == nullptr) return;
    plat::ModuleLock();
    // Pointing at the link rather than the node lets the head and later nodes be unlinked alike.
    ExitInstanceState **link = &gBuckets[BucketOf(pState)];
    bool registered = false;
    while (*link != nullptr) {
        if (*link == pState) {
            *link = pState->pNextLive;
            registered = true;
            --gLive;
            break;
        }
        link = &(*link)->pNextLive;
    }
    plat::ModuleUnlock();
    // Freed only after unlinking, so no later search can reach it; a pointer not found in the
    // chain is left alone.
    if (registered) std::free(pState);
}

long LiveInstanceStates() {
    plat::ModuleLock();
    long n = gLive;
    plat::ModuleUnlock();
    return n;
}
