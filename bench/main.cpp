// Benchmark main: the benchmarks run inside the same private sandbox as the
// tests, so the log files and paths they use are their own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "sandbox.h"

int main(int argc, char **argv) {
    sandbox::Options options;
    // System-log lines of the exit go to a socket of the sandbox's own.
    options.privateDevLog = true;
    // Host names of a configuration resolve through this alone: a lookup
    // never waits on a name server.
    options.privateHosts = true;
    options.hostsFile =
        "127.0.0.1 localhost\n10.1.2.3 peer.tsrn.test peer\n2001:db8::a two6.tsrn.test\n2001:db8:0:1::b two6.tsrn.test\n";
    std::string error;
    if (!sandbox::Enter(options, &error)) {
        std::fprintf(stderr, "cannot enter the benchmark sandbox: %s\n", error.c_str());
        return 2;
    }
    sandbox::StartDevLogDrain(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
