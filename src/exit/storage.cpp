// The work storages kept from one call to the next (see storage.h).
#include "exit/storage.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

// The kept storages, only under gKeptLock; freed when the module is
// unloaded.
struct Kept {
    WorkStorage *block[kKeptStorageMax] = {};
    int count = 0;
    ~Kept() {
        for (int i = 0; i < count; ++i) std::free(block[i]);
        count = 0;
    }
};
Kept gKept;
plat::LocalLock gKeptLock;

}  // namespace

WorkStorage *TakeWorkStorage() {
    WorkStorage *pWS = nullptr;
    plat::TakeLocalLock(&gKeptLock);
    if (gKept.count > 0) pWS = gKept.block[--gKept.count];
    plat::GiveLocalLock(&gKeptLock);
    if (pWS == nullptr) return static_cast<WorkStorage *>(std::calloc(1, sizeof(WorkStorage)));
    std::memset(static_cast<void *>(pWS), 0, sizeof(WorkStorage));
    return pWS;
}

void GiveBackWorkStorage(WorkStorage *pWS) {
    if (pWS == nullptr) return;
    plat::TakeLocalLock(&gKeptLock);
    if (gKept.count < kKeptStorageMax) {
        gKept.block[gKept.count++] = pWS;
        pWS = nullptr;
    }
    plat::GiveLocalLock(&gKeptLock);
    std::free(pWS);
}

int KeptWorkStorages() {
    plat::TakeLocalLock(&gKeptLock);
    const int n = gKept.count;
    plat::GiveLocalLock(&gKeptLock);
    return n;
}
