// Reading audit records: tsrn-report's reader and counts on one core, in
// MB of record lines a second. The file holds 40,000 records of the exit's
// format (some 24 MB): ten channels of two queue managers, a thousand
// users and addresses, a tenth refused by one of twenty rules, some
// warned, over two days; read from the page cache, as a second run reads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "report.h"
#include "sandbox.h"

namespace {

std::string Records() {
    std::string all;
    char line[2048];
    for (int i = 0; i < 40000; ++i) {
        const char *outcome = i % 10 == 0 ? "refused" : i % 13 == 0 ? "warned" : "accepted";
        const int rule = i % 20;
        std::snprintf(line, sizeof line,
                      "{\"time\":\"2024-05-%02dT%02d:%02d:%02d.%03d+02:00\",\"host\":\"mqhost%d.example.net\","
                      "\"pid\":%d,\"tid\":%d,\"qmgr\":\"QM%d\",\"channel\":\"APP%d.SVRCONN\",\"channel_type\":"
                      "\"SVRCONN\",\"reason\":\"MQXR_INIT_SEC\",\"scydata\":\"NONE;\",\"conname\":\"10.%d.%d.%d\","
                      "\"remote_user\":\"user%04d\",\"partner\":\"client-%d\",\"fap\":13,\"ssl_peer\":\"CN=client%d,"
                      "O=Example Bank,C=DE\",\"ssl_issuer\":\"CN=Example CA,O=Example Bank,C=DE\","
                      "\"definition_mca_user\":\"\",\"client_user\":\"\",\"outcome\":\"%s\",\"filter\":"
                      "\"CheckCONList\",\"rule\":{\"file\":\"/var/mqm/exits64/Tessaryn.ini\",\"line\":%d,"
                      "\"text\":\"CON=10.%d.*;user*;MCA=app%d;\"},\"mca_user\":{\"short\":\"app%d\",\"long\":"
                      "\"app%d\"},\"active\":%d,\"limit\":50}\n",
                      1 + i / 20000, i / 834 % 24, i / 14 % 60, i % 60, i % 1000, i % 3, 1000 + i % 7, i % 40,
                      1 + i % 2, i % 10, i % 4, i % 250, i % 200, i % 1000, i % 1000, i % 1000, outcome,
                      10 + rule, rule, rule, rule, rule, i % 50);
        all += line;
    }
    return all;
}

void BM_ReportRead(benchmark::State &state) {
    static const std::string path = [] {
        const std::string p = "/tmp/tsrn-bench-report.jsonl";
        sandbox::WriteFile(p, Records());
        return p;
    }();
    static const size_t size = sandbox::ReadFile(path).size();
    uint64_t decisions = 0;
    for (auto _ : state) {
        report::Summary summary{report::Selection()};
        std::FILE *f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) {
            state.SkipWithError("cannot open the record file");
            return;
        }
        int err = 0;
        summary.ReadFile(f, path, &err);
        std::fclose(f);
        decisions += summary.decisions.Total();
        benchmark::DoNotOptimize(decisions);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 40000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReportRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
