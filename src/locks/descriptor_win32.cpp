// The security of the exit's Windows named objects: the descriptor the
// table mapping, the start semaphore and the lock mutexes are made with,
// and the test a mutex that existed already must pass before it is used.
//
// Named mutexes vanish with their last handle, and every release closes
// its handle, so a lock's name is free between uses: any local user could
// make an object under it first. One that is no mutex, or whose owner is
// not this process's account, its default owner, the administrators or
// "mqm", is never used.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "locks/descriptor.h"
#include "locks/locks.h"
#include "locks/mutexes.h"
#include "platform/win32.h"

namespace {

constexpr const char *kMqmAccount = "mqm";

// Base of the descriptor: authenticated users may read the objects but
// neither change nor wait on them (a mutex's generic read holds no
// SYNCHRONIZE); the administrators and the account of the exit (the
// queue manager's agents) may do everything. Entries inherit to objects and
// containers alike.
constexpr const char *kBaseSddl = "D:(A;OICI;GR;;;AU)(A;OICI;GA;;;BA)(A;OICI;GA;;;%s)";

// What a mutex that existed is measured against, and the descriptor a new
// one is made with. Built once per process (the account look-up is slow),
// never changed after.
struct MutexTrust {
    unsigned char descriptor[512];
    size_t descriptorLength;
    plat::TrustedOwners owners;
};

MutexTrust gTrust;
// 0: not built; 1: one thread builds it; 2: built, read only from now on.
std::atomic<int> gTrustState{0};

// BuildTrust: this process's SIDs and the descriptor; false when its own
// account or the descriptor cannot be had.
bool BuildTrust(MutexTrust *t) {
    std::memset(t, 0, sizeof *t);
    if (plat::ReadTrustedOwners(kMqmAccount, &t->owners) != 0) return false;
    char sddl[256];
    int lookup = 0, err = 0;
    if (!ObjectSddl(sddl, sizeof sddl, &lookup, &err)) return false;
    return plat::SecurityDescriptorInto(sddl, t->descriptor, sizeof t->descriptor, &t->descriptorLength) == 0;
}

// How long a thread waits for another to build the trust (in 1 ms steps)
// before it gives up for this take: a builder that never ends must not
// hold every lock of the process.
constexpr int kTrustWaitSteps = 10000;

// Trust: the process's trust, built by the first thread that asks while
// any other that asks meanwhile waits for it. Null when it cannot be built
// (asked again by the next take).
const MutexTrust *Trust() {
    for (int waited = 0; waited < kTrustWaitSteps;) {
        int state = gTrustState.load(std::memory_order_acquire);
        if (state == 2) return &gTrust;
        if (state == 0 && gTrustState.compare_exchange_strong(state, 1, std::memory_order_acq_rel)) {
            const bool built = BuildTrust(&gTrust);
            gTrustState.store(built ? 2 : 0, std::memory_order_release);
            return built ? &gTrust : nullptr;
        }
        if (state == 1) {
            plat::SleepMs(1);
            ++waited;
        }
    }
    return nullptr;
}

// OwnerTrusted: whether the object behind handle has a trusted owner; the
// verdict (kOwnerUnread, kNoOwner, kForeignOwner with its SID text) into
// *m when not.
bool OwnerTrusted(void *handle, const MutexTrust &t, MutexOpen *m) {
    unsigned char owner[plat::kMaxSidSize];
    size_t length = 0;
    const plat::OwnerCheck c = plat::CheckOwner(handle, t.owners, owner, sizeof owner, &length, &m->err);
    if (c == plat::OwnerCheck::kTrusted) return true;
    if (c == plat::OwnerCheck::kUnread)
        m->verdict = MutexVerdict::kOwnerUnread;
    else if (c == plat::OwnerCheck::kNoOwner)
        m->verdict = MutexVerdict::kNoOwner;
    else {
        m->verdict = MutexVerdict::kForeignOwner;
        if (!SidToText(owner, length, m->owner, sizeof m->owner)) std::snprintf(m->owner, sizeof m->owner, "%s", "?");
    }
    return false;
}

}  // namespace

