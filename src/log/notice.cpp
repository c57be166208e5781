#include "log/notice.h"

#include <atomic>

#include "platform/platform.h"

namespace {

constexpr long long kNoticeSpacingSeconds = 60;

// The monotonic second after which each kind is due again; 0: due now.
// Plain values, so nothing is left to free when the module is unloaded.
std::atomic<long long> g_nextDue[static_cast<int>(Notice::kCount)];

}  // namespace

bool NoticeDue(Notice kind) {
    const int i = static_cast<int>(kind);
    if (i < 0 || i >= static_cast<int>(Notice::kCount)) return false;
    const long long now = plat::MonotonicSeconds();
    long long due = g_nextDue[i].load(std::memory_order_relaxed);
    while (due == 0 || now >= due) {
        // Whoever moves the mark on gives the notice.
        if (g_nextDue[i].compare_exchange_weak(due, now + kNoticeSpacingSeconds, std::memory_order_relaxed))
            return true;
    }
    return false;
}

bool NoticeIsDue(Notice kind) {
    const int i = static_cast<int>(kind);
    if (i < 0 || i >= static_cast<int>(Notice::kCount)) return false;
    const long long due = g_nextDue[i].load(std::memory_order_relaxed);
    return due == 0 || plat::MonotonicSeconds() >= due;
}
