// Stack use of the exit's calls. The channel agent runs the exit on its own
// threads, whose stacks may be small, so every call must stay well within
// one. Measured by painting: an instance's whole life runs through the
// built module on a thread whose stack we provide, filled with a pattern
// beforehand; the deepest byte changed below the thread's starting point
// gives the most stack any of the calls took (the simulator's own call
// frames, a few hundred bytes, included). Reported as the counter
// "stack_bytes"; the figure is stated at BlockExit.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "agent.h"
#include "bench_module.h"
#include "sandbox.h"

namespace {

constexpr size_t kStackSize = 1 << 20;  // far more than any call takes
constexpr unsigned char kPaint = 0xA5;

struct Job {
    std::function<void()> run;
    std::uintptr_t start = 0;
};

void *RunJob(void *arg) {
    Job *job = static_cast<Job *>(arg);
    volatile char here = 0;
    job->start = reinterpret_cast<std::uintptr_t>(&here);
    job->run();
    return nullptr;
}

// The deepest stack run() takes on a painted thread of its own, in bytes,
// or 0 when the thread cannot be made.
size_t PaintedStackUse(const std::function<void()> &run) {
    void *mem = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mem == MAP_FAILED) return 0;
    unsigned char *base = static_cast<unsigned char *>(mem);
    std::memset(base, kPaint, kStackSize);
    Job job{run};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, base, kStackSize);
    pthread_t t;
    size_t used = 0;
    if (pthread_create(&t, &attr, RunJob, &job) == 0) {
        pthread_join(t, nullptr);
        size_t i = 0;
        while (i < kStackSize && base[i] == kPaint) ++i;
        const std::uintptr_t deepest = reinterpret_cast<std::uintptr_t>(base + i);
        used = job.start > deepest ? job.start - deepest : 0;
    }
    pthread_attr_destroy(&attr);
    munmap(mem, kStackSize);
    return used;
}

// One instance's life (INIT, INIT_SEC, SEC_PARMS, TERM) on a painted stack;
// before each life, grownLog (when given) is made larger than LogSize=, so
// the life's first call cycles the log.
void StackOfOneLife(benchmark::State &state, const std::string &parameterFile, const std::string &scydata,
                    const char *grownLog = nullptr, const char *conname = "10.1.2.3(1414)") {
    std::unique_ptr<tsrn_sim::Module> module = LoadBuiltModule(state);
    if (!module) return;
    WriteQueueManagerFiles(parameterFile);
    tsrn_sim::ChannelOptions ch;
    ch.channel = "APP1.SVRCONN";
    ch.conname = conname;
    ch.remoteUser = "app1";
    ch.scydata = scydata;
    size_t most = 0;
    for (auto _ : state) {
        if (grownLog) sandbox::WriteFile(grownLog, std::string(102401, 'x'));
        size_t used = PaintedStackUse([&] {
            tsrn_sim::Instance in(*module, ch);
            for (MQLONG reason : tsrn_sim::DefaultSequence()) in.Call(reason);
        });
        if (used > most) most = used;
    }
    if (most == 0) {
        state.SkipWithError("no painted thread could be made");
        return;
    }
    state.counters["stack_bytes"] = static_cast<double>(most);
}

// The common case: an accepted connection, no trace.
void BM_StackOfAcceptedLife(benchmark::State &state) { StackOfOneLife(state, "# plain\n", "10.*;"); }
BENCHMARK(BM_StackOfAcceptedLife)->Iterations(3);

// The deepest paths: every trace line, to the system log as well, a log
// file that cannot be opened (the fallback file and its notice), CON= and
// SSL= rules with their dumps.
void BM_StackOfTracedLifeWithFallback(benchmark::State &state) {
    StackOfOneLife(state,
                   "SysLog=BOTH;\nLogPath=/var/mqm/no/such/dir;\n"
                   "CON=10.1.*;app*;MCA=APP1;\nSSL=CN=x*,OU=y*;MCA=app1;\nUserids=app1,app2;\n",
                   "10.*;-d8");
}
BENCHMARK(BM_StackOfTracedLifeWithFallback)->Iterations(3);

// A traced life of a limited channel whose log cycles: the channel table,
// the lock set and the renames.
void BM_StackOfTracedLimitedLifeThatCycles(benchmark::State &state) {
    StackOfOneLife(state, "MAXCHL=APP1.SVRCONN;5;\nLogSize=102400;\nLogCount=5;\n", "10.*;-d8",
                   "/var/mqm/exits/Tessaryn001.log");
}
BENCHMARK(BM_StackOfTracedLimitedLifeThatCycles)->Iterations(3);

// Host names against an IPv6 connection, traced: every IPv6 address of
// the name is looked up and written out, for Patterns= and for CON=.
void BM_StackOfTracedLifeWithIPv6HostNames(benchmark::State &state) {
    StackOfOneLife(state, "Patterns=two6.tsrn.test;\nCON=two6.tsrn.test;app*;MCA=APP1;\n", "-d8", nullptr,
                   "2001:DB8:0:1:0:0:0:B(1414)");
}
BENCHMARK(BM_StackOfTracedLifeWithIPv6HostNames)->Iterations(3);

}  // namespace
