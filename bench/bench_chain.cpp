// One decision (MQXR_INIT_SEC) through the built module with a large
// configuration: two user lists of about 4000 characters, 64 CON= rules of
// which the last fits, 256 SSL= rules of which the last fits a realistic
// client certificate and cuts its MCA user out of the CN. Beside it the same
// call with the same file, every line of it standing in a section for
// another queue manager: the file is read just as much, but no filter has
// anything to evaluate. The ratio of the two is what the chain's own
// evaluation adds to a call; the target is under 10 %.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include <cstring>
#include <sstream>
#include <vector>

#include "agent.h"
#include "bench_module.h"
#include "param_storage.h"
#include "sandbox.h"

namespace {

const char kPeer[] = "CN=pay-app-0042,OU=Payments,O=ACME Corp,L=Copenhagen,ST=Sjaelland,C=DK";
const char kUser[] = "usr00439";  // the last of the allowed users

// The rules and lists; with filtersOff they stand in a section for another
// queue manager. lastAction is the action of the SSL= rule that fits.
std::string Configuration(bool filtersOff, const char *lastAction = "MCA=CN(1,8)") {
    std::string f = filtersOff ? "QMGR=OTHERQM;\n" : "";
    char buf[96];
    for (const char *tag : {"BlockUsers=", "Userids="}) {
        int id = 0;
        for (int line = 0; line < 11; ++line) {
            std::string l = tag;
            for (int i = 0; i < 40; ++i) {
                std::snprintf(buf, sizeof buf, "%s%05d%s", tag[0] == 'U' ? "usr" : "blk", id++, i == 39 ? ";" : ",");
                l += buf;
            }
            f += l + "\n";
        }
    }
    for (int i = 0; i < 63; ++i) {
        std::snprintf(buf, sizeof buf, "CON=10.9.%d.*;usr*;MCA=other%02d;\n", i, i);
        f += buf;
    }
    f += "CON=10.1.*;usr*;MCA=APPUSER;\n";
    // Each rule that does not fit is tested as far as its CN.
    for (int i = 0; i < 255; ++i) {
        std::snprintf(buf, sizeof buf, "SSL=C=DK,O=ACME*,OU=Payments,L=Copen*,CN=client%03d*;MCA=CN(1,8);\n", i);
        f += buf;
    }
    f += std::string("SSL=C=DK,O=ACME*,OU=Payments,L=Copen*,CN=pay-app-*,ST=Sj*;") + lastAction + ";\n";
    return f;
}

void DecisionWith(benchmark::State &state, bool filtersOff) {
    std::unique_ptr<tsrn_sim::Module> module = LoadBuiltModule(state);
    if (!module) return;
    WriteQueueManagerFiles(Configuration(filtersOff));
    tsrn_sim::ChannelOptions ch;
    ch.channel = "APP1.SVRCONN";
    ch.conname = "10.1.2.3(1414)";
    ch.remoteUser = kUser;
    ch.scydata = "10.*;-q";  // no accept line: the file's cost, not the log's
    ch.hasSslPeer = true;
    ch.sslPeer = kPeer;
    ch.hasSslIssuer = true;
    ch.sslIssuer = "CN=ACME Test CA,O=ACME,C=DK";
    tsrn_sim::Instance in(*module, ch);
    if (in.Call(MQXR_INIT).response != MQXCC_OK) {
        state.SkipWithError("MQXR_INIT refused");
        return;
    }
    for (auto _ : state) {
        tsrn_sim::CallOutcome c = in.Call(MQXR_INIT_SEC);
        if (c.response != MQXCC_OK) {
            state.SkipWithError("the decision refused");
            return;
        }
    }
    if (!filtersOff && in.ShortMCAUser() != "pay-app-") state.SkipWithError("the last SSL= rule did not decide");
}

// The rule filters alone on the same configuration: CheckCONList and
// CheckSSLList as the chain calls them, the part of the decision the rules
// add to a call. With lines, the level-0 lines that name the MCA user
// chosen are written as in the exit, each appended to the log file under
// its lock; without, the rules are quiet and the last one keeps the MCA
// user (MCA=*), so only the evaluation is measured.
void RuleFilters(benchmark::State &state, bool lines) {
    std::unique_ptr<WorkStorage> ws(new WorkStorage());
    PrepareForParameters(ws.get(), "/tmp/tsrn-bench-chain");
    ws->call.lExitParmsVersion = 9;
    ws->call.lExitReason = MQXR_INIT_SEC;
    ws->set.bQuiet = lines ? 0 : 1;
    std::istringstream in(Configuration(false, lines ? "MCA=CN(1,8)" : "MCA=*"));
    for (std::string line; std::getline(in, line);) {
        std::vector<char> buf(line.begin(), line.end());
        buf.push_back('\0');
        if (ProcessData(buf.data(), ws.get()) != ReadResult::kGoOn) {
            state.SkipWithError("a line was refused");
            return;
        }
    }
    ExitInstanceState st;
    std::memset(&st, 0, sizeof st);
    ws->call.pState = &st;
    CopyText(ws->conn.ConName, sizeof ws->conn.ConName, "10.1.2.3");
    CopyText(ws->conn.RemUID, sizeof ws->conn.RemUID, kUser);
    std::unique_ptr<MQCD> cd(new MQCD());
    std::unique_ptr<MQCXP> cxp(new MQCXP());
    cd->Version = kMQCDCurrentVersion;
    cxp->Version = kMQCXPCurrentVersion;
    std::string peer = kPeer, issuer = "CN=ACME Test CA,O=ACME,C=DK";
    cd->SSLPeerNamePtr = &peer[0];
    cd->SSLPeerNameLength = static_cast<MQLONG>(peer.size());
    cxp->SSLRemCertIssNamePtr = &issuer[0];
    cxp->SSLRemCertIssNameLength = static_cast<MQLONG>(issuer.size());
    for (auto _ : state) {
        if (CheckCONList(cd.get(), ws.get()) != CheckResult::kPass ||
            CheckSSLList(cd.get(), cxp.get(), ws.get()) != CheckResult::kPass) {
            state.SkipWithError("the rules refused");
            return;
        }
    }
    if (lines && std::strcmp(st.LongMCAUser, "pay-app-") != 0) state.SkipWithError("the last SSL= rule did not decide");
}

void BM_RuleFiltersAlone(benchmark::State &state) { RuleFilters(state, true); }
void BM_RuleEvaluationWithoutLines(benchmark::State &state) { RuleFilters(state, false); }
BENCHMARK(BM_RuleEvaluationWithoutLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RuleFiltersAlone)->Unit(benchmark::kMicrosecond);

void BM_DecisionThroughTheWholeChain(benchmark::State &state) { DecisionWith(state, false); }
void BM_DecisionWithTheFiltersOff(benchmark::State &state) { DecisionWith(state, true); }
BENCHMARK(BM_DecisionThroughTheWholeChain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecisionWithTheFiltersOff)->Unit(benchmark::kMicrosecond);

}  // namespace
