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
//
// BM_GoodputVsIndependent1200 and BM_EchoGoodputVsIndependent1200 put
// kvxsim's independent AX.25 station at the far end (the one that
// receives, and echoes in the two-way case), so the engine's link class is
// measured against code it shares nothing with. They also count, summed
// over the runs, what the independent end saw: peer_resets (times it had
// to set the link up again), peer_unanswered (its polls that got no answer
// within T1), peer_repeats (I frames it received that it already had) and
// peer_faults (every fault it reported).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "tools/kvxsim/simulation.h"

namespace kvx::sim {
namespace {

constexpr int64_t kBitRate = 1200;
constexpr size_t kTotalBytes = 32 * 1024;

struct Result {
  double goodput = 0, busy = 0, framesPerPayload = 0, seconds = 0;
  double peerResets = 0, peerUnanswered = 0, peerRepeats = 0, peerFaults = 0;
  bool complete = false;
};

Result transfer(size_t paclen, bool handToTnc, uint64_t seed, bool echo = false,
                bool independent = false) {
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
  size_t got = 0, back = 0;
  auto received = [&](const std::string&, const uint8_t*, size_t n) { got += n; };
  const IndependentStation* far = nullptr;
  double faults = 0;
  Result r;
  // What the far end counted, over every link it had (a link that ends
  // before the transfer is done is followed by others).
  auto addPeerCounts = [&r](const IndependentLink::Counters& k) {
    r.peerResets += double(k.reestablished);
    r.peerUnanswered += double(k.pollsTimedOut);
    r.peerRepeats += double(k.repeatsReceived);
  };
  if (independent) {
    // As near to the engine end's automatic-mode timing as the independent
    // station's units come: window 7, T1 20 s, counted from the air.
    IndependentStationConfig ib;
    ib.call = b.call;
    ib.echo = echo;
    ib.params.MAXFRAME = 7;
    ib.params.TIMER1 = 2;
    IndependentStation& sb = sim.addIndependentStation(ib);
    sb.events.data = received;
    sb.events.fault = [&](const std::string&, IndependentLink::Fault) { ++faults; };
    sb.events.ended = [&](const std::string&, IndependentLink::End,
                          const IndependentLink::Counters& k) { addPeerCounts(k); };
    far = &sb;
  } else {
    sim.addStation(b).events.data = received;
  }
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
  r.complete = got >= want && (!echo || back >= want);
  if (echo) got += back;
  r.seconds = double(sim.now() - start) / kSeconds;
  const ChannelStats after = sim.channel().stats();
  r.goodput = double(got) / r.seconds / (double(kBitRate) / 8);
  r.busy = double(after.busyTime - before.busyTime) / double(sim.now() - start);
  r.framesPerPayload = double(after.framesSent - before.framesSent) / double(want / paclen);
  if (const IndependentLink* l = far ? far->link("QQ1AA") : nullptr) addPeerCounts(l->counters());
  r.peerFaults = faults;
  return r;
}

void run(benchmark::State& state, bool echo, bool independent = false) {
  const size_t paclen = size_t(state.range(0));
  const bool hand = state.range(1) != 0;
  Result sum;
  uint64_t seed = 1;
  int runs = 0, incomplete = 0;
  for (auto _ : state) {
    Result r = transfer(paclen, hand, seed++, echo, independent);
    sum.peerResets += r.peerResets;
    sum.peerUnanswered += r.peerUnanswered;
    sum.peerRepeats += r.peerRepeats;
    sum.peerFaults += r.peerFaults;
    if (!r.complete) {
      ++incomplete;
      continue;
    }
    sum.goodput += r.goodput;
    sum.busy += r.busy;
    sum.framesPerPayload += r.framesPerPayload;
    sum.seconds += r.seconds;
    ++runs;
  }
  // Transfers that do not finish in 24 simulated hours count as such; the
  // figures are those of the ones that did (all 0 when none did).
  state.counters["incomplete"] = incomplete;
  runs = std::max(runs, 1);
  // Averages over the runs, each with its own seed.
  state.counters["goodput"] = sum.goodput / runs;
  state.counters["busy"] = sum.busy / runs;
  state.counters["frames_per_payload"] = sum.framesPerPayload / runs;
  state.counters["sim_s"] = sum.seconds / runs;
  if (independent) {
    state.counters["peer_resets"] = sum.peerResets;
    state.counters["peer_unanswered"] = sum.peerUnanswered;
    state.counters["peer_repeats"] = sum.peerRepeats;
    state.counters["peer_faults"] = sum.peerFaults;
  }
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

// The same against the independent station. The engine end hands its
// frames to the transmitter at once, as a real engine does with its TNC.
void BM_GoodputVsIndependent1200(benchmark::State& state) {
  run(state, false, true);
}
BENCHMARK(BM_GoodputVsIndependent1200)
    ->ArgsProduct({{128, 256}, {1}})
    ->ArgNames({"paclen", "hand_to_tnc"})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

void BM_EchoGoodputVsIndependent1200(benchmark::State& state) {
  run(state, true, true);
}
BENCHMARK(BM_EchoGoodputVsIndependent1200)
    ->ArgsProduct({{128, 256}, {1}})
    ->ArgNames({"paclen", "hand_to_tnc"})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvx::sim

BENCHMARK_MAIN();
