// The engine against kvxsim's independent AX.25 station, as programs: the
// long runs of tests/sim_independent_test.cpp, 500 lines of 200 bytes each
// way (the station sends every line back) at 0, 10 and 30 % loss, called
// from either end. One run per case, on the wall clock (kvxsim at 200000
// bit/s, 5 ms protocol ticks).
//
// Counters: complete (every byte came back once and in order, and the link
// was released cleanly, 1 or 0), seconds (connect to release), and what the
// independent end counted: unanswered (its polls the engine left
// unanswered), repeats (I frames it got again though it had them),
// i_resent (its own frames it had to send again), resets (links it set up
// again) and faults.
#include <benchmark/benchmark.h>

#include "tests/sim_engines.h"

namespace kvx {
namespace {

using namespace simtest;

void BM_EngineVsIndependent(benchmark::State& state) {
  const int loss = int(state.range(0));
  const bool engineCalls = state.range(1) != 0;
  for (auto _ : state) {
    const PeerRun r = runAgainstIndependent(loss, engineCalls, 500);
    const PeerReport& p = r.report;
    // Released by the side that called (a DM answering the other's poll
    // after a lost DISC is a release too).
    const bool released =
        engineCalls ? p.reason == "released by the peer" || p.reason == "refused by the peer (DM)"
                    : p.reason == "released";
    const bool clean = r.exact && r.reported && r.notices.size() == 2 && released;
    state.counters["complete"] = clean ? 1 : 0;
    state.counters["seconds"] = r.seconds;
    state.counters["unanswered"] = double(p["polls_timed_out"]);
    state.counters["repeats"] = double(p["repeats"]);
    state.counters["i_resent"] = double(p["i_resent"]);
    state.counters["resets"] = double(p["reestablished"]);
    state.counters["faults"] = double(p["faults"]);
  }
}
BENCHMARK(BM_EngineVsIndependent)
    ->ArgsProduct({{0, 10, 30}, {1, 0}})
    ->ArgNames({"loss", "engine_calls"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kvx

BENCHMARK_MAIN();
