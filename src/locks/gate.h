// The gates of the lock set: one lock of the process's own in front of
// each cross-process lock, so that the threads of one process queue here
// and only one of them at a time waits on the semaphore or named mutex. A
// cross-process lock passes between processes at the pace at which its
// waiters are woken; with every thread of an agent waiting on it, each
// hand-over woke the wrong ones and more threads made fewer decisions. The
// gates change nothing of what the cross-process locks guarantee: these
// are still held around each section, and exclude the threads of one
// process from each other as before.
//
// A gate is one word in the module's memory: nothing to set up, nothing to
// free when the module is unloaded, no handler the host would notice. A
// fork while a thread holds a gate leaves the child's copy naming the
// parent, and the child's first take takes it over (platform.h,
// LocalLock); the child holds none of the parent's semaphores, so its take
// then waits for the parent's release as any other process does.
#pragma once

#include "core/records.h"

// The gates: the table-wide lock and the channel lock share one, since
// both wait for the channel semaphore; the Windows log mutexes (one per log
// file) share the log gate.
enum class Gate { kChannel = 0, kLog = 1, kRename = 2 };

// EnterGate: takes gate g for the call. Returns the milliseconds waited (0
// when it was free at once).
long EnterGate(WorkStorage *pWS, Gate g);
// LeaveGate: gives back gate g when the call holds it; else nothing.
void LeaveGate(WorkStorage *pWS, Gate g);
// KeepGateIfTaken: the outcome rc of a take behind gate g, after giving
// the gate back unless the take holds its lock (kLockDone): a take that
// failed holds nothing, and its section runs without the gate too.
int KeepGateIfTaken(WorkStorage *pWS, Gate g, int rc);