bool ObjectSddl(char *out, size_t size, int *mqmLookup, int *err) {
    *err = 0;
    *mqmLookup = 0;
    if (out == nullptr || size == 0) {
        *err = plat::kErrBufferTooSmall;
        return false;
    }
    out[0] = '\0';
    unsigned char sid[plat::kMaxSidSize];
    size_t length = 0;
    char own[200];
    *err = plat::CurrentAccountSid(sid, sizeof sid, &length);
    if (*err != 0) return false;
    if (!SidToText(sid, length, own, sizeof own)) {
        *err = plat::kErrInvalidData;
        return false;
    }
    int n = std::snprintf(out, size, kBaseSddl, own);
    char mqm[200];
    *mqmLookup = plat::AccountSidByName("", kMqmAccount, sid, sizeof sid, &length);
    if (*mqmLookup == 0 && SidToText(sid, length, mqm, sizeof mqm)) {
        if (n > 0 && static_cast<size_t>(n) < size)
            n += std::snprintf(out + n, size - static_cast<size_t>(n), "(A;OICI;GRGWGXGA;;;%s)", mqm);
    } else if (*mqmLookup == 0) {
        *mqmLookup = plat::kErrInvalidData;
    }
    // A cut text could never grant what was meant: refuse it whole.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = '\0';
        *err = plat::kErrBufferTooSmall;
        return false;
    }
    return true;
}

MutexOpen OpenTrustedMutex(const char *name) {
    MutexOpen m{};
    const MutexTrust *t = Trust();
    if (t == nullptr) {
        // Without this account's own SID nothing can be told apart.
        m.verdict = MutexVerdict::kOpenFailed;
        m.err = plat::kErrInvalidData;
        return m;
    }
    bool existed = false;
    void *h = plat::OpenNamedMutex(name, t->descriptor, &existed, &m.err);
    if (h == nullptr) {
        m.verdict = m.err == plat::kErrWrongObject     ? MutexVerdict::kNotAMutex
                    : m.err == plat::kErrAccessDenied ? MutexVerdict::kDenied
                                                : MutexVerdict::kOpenFailed;
        return m;
    }
    // Made by this call under the descriptor above: ours by construction.
    if (!existed) {
        m.handle = h;
        return m;
    }
    if (OwnerTrusted(h, *t, &m)) {
        m.handle = h;
        return m;
    }
    plat::CloseNamedMutex(h);
    return m;
}

bool NamedObjectIsOurs(void *handle, char *why, size_t whySize) {
    if (why != nullptr && whySize > 0) why[0] = '\0';
    MutexOpen m{};
    const MutexTrust *t = Trust();
    if (t == nullptr) {
        m.verdict = MutexVerdict::kOwnerUnread;
        m.err = plat::kErrInvalidData;
    } else if (OwnerTrusted(handle, *t, &m)) {
        return true;
    }
    if (why != nullptr && whySize > 0) MutexVerdictText(m, why, whySize);
    return false;
}

const char *MutexVerdictText(const MutexOpen &m, char *out, size_t size) {
    switch (m.verdict) {
        case MutexVerdict::kNotAMutex:
            std::snprintf(out, size, "another kind of object holds its name (error %d)", m.err);
            break;
        case MutexVerdict::kDenied:
            std::snprintf(out, size, "it exists and this account may not use it (error %d)", m.err);
            break;
        case MutexVerdict::kForeignOwner:
            std::snprintf(out, size, "owned by %s, not by this account, the administrators or mqm", m.owner);
            break;
        case MutexVerdict::kNoOwner:
            std::snprintf(out, size, "%s", "it has no owner, so it was not made by this account, the administrators or mqm");
            break;
        case MutexVerdict::kOwnerUnread:
            std::snprintf(out, size, "its owner could not be read (error %d)", m.err);
            break;
        default:
            std::snprintf(out, size, "it could not be opened (error %d)", m.err);
            break;
    }
    return out;
}
