// Interpreting a large parameter file: the cost every exit call pays, since
// the file is read afresh at each call. The file holds 64 CON= and 256 SSL=
// rules, user lists of some 4000 characters, and several queue-manager and
// channel sections; lines are copied into a writable buffer first, as the
// file reader does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "checks/checks.h"
#include "config/config.h"
#include "core/text.h"
#include "exit/exit.h"
#include "limit/limit.h"
#include "log/log.h"
#include "log/names.h"
#include "platform/platform.h"
#include "param_storage.h"

namespace {

std::vector<std::string> BigFile() {
    std::vector<std::string> f;
    auto add = [&f](const std::string &s) { f.push_back(s); };
    char buf[64];
    add("LogFormat=MC;");
    add("LogCount=5;");
    add("LogSize=1048576;");
    add("Patterns=10.1.*,10.2.*,192.168.*,host-*.example.net;");
    add("UseridUpperLowerCase=*;");
    // Allowed and blocked users: 11 lines of 40 ids each, about 4000 characters per list.
    for (const char *tag : {"Userids=", "BlockUsers="}) {
        int id = 0;
        for (int line = 0; line < 11; ++line) {
            std::string l = tag;
            for (int i = 0; i < 40; ++i) {
                std::snprintf(buf, sizeof buf, "%s%05d", tag[0] == 'U' ? "usr" : "blk", id++);
                l += buf;
                l += i == 39 ? ";" : ",";
            }
            add(l);
        }
    }
    // A section for another queue manager: read, but out of effect.
    add("QMGR=OTHERQM,TESTQM*;");
    for (int i = 0; i < 40; ++i) {
        std::snprintf(buf, sizeof buf, "CON=10.9.%d.*;USER=x%d;MCA=y;", i, i);
        add(buf);
    }
    add("CHANNEL=*;");
    add("MAXCHL=APP*;3;");
    add("QMGR=QM1,PRODQM*;");
    add("MAXCHL=SYSTEM.*;5;");
    add("MAXCHL=APP1.*;20;");
    add("FAP=9;");
    // 64 CON= rules in effect, split over the queue-manager section and a channel section.
    for (int i = 0; i < 32; ++i) {
        std::snprintf(buf, sizeof buf, "CON=10.1.%d.*;USER=app%02d*;MCA=app%02d;", i, i, i);
        add(buf);
    }
    add("CHANNEL=OTHER.*,BATCH.SVRCONN;");
    for (int i = 0; i < 20; ++i) add("SSL=CN=ignored*;MCA=CN;");
    add("CHANNEL=APP1.*;");
    for (int i = 32; i < 64; ++i) {
        std::snprintf(buf, sizeof buf, "CON=10.1.%d.*;USER=app%02d*;MCA=app%02d;", i, i, i);
        add(buf);
    }
    // 256 SSL= rules in effect.
    for (int i = 0; i < 256; ++i) {
        std::snprintf(buf, sizeof buf, "SSL=CN=client%03d*,OU=Payments,O=Example;MCA=CN;", i);
        add(buf);
    }
    add("PartnerName=QMA*,QMB*,QMC;");
    add("CHANNEL=*;");
    add("TERM=N;");
    add("QMGR=*;");
    add("Expiry=30;");
    add("ConfigQueue=SYSTEM.ADMIN.TSRN.QUEUE;");
    return f;
}

void Reset(WorkStorage *ws) {
    PrepareForParameters(ws, "/tmp/tsrn-bench");
    ws->set.PartnerName[0] = '\0';
    ws->call.lExitParmsVersion = 6;
    ws->call.lExitReason = MQXR_INIT_SEC;
}

void BM_ProcessLargeFile(benchmark::State &state) {
    const std::vector<std::string> file = BigFile();
    auto ws = std::make_unique<WorkStorage>();
    char line[400];
    long refused = 0;
    for (auto _ : state) {
        Reset(ws.get());
        for (const auto &l : file) {
            size_t n = l.size() < sizeof line - 1 ? l.size() : sizeof line - 1;
            std::memcpy(line, l.data(), n);
            line[n] = '\0';
            if (ProcessData(line, ws.get()) != ReadResult::kGoOn) ++refused;
        }
        benchmark::DoNotOptimize(ws->set.lSSLCount);
    }
    if (refused != 0 || ws->set.lCONCount != 64 || ws->set.lSSLCount != 256 || ws->set.lMaxChannelActive != 20 ||
        std::strlen(ws->set.Users) < 3900) {
        state.SkipWithError("the file was not interpreted as intended");
        return;
    }
    state.counters["lines"] = static_cast<double>(file.size());
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(file.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProcessLargeFile);

}  // namespace
