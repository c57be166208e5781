// tsrn-lives: many channel-instance lives of limited channels through the
// built module at once, from several threads of this process, as one agent
// process would run them; for tests and benchmarks of the channel table,
// several of these run side by side. It runs inside the sandbox of the
// program that starts it (a test or a benchmark), which has written the
// configuration.
//
// Every process shares a small file of counters (MAP_SHARED): for each
// channel the instances really between the start of their MQXR_INIT and
// the end of their MQXR_TERM, and those accepted and not yet ended. An
// accepted instance that finds more accepted instances than the channel's
// limit counts a violation. With a start flag, the processes wait until
// every one is ready, so a benchmark times only the lives.
//
// usage: tsrn-lives MODULE COUNTERS CHANNELS THREADS LIVES SEED [steady]
//   CHANNELS: name=limit,name=limit,... (the MAXCHL= the configuration sets)
//   steady: every life is a whole one (INIT, INIT_SEC, SEC_PARMS, TERM)
//   without pauses, as a benchmark wants; otherwise lives are random.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent.h"
#include "lives.h"

using namespace tsrn_sim;

namespace {

struct Channel {
    std::string name;
    int limit;
};

void Lives(const Module &module, LiveCounters *c, const std::vector<Channel> &channels, int lives, unsigned seed,
           bool steady) {
    std::mt19937 rng(seed);
    for (int i = 0; i < lives; ++i) {
        const size_t k = rng() % channels.size();
        ChannelOptions o;
        o.channel = channels[k].name;
        o.conname = "10.1.2.3";
        o.remoteUser = "app1";
        o.scydata = "*";
        Instance in(module, o);
        c->real[k].fetch_add(1);
        const bool accepted = in.Call(MQXR_INIT).response == MQXCC_OK;
        if (accepted) {
            if (c->accepted[k].fetch_add(1) + 1 > channels[k].limit) c->violations.fetch_add(1);
            c->accepts.fetch_add(1);
            if (steady) {
                in.Call(MQXR_INIT_SEC);
                in.Call(MQXR_SEC_PARMS);
            } else {
                if (rng() % 2) in.Call(MQXR_INIT_SEC);
                if (rng() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200));
            }
            c->accepted[k].fetch_sub(1);
        } else {
            c->refusals.fetch_add(1);
        }
        in.Call(MQXR_TERM);
        c->real[k].fetch_sub(1);
        c->lives.fetch_add(1);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 7 && !(argc == 8 && std::string(argv[7]) == "steady")) {
        std::fprintf(stderr, "usage: tsrn-lives MODULE COUNTERS name=limit,... THREADS LIVES SEED [steady]\n");
        return 2;
    }
    std::vector<Channel> channels;
    std::stringstream list(argv[3]);
    std::string item;
    while (std::getline(list, item, ',')) {
        size_t eq = item.find('=');
        if (eq == std::string::npos) return 2;
        channels.push_back({item.substr(0, eq), std::atoi(item.c_str() + eq + 1)});
    }
    if (channels.empty() || channels.size() > kLiveChannels) return 2;
    const int threads = std::atoi(argv[4]), lives = std::atoi(argv[5]);
    const unsigned seed = static_cast<unsigned>(std::strtoul(argv[6], nullptr, 10));
    int fd = open(argv[2], O_RDWR);
    if (fd < 0) return 2;
    void *p = mmap(nullptr, sizeof(LiveCounters), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return 2;
    LiveCounters *c = static_cast<LiveCounters *>(p);
    std::string error;
    std::unique_ptr<Module> module = Module::Load(argv[1], &error);
    if (!module) {
        std::fprintf(stderr, "tsrn-lives: %s\n", error.c_str());
        return 2;
    }
    c->ready.fetch_add(1);
    while (c->go.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::vector<std::thread> pool;
    const bool steady = argc == 8;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(Lives, std::cref(*module), c, std::cref(channels), lives, seed * 131 + t, steady);
    for (auto &t : pool) t.join();
    return 0;
}
