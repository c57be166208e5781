// Replayed decisions per second on one core: recorded decisions of a few
// channels played again through the built module against a configuration
// of a dozen rules, as tsrn-sim --replay plays them (one module, one
// sandbox, the log watched over the same trees and dropped after each
// life). Most decisions come out as recorded; one in eight changes and is
// played a second time to find the rule that decides now. The target is
// at least 2,000 a second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "agent.h"
#include "bench_module.h"
#include "replay.h"
#include "sandbox.h"

namespace {

const char kRecords[] = "/tmp/tsrn-bench-replay.jsonl";

// One recorded decision of user on channel from conname.
std::string RecordLine(int i) {
    const std::string user = i % 8 == 7 ? "mallory" : "app" + std::to_string(i % 5);
    char buf[1024];
    std::snprintf(buf, sizeof buf,
                  "{\"time\":\"2026-12-14T10:%02d:%02d.000+01:00\",\"host\":\"mq1\",\"pid\":10,\"tid\":11,"
                  "\"qmgr\":\"QM1\",\"channel\":\"APP%d.SVRCONN\",\"channel_type\":\"MQCHT_SVRCONN\","
                  "\"reason\":\"MQXR_INIT_SEC\",\"scydata\":\"10.*\",\"conname\":\"10.1.2.%d\","
                  "\"remote_user\":\"%s\",\"partner\":\"\",\"fap\":12,\"ssl_peer\":\"\",\"ssl_issuer\":\"\","
                  "\"definition_mca_user\":\"\",\"outcome\":\"accepted\",\"filter\":\"CheckCONList\","
                  "\"rule\":{\"file\":\"/var/mqm/exits/Tessaryn.ini\",\"line\":12,\"text\":\"CON=10.1.*;*;MCA=APPUSR;\"},"
                  "\"mca_user\":{\"short\":\"APPUSR\",\"long\":\"APPUSR\"}}\n",
                  i / 60 % 60, i % 60, i % 4, i % 200, user.c_str());
    return buf;
}

void BM_ReplayedDecisions(benchmark::State &state) {
    std::unique_ptr<tsrn_sim::Module> module = LoadBuiltModule(state);
    if (!module) return;
    std::string rules;
    for (int i = 0; i < 10; ++i) rules += "CON=10.9." + std::to_string(i) + ".*;*;MCA=OTHER" + std::to_string(i) + ";\n";
    rules += "CON=10.1.*;mallory;BLOCK;\nCON=10.1.*;*;MCA=APPUSR;\n";
    WriteQueueManagerFiles(rules);
    const int kDecisions = 256;
    std::string records;
    for (int i = 0; i < kDecisions; ++i) records += RecordLine(i);
    sandbox::WriteFile(kRecords, records);

    tsrn_sim::ReplaySetup setup;
    setup.qmgr = "QM1";
    setup.logDirs = {tsrn_sim::LogWatch::DefaultLogDir()};
    setup.logTrees = {"/var/mqm", "/tmp", "/dev/shm"};
    setup.dropLogs = true;
    std::FILE *sink = std::fopen("/dev/null", "w");
    uint64_t changed = 0;
    for (auto _ : state) {
        tsrn_sim::Replay replay;
        std::string error;
        if (!replay.Open({kRecords}, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        if (replay.Run(*module, setup, false, sink) != 1) {
            state.SkipWithError("the replay did not find the refused user");
            break;
        }
        changed += replay.counts().changed;
    }
    std::fclose(sink);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDecisions);
    state.counters["changed"] = benchmark::Counter(static_cast<double>(changed), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReplayedDecisions)->Unit(benchmark::kMillisecond);

}  // namespace
