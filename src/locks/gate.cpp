// The gates of the lock set (see gate.h).
#include "locks/gate.h"

#include "platform/platform.h"

namespace {

constexpr int kGateCount = 3;
// Zero-initialised words of the module's memory: free.
plat::LocalLock gGates[kGateCount];

}  // namespace

long EnterGate(Gate g) { return plat::TakeLocalLock(&gGates[static_cast<int>(g)]); }

void LeaveGate(Gate g) { plat::GiveLocalLock(&gGates[static_cast<int>(g)]); }

namespace {

unsigned GateBit(Gate g) { return 1u << static_cast<int>(g); }

}  // namespace

void HoldGate(WorkStorage *pWS, Gate g) { pWS->os.HeldGates |= GateBit(g); }

void LeaveHeldGate(WorkStorage *pWS, Gate g) {
    if ((pWS->os.HeldGates & GateBit(g)) == 0) return;
    pWS->os.HeldGates &= ~GateBit(g);
    LeaveGate(g);
}
