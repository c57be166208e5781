// The process-local lock of platform.h, the same on both platforms; the
// back ends give it a process tag, a sleep on the word and a wake.
//
// The word is 0 when free, else the holder's process tag shifted left by
// one, with bit 0 set once some thread sleeps on it (so that a give without
// sleepers makes no system call). A taker that finds the word under
// another tag takes it over: only a fork copies a word of another process
// into this one, and the thread that held it there is not in this process.
#include "platform/localwait.h"
#include "platform/platform.h"

namespace plat {

namespace {

// How many times a take looks at a held word before it sleeps: about a
// microsecond, as long as a hand-over between two running threads takes.
constexpr int kSpins = 2000;
// Then how many times it gives the processor up before it sleeps.
constexpr int kYields = 256;
// The longest single sleep; the take then looks again, so that a wake
// lost to a signal never stalls it for longer.
constexpr unsigned long kSleepMs = 50;

int Load(const int *word) { return __atomic_load_n(word, __ATOMIC_RELAXED); }

bool Swap(int *word, int expected, int desired) {
    return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

// Whether the word is free for this process: free, or held under another
// process's tag (copied by a fork).
bool FreeHere(int seen, int mine) { return seen == 0 || (seen >> 1) != (mine >> 1); }

}  // namespace

long TakeLocalLock(LocalLock *lock) {
    const int mine = ProcessTag() << 1;
    int *word = &lock->word;
    for (int spin = 0; spin < kSpins + kYields; ++spin) {
        const int seen = Load(word);
        if (FreeHere(seen, mine) && Swap(word, seen, mine)) return 0;
        if (spin < kSpins)
            CpuRelax();
        else
            YieldToOthers();
    }
    const long long start = MonotonicMillis();
    for (;;) {
        int seen = Load(word);
        // Taken after a sleep, the word keeps bit 0: others may sleep still.
        if (FreeHere(seen, mine)) {
            if (Swap(word, seen, mine | 1)) break;
            continue;
        }
        if ((seen & 1) == 0) {
            if (!Swap(word, seen, seen | 1)) continue;
            seen |= 1;
        }
        SleepOnWord(word, seen, kSleepMs);
    }
    const long long waited = MonotonicMillis() - start;
    return waited > 0 ? static_cast<long>(waited) : 0;
}

void GiveLocalLock(LocalLock *lock) {
    if (__atomic_exchange_n(&lock->word, 0, __ATOMIC_RELEASE) & 1) WakeOneOnWord(&lock->word);
}

}  // namespace plat
