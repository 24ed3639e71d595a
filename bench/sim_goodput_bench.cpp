// Goodput of one AX.25 connection over a simulated 1200 bit/s channel: two
// stations running the engine's link class with a port file's defaults
// (TXDELAY 25, PERSIST 128, SLOTIME 15, TXTAIL 4, automatic mode) and the
// channel's default 10 ms carrier detect delay. One side sends a block of
// data, the other only acknowledges. The run is on the simulated clock, so
// minutes of airtime take milliseconds.
//
// Counters (all from simulated time):
//   goodput      payload bytes delivered per second / the 150 bytes a
//                second a 1200 bit/s channel carries when never idle
//   busy         the share of the time some carrier was on
//   frames_per_payload  frames on the air for each payload delivered
//   sim_s        simulated seconds from the connect to the last byte
//
// Arguments: payload bytes per I frame (each queued block is one I frame),
// and 1 when the stations hand their frames to the transmitter at once, as
// an engine does with a KISS TNC (0: they wait in the port queue until they
// go on the air, where the link counts them). BM_EchoGoodput1200 sends
// every line back as well, so both sides have data at once; goodput there
// counts the bytes of both directions.
#include <benchmark/benchmark.h>

#include <string>

#include "tools/kvxsim/simulation.h"

namespace kvx::sim {
namespace {

constexpr int64_t kBitRate = 1200;
constexpr size_t kTotalBytes = 32 * 1024;

struct Result {
  double goodput = 0, busy = 0, framesPerPayload = 0, seconds = 0;
  bool complete = false;
};

Result transfer(size_t paclen, bool handToTnc, uint64_t seed, bool echo = false) {
  ChannelConfig cfg;
  cfg.bitRate = kBitRate;
  cfg.seed = seed;
  Simulation sim(cfg);
  StationConfig a, b;
  a.call = "QQ1AA";
  a.echo = false;
  a.handToTnc = handToTnc;
  b.call = "QQ2BB";
  b.echo = echo;
  b.handToTnc = handToTnc;
  Station& sa = sim.addStation(a);
  Station& sb = sim.addStation(b);
  size_t got = 0, back = 0;
  sb.events.data = [&](const std::string&, const uint8_t*, size_t n) { got += n; };
  sa.events.data = [&](const std::string&, const uint8_t*, size_t n) { back += n; };
  bool up = false;
  sa.events.connected = [&](const std::string&, bool) { up = true; };
  sa.connect("QQ2BB");
  const SimTime limit = 24 * 3600 * kSeconds;
  while (!up && sim.now() < limit) sim.runUntil(sim.now() + 100 * kMillis);
  const SimTime start = sim.now();
  const ChannelStats before = sim.channel().stats();
  std::string block(paclen, 'x');
  block.back() = '\r';  // a line, for a station that echoes
  for (size_t sent = 0; sent < kTotalBytes; sent += paclen) sa.send("QQ2BB", block);
  const size_t want = (kTotalBytes + paclen - 1) / paclen * paclen;
  while ((got < want || (echo && back < want)) && sim.now() < limit)
    sim.runUntil(sim.now() + 100 * kMillis);
  Result r;
  r.complete = got >= want && (!echo || back >= want);
  if (echo) got += back;
  r.seconds = double(sim.now() - start) / kSeconds;
  const ChannelStats after = sim.channel().stats();
  r.goodput = double(got) / r.seconds / (double(kBitRate) / 8);
  r.busy = double(after.busyTime - before.busyTime) / double(sim.now() - start);
  r.framesPerPayload = double(after.framesSent - before.framesSent) / double(want / paclen);
  return r;
}

void run(benchmark::State& state, bool echo) {
  const size_t paclen = size_t(state.range(0));
  const bool hand = state.range(1) != 0;
  Result sum;
  uint64_t seed = 1;
  int runs = 0;
  for (auto _ : state) {
    Result r = transfer(paclen, hand, seed++, echo);
    if (!r.complete) {
      state.SkipWithError("the transfer did not complete in 24 simulated hours");
      return;
    }
    sum.goodput += r.goodput;
    sum.busy += r.busy;
    sum.framesPerPayload += r.framesPerPayload;
    sum.seconds += r.seconds;
    ++runs;
  }
  // Averages over the runs, each with its own seed.
  state.counters["goodput"] = sum.goodput / runs;
  state.counters["busy"] = sum.busy / runs;
  state.counters["frames_per_payload"] = sum.framesPerPayload / runs;
  state.counters["sim_s"] = sum.seconds / runs;
}
void BM_Goodput1200(benchmark::State& state) {
  run(state, false);
}
BENCHMARK(BM_Goodput1200)
    ->ArgsProduct({{64, 128, 256}, {0, 1}})
    ->ArgNames({"paclen", "hand_to_tnc"})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// Both ways at once: the other side sends every line back.
void BM_EchoGoodput1200(benchmark::State& state) {
  run(state, true);
}
BENCHMARK(BM_EchoGoodput1200)
    ->ArgsProduct({{128, 256}, {0, 1}})
    ->ArgNames({"paclen", "hand_to_tnc"})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvx::sim

BENCHMARK_MAIN();
