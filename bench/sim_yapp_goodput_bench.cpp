// Goodput of a YAPP file transfer over a simulated channel at 1200 and 9600
// bit/s: two stations running the engine's link class with a port file's
// defaults (TXDELAY 25, PERSIST 128, SLOTIME 15, TXTAIL 4, automatic mode),
// each end of the connection with a YappTransfer stepped every 200 ms as a
// connection window steps it (tests/support/yapp_sim.h). The run is on the
// simulated clock.
//
// Counters (from simulated time):
//   goodput   file bytes delivered per second / the channel's bytes per
//             second (bit rate / 8), from the first SI to the receiver's end
//   cps       file bytes per second
//   frames_per_block  frames on the air per YAPP data block
//   sim_s     simulated seconds of the transfer
//
// Arguments: bit rate, YAPP block mode (0: checksum mode with 230-byte
// blocks, PACLEN's default; 512: large blocks), file size in bytes.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/support/yapp_sim.h"

namespace kvx::test {
namespace {

struct Result {
  double goodput = 0, cps = 0, framesPerBlock = 0, seconds = 0;
  bool complete = false;
};

Result transfer(int64_t bitRate, int extended, size_t size, uint64_t seed) {
  YappSimConfig c;
  c.bitRate = bitRate;
  c.seed = seed;
  c.params.ONAIR = bitRate >= 9600 ? 3 : 0;
  YappSimPair pair(c);
  Result r;
  if (!pair.connect()) return r;
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = char(i * 131 + seed);
  pair.a().files.put("/src/BENCH.BIN", data);
  const int64_t start = pair.nowMs();
  const auto before = pair.sim().channel().stats();
  if (!pair.send(pair.a(), "/src/BENCH.BIN", {230, extended})) return r;
  if (!pair.finish()) return r;
  r.complete = pair.b().files.data("/dl/BENCH.BIN") == data;
  r.seconds = double(pair.nowMs() - start) / 1000;
  r.cps = double(size) / r.seconds;
  r.goodput = r.cps / (double(bitRate) / 8);
  const double blocks = double(size) / (extended ? extended : 230);
  r.framesPerBlock = double(pair.sim().channel().stats().framesSent - before.framesSent) / blocks;
  return r;
}

void BM_YappGoodput(benchmark::State& state) {
  const int64_t bitRate = state.range(0);
  const int extended = int(state.range(1));
  const size_t size = size_t(state.range(2));
  Result sum;
  uint64_t seed = 1;
  int runs = 0;
  for (auto _ : state) {
    const Result r = transfer(bitRate, extended, size, seed++);
    if (!r.complete) {
      state.SkipWithError("the transfer did not complete");
      return;
    }
    sum.goodput += r.goodput;
    sum.cps += r.cps;
    sum.framesPerBlock += r.framesPerBlock;
    sum.seconds += r.seconds;
    ++runs;
  }
  state.counters["goodput"] = sum.goodput / runs;
  state.counters["cps"] = sum.cps / runs;
  state.counters["frames_per_block"] = sum.framesPerBlock / runs;
  state.counters["sim_s"] = sum.seconds / runs;
}
BENCHMARK(BM_YappGoodput)
    ->Args({1200, 0, 32 * 1024})
    ->Args({1200, 512, 32 * 1024})
    ->Args({9600, 0, 256 * 1024})
    ->Args({9600, 512, 256 * 1024})
    ->ArgNames({"bitrate", "block", "bytes"})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvx::test

BENCHMARK_MAIN();
