// What each back end gives the process-local lock (locallock.cpp): not part
// of the platform's interface.
#pragma once

namespace plat {

// A tag of the calling process, nonzero, below 2^30, and different in a
// child of a fork than in its parent (the process id on Linux).
int ProcessTag();
// Sleeps while *word holds value, at most ms milliseconds; a wake, a
// change of the word or a spurious wake-up end it sooner.
void SleepOnWord(int *word, int value, unsigned long ms);
// Wakes one thread that sleeps on word.
void WakeOneOnWord(int *word);
// Gives the processor to another thread that is ready to run.
void YieldToOthers();
// A hint to the processor that the thread spins.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

}  // namespace plat
