// Cost of one wildcmp match: typical filter patterns and the worst cases of
// many stars against a connection name of the longest length (264).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "checks/checks.h"
#include "config/config.h"
#include "core/text.h"
#include "exit/exit.h"
#include "limit/limit.h"
#include "log/log.h"
#include "log/names.h"
#include "platform/platform.h"

namespace {

std::unique_ptr<WorkStorage> MakeWS() {
    auto ws = std::make_unique<WorkStorage>();
    InitEmerg(ws.get());
    ws->set.lTraceLevel = 0;
    return ws;
}

void RunMatch(benchmark::State &state, const std::string &pattern, const std::string &text) {
    auto ws = MakeWS();
    int result = 0;
    for (auto _ : state) {
        result = wildcmp(pattern.c_str(), text.c_str(), ws.get());
        benchmark::DoNotOptimize(result);
    }
    state.SetLabel(result ? "match" : "no match");
}

std::string Repeat(const std::string &piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

void BM_TypicalAddress(benchmark::State &state) { RunMatch(state, "10.1.*", "10.1.22.135"); }
void BM_TypicalAddressDigits(benchmark::State &state) { RunMatch(state, "192.168.1.##", "192.168.1.42"); }
void BM_TypicalUser(benchmark::State &state) { RunMatch(state, "APP$##*", "APPX01USER"); }
void BM_TypicalRange(benchmark::State &state) { RunMatch(state, "(A-F)##.*.[0-9]", "C42.SVRCONN.7"); }

// Ten stars, the string all 'a' with no final 'b': the backtracking walk
// would try every way to place ten 'a's.
void BM_StarsAAB_264(benchmark::State &state) {
    RunMatch(state, "*a*a*a*a*a*a*a*a*a*a*b", std::string(264, 'a'));
}

// As many "*a" as an element can hold (254 characters), 264 characters.
void BM_Stars127_264(benchmark::State &state) {
    RunMatch(state, Repeat("*a", 126) + "*b", std::string(264, 'a'));
}

// Long star-free stretches between stars: the active set is as wide as a
// stretch can be.
void BM_WideSegment_264(benchmark::State &state) {
    RunMatch(state, "*" + Repeat("?", 120) + "b*" + Repeat("?", 120) + "b", std::string(264, 'a'));
}

// One star and the widest stretch an element allows, every position of it
// active at once.
void BM_DenseLiterals_264(benchmark::State &state) {
    RunMatch(state, "*" + std::string(252, 'a') + "b", std::string(264, 'a'));
}

// Ranges between stars, each tested at every step.
void BM_StarsRanges_264(benchmark::State &state) {
    RunMatch(state, Repeat("*[a-z]", 42) + "*#", std::string(264, 'q'));
}

// The longest pattern wildcmp takes (4095) against 264 characters.
void BM_Longest4095_264(benchmark::State &state) {
    RunMatch(state, Repeat("*?", 2047) + "#", std::string(264, 'a'));
}

// A list of the length a channel head may have, the name matching the last.
void BM_List(benchmark::State &state) {
    auto ws = MakeWS();
    std::string list;
    for (int i = 0; i < 40; ++i) list += "APP" + std::to_string(i) + ".*;";
    list += "SYSTEM.DEF.SVRCONN";
    int result = 0;
    for (auto _ : state) {
        result = wildcmplist(list.c_str(), "SYSTEM.DEF.SVRCONN", 0, ws.get());
        benchmark::DoNotOptimize(result);
    }
    state.SetLabel(result ? "match" : "no match");
}

}  // namespace

BENCHMARK(BM_TypicalAddress);
BENCHMARK(BM_TypicalAddressDigits);
BENCHMARK(BM_TypicalUser);
BENCHMARK(BM_TypicalRange);
BENCHMARK(BM_StarsAAB_264);
BENCHMARK(BM_Stars127_264);
BENCHMARK(BM_WideSegment_264);
BENCHMARK(BM_DenseLiterals_264);
BENCHMARK(BM_StarsRanges_264);
BENCHMARK(BM_Longest4095_264);
BENCHMARK(BM_List);
