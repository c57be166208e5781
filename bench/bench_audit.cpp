// The cost of an audit record: one decision (MQXR_INIT_SEC) through the
// built module with a small configuration, with AuditRecords=Y beside the
// same call with AuditRecords=N. The difference is what writing the record
// (its formatting, the open, the append under the log lock) adds to a call.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "agent.h"
#include "bench_module.h"
#include "sandbox.h"

namespace {

void DecisionWithRecords(benchmark::State &state, bool records) {
    std::unique_ptr<tsrn_sim::Module> module = LoadBuiltModule(state);
    if (!module) return;
    // A large LogSize: the measured calls never cycle.
    WriteQueueManagerFiles(std::string(records ? "AuditRecords=Y;\n" : "AuditRecords=N;\n") +
                           "LogSize=1000000000;\nCON=10.1.*;APP*;MCA=APPUSER;\n");
    tsrn_sim::ChannelOptions ch;
    ch.channel = "APP1.SVRCONN";
    ch.conname = "10.1.2.3(1414)";
    ch.remoteUser = "APP1";
    ch.scydata = "10.*";
    ch.hasSslPeer = true;
    ch.sslPeer = "CN=pay-app-0042,OU=Payments,O=ACME Corp,L=Copenhagen,ST=Sjaelland,C=DK";
    tsrn_sim::Instance in(*module, ch);
    if (in.Call(MQXR_INIT).response != MQXCC_OK) {
        state.SkipWithError("MQXR_INIT refused");
        return;
    }
    for (auto _ : state) {
        if (in.Call(MQXR_INIT_SEC).response != MQXCC_OK) {
            state.SkipWithError("the decision refused");
            return;
        }
    }
    const bool written = !sandbox::ReadFile("/var/mqm/exits/Tessaryn001.jsonl").empty();
    if (written != records) state.SkipWithError(records ? "no record was written" : "a record was written");
}

void BM_DecisionAuditRecordsN(benchmark::State &state) { DecisionWithRecords(state, false); }
void BM_DecisionAuditRecordsY(benchmark::State &state) { DecisionWithRecords(state, true); }
BENCHMARK(BM_DecisionAuditRecordsN)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecisionAuditRecordsY)->Unit(benchmark::kMicrosecond);

}  // namespace
