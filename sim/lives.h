// The counters tsrn-lives processes share with the program that starts
// them, in a file mapped by all of them.
#pragma once

#include <atomic>

namespace tsrn_sim {

constexpr unsigned kLiveChannels = 8;

struct LiveCounters {
    std::atomic<int> ready, go;
    std::atomic<int> real[kLiveChannels];      // between the start of MQXR_INIT and the end of MQXR_TERM
    std::atomic<int> accepted[kLiveChannels];  // accepted and not yet ended
    std::atomic<int> violations;               // an accept above the channel's limit
    std::atomic<long> lives, accepts, refusals;
};

}  // namespace tsrn_sim
