// The registry of live instance states. The channel agent hands the exit's
// anchor back in MQCXP.ExitUserArea; before that anchor is followed it is
// looked up here, so a garbage ExitUserArea is never dereferenced.
#pragma once

#include "core/records.h"

// A new zero-filled state, registered; null when memory is short.
ExitInstanceState *NewInstanceState();
// The registered state whose address the area's first 8 bytes hold, or null.
ExitInstanceState *FindInstanceState(const MQBYTE *exitUserArea);
// Unregisters and frees a state (null is ignored).
void FreeInstanceState(ExitInstanceState *pState);
// The last verdict of the registered state whose address the area's first
// 8 bytes hold, copied into *out under the registry's lock (so a state being
// freed is never read); false when there is none.
bool CopyLastVerdict(const MQBYTE *exitUserArea, Verdict *out);
// Number of live states (for tests and the simulator's leak check).
long LiveInstanceStates();
