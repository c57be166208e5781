// The gates of the lock set: one lock of the process's own in front of
// each cross-process lock, so that the threads of one process queue here
// and only one of them at a time waits on the semaphore or named mutex. A
// cross-process lock passes between processes at the pace at which its
// waiters are woken; with every thread of an agent waiting on it, each
// hand-over woke the wrong ones and more threads made fewer decisions.
//
// A take makes its looks at the lock set first (locks/semset_posix.cpp), then
// passes its gate, takes the cross-process lock and leaves the gate at
// once: the gate is held only while its holder waits, so the next thread
// waits in its turn while the lock's section runs, and the release needs
// nothing of the gate. The gates change nothing of what the
// cross-process locks guarantee: these are still held around each section
// and exclude the threads of one process from each other as before.
//
// A gate is one word in the module's memory: nothing to set up, nothing to
// free when the module is unloaded, no handler the host would notice. A
// fork while a thread waits in a gate leaves the child's copy naming the
// parent, and the child's first take takes it over (platform.h,
// LocalLock); the child holds none of the parent's semaphores, so its take
// then waits for the parent's release as any other process does.
#pragma once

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
