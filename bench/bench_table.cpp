// The channel table's cost. Full lives (INIT, INIT_SEC, SEC_PARMS, TERM) of
// limited channels through the built module from 1, 4 and 16 processes at
// once (tsrn-lives, one thread each; the time runs from the moment every
// process is ready until the last has ended), and the cost the table adds
// to one MQXR_INIT call beside a call of a channel without a limit, both
// measured in the same run, interleaved, so their ratio holds on a busy
// machine.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent.h"
#include "bench_module.h"
#include "lives.h"
#include "sandbox.h"

namespace {

constexpr int kChannels = 8;

// The queue manager's files, with a limit for the channels LIM0..LIM7 and
// none for FREE.
void WriteConfiguration() {
    std::string ini = "Patterns=10.*;\nLogSize=104857600;\n";
    for (int i = 0; i < kChannels; ++i) ini += "MAXCHL=LIM" + std::to_string(i) + ";1000000;\n";
    WriteQueueManagerFiles(ini);
}

void BM_LimitedLivesFromProcesses(benchmark::State &state) {
    const int processes = static_cast<int>(state.range(0));
    constexpr int kLives = 400;
    WriteConfiguration();
    std::string list;
    for (int i = 0; i < kChannels; ++i) list += (i ? "," : "") + std::string("LIM") + std::to_string(i) + "=1000000";
    const std::string file = "/tmp/tsrn-bench-lives";
    long lives = 0;
    for (auto _ : state) {
        int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ftruncate(fd, sizeof(tsrn_sim::LiveCounters)) != 0) {
            state.SkipWithError("no counter file");
            return;
        }
        auto *c = static_cast<tsrn_sim::LiveCounters *>(
            mmap(nullptr, sizeof(tsrn_sim::LiveCounters), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        close(fd);
        std::vector<pid_t> children;
        for (int p = 0; p < processes; ++p) {
            pid_t pid = fork();
            if (pid == 0) {
                const std::string lifeCount = std::to_string(kLives), seed = std::to_string(p + 1);
                execl(TSRN_LIVES_PATH, "tsrn-lives", TSRN_MODULE_PATH, file.c_str(), list.c_str(), "1",
                      lifeCount.c_str(), seed.c_str(), "steady", static_cast<char *>(nullptr));
                _exit(127);
            }
            children.push_back(pid);
        }
        while (c->ready.load() < processes) std::this_thread::sleep_for(std::chrono::microseconds(200));
        auto start = std::chrono::steady_clock::now();
        c->go.store(1);
        for (pid_t pid : children) waitpid(pid, nullptr, 0);
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        lives += c->lives.load();
        if (c->lives.load() != processes * kLives) state.SkipWithError("a process did not play all its lives");
        munmap(c, sizeof(tsrn_sim::LiveCounters));
    }
    state.SetItemsProcessed(lives);
    state.counters["lives/s"] = benchmark::Counter(static_cast<double>(lives), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LimitedLivesFromProcesses)
    ->ArgName("processes")
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// One MQXR_INIT with a limit (counted into the table) beside one without,
// each followed by its MQXR_TERM outside the timing.
void BM_InitWithTableAgainstWithout(benchmark::State &state) {
    WriteConfiguration();
    std::unique_ptr<tsrn_sim::Module> module = LoadBuiltModule(state);
    if (!module) return;
    tsrn_sim::ChannelOptions limited, free;
    limited.channel = "LIM0";
    free.channel = "FREE";
    for (tsrn_sim::ChannelOptions *o : {&limited, &free}) {
        o->conname = "10.1.2.3";
        o->remoteUser = "app1";
        o->scydata = "10.*";
    }
    double withTable = 0, without = 0;
    long calls = 0;
    auto timeInit = [&](const tsrn_sim::ChannelOptions &o) {
        tsrn_sim::Instance in(*module, o);
        auto t0 = std::chrono::steady_clock::now();
        in.Call(MQXR_INIT);
        auto t1 = std::chrono::steady_clock::now();
        in.Call(MQXR_TERM);
        return std::chrono::duration<double>(t1 - t0).count();
    };
    for (auto _ : state) {
        withTable += timeInit(limited);
        without += timeInit(free);
        ++calls;
    }
    state.counters["with_table_us"] = withTable / static_cast<double>(calls) * 1e6;
    state.counters["without_us"] = without / static_cast<double>(calls) * 1e6;
    state.counters["ratio"] = without > 0 ? withTable / without : 0;
}
BENCHMARK(BM_InitWithTableAgainstWithout)->Unit(benchmark::kMicrosecond);

}  // namespace
