// The gates of the lock set: one lock of the process's own in front of
// each cross-process lock, so that the threads of one process queue here
// and only the one that holds the gate ever waits on the semaphore or
// named mutex. A cross-process lock passes between processes at the pace
// at which its waiters are woken; with every thread of an agent waiting on
// it, each hand-over woke the wrong ones and more threads made fewer
// decisions.
//
// A take makes its looks at the lock set first (locks/semset_posix.cpp),
// then passes its gate and takes the cross-process lock; a take that got
// the lock keeps the gate until the lock's release (HoldGate,
// LeaveHeldGate), one that did not leaves it at once. So the threads of a
// process hand the lock to each other through the gate alone, without a
// system call while one of them spins for it, and the cross-process lock
// sees one taker per process: a gate that was left at once let the next
// thread poll the semaphore and yield the processor while the section ran,
// and a thread that yielded there kept every other thread of its process
// from the lock it had just been given back. The gates change nothing of
// what the cross-process locks guarantee: these are still held around each
// section and exclude the threads of one process from each other as before.
//
// A gate is one word in the module's memory: nothing to set up, nothing to
// free when the module is unloaded, no handler the host would notice. A
// fork while a thread waits in a gate or holds it leaves the child's copy
// naming the parent, and the child's first take takes it over (platform.h,
// LocalLock); the child holds none of the parent's semaphores, so its take
// then waits for the parent's release as any other process does.
#pragma once

#include "core/records.h"

// The gates: the table-wide lock and the channel lock share one, since
// both wait for the channel semaphore; the Windows log mutexes (one per log
// file) share the log gate.
enum class Gate { kChannel = 0, kLog = 1, kRename = 2 };

// EnterGate: waits until the calling thread is the one of its process that
// may wait on the cross-process lock of gate g. Returns the milliseconds
// waited (0 when it was free at once).
long EnterGate(Gate g);
// LeaveGate: lets the next thread of the process wait; called by the thread
// that entered, right after its take (whatever its outcome).
void LeaveGate(Gate g);

// HoldGate: the gate g that the calling thread entered stays held with the
// lock it took, noted in the call's work storage, until LeaveHeldGate.
void HoldGate(WorkStorage *pWS, Gate g);
// LeaveHeldGate: leaves gate g when the call holds it with its lock (and
// does nothing otherwise); each release calls it, whatever its outcome.
void LeaveHeldGate(WorkStorage *pWS, Gate g);
