// The gates of the lock set (see gate.h).
#include "locks/gate.h"

#include "locks/locks.h"
#include "platform/platform.h"

namespace {

constexpr int kGateCount = 3;
// Zero-initialised words of the module's memory: free.
plat::LocalLock gGates[kGateCount];

unsigned Bit(Gate g) { return 1u << static_cast<int>(g); }

}  // namespace

long EnterGate(WorkStorage *pWS, Gate g) {
    if ((pWS->os.HeldGates & Bit(g)) != 0) return 0;
    const long waited = plat::TakeLocalLock(&gGates[static_cast<int>(g)]);
    pWS->os.HeldGates |= Bit(g);
    return waited;
}

void LeaveGate(WorkStorage *pWS, Gate g) {
    if ((pWS->os.HeldGates & Bit(g)) == 0) return;
    pWS->os.HeldGates &= ~Bit(g);
    plat::GiveLocalLock(&gGates[static_cast<int>(g)]);
}

int KeepGateIfTaken(WorkStorage *pWS, Gate g, int rc) {
    if (rc != kLockDone) LeaveGate(pWS, g);
    return rc;
}
