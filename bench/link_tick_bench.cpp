// The cost of one protocol tick over a full link table of idle
// connections: what the timer thread spends every TIMER milliseconds.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/core/ax25_codec.h"
#include "engine/core/ax25_link.h"
#include "engine/station/engine.h"
#include "tests/support/fake_host.h"

namespace kvx {
namespace {

// Connected links, each answered with its UA, with T3 far off so that
// nothing fires while the benchmark runs.
struct IdleTable {
  explicit IdleTable(int n) {
    params.TIMER3 = 1 << 30;
    uint8_t us[7], peer[7];
    ax25::encodeCall("QQ1AA", us);
    for (int i = 0; i < n; ++i) {
      auto l = std::make_unique<AX25CLASS>();
      l->Create("QQ1AA", params, tx, 0, LinkTiming::of(params, true, LinkSettings{}), 0xF0);
      ax25::encodeCall(("QQ" + std::to_string(i)).c_str(), peer);
      FrameBuffer* b = allocFrame();
      ax25::buildLinkFrame(b, 0, us, peer, nullptr, 0, 7, ax25::kSABM | ax25::kPF, true);
      l->Receive(b);
      l->Tick();
      engine.linkTable().add(std::move(l), 0);
    }
    tx.clear();
  }
  ~IdleTable() { engine.destroyAllLinks(); }
  LiveParams params;
  GuardedQueue tx;
  test::FakeHost host;
  KISS engine{host, "/nonexistent"};
};

void BM_ProtocolTickIdleLinks(benchmark::State& state) {
  IdleTable t(int(state.range(0)));
  for (auto _ : state) t.engine.protocolTick();
  if (!t.tx.empty() || !t.host.linkMessages.empty()) state.SkipWithError("idle links sent");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ProtocolTickIdleLinks)->Arg(1)->Arg(200);

}  // namespace
}  // namespace kvx

BENCHMARK_MAIN();
