// kvxsim's parsers on hostile input: a host writing anything to a virtual
// TNC (text, KISS in any framing, broken escapes, exit frames), and frames
// from the air, well formed or not, for the simulated stations of both
// kinds (the engine's link class and kvxsim's independent data link, both
// answering to the same callsign). Besides the sanitizers, the TNC's
// backlog and the stations' link tables must stay within their bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/core/frame_buffer.h"
#include "tools/kvxsim/simulation.h"

using namespace kvx::sim;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    kvx::setFrameFatalHandler([](const char*) { __builtin_trap(); });
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;
  ChannelConfig cfg;
  cfg.bitRate = 9600;
  Simulation sim(cfg);
  VirtualTnc& tnc = sim.addTnc("TNC1", kvx::kiss::Framing(data[0] % 3));
  StationConfig sc;
  sc.call = "QQ9SIM";
  sc.maxLinks = 4;
  sc.params.AUTO = 0;
  sc.params.TIMER1 = 1;
  Station& st = sim.addStation(sc);
  IndependentStationConfig ic;
  ic.call = sc.call;
  ic.maxLinks = sc.maxLinks;
  ic.params.TIMER1 = 1;
  IndependentStation& ind = sim.addIndependentStation(ic);
  const int air = sim.channel().addNode("AIR", nullptr);
  sim.channel().access(air) = {0, 255, 0, 0, true};
  // Chunks end at a 0x00 0x00 pair; even chunks go to the TNC's host side,
  // odd ones on the air as they are.
  size_t start = 1, chunk = 0;
  for (size_t i = 1; i <= size; ++i) {
    const bool end = i == size || (i + 1 < size && data[i] == 0 && data[i + 1] == 0);
    if (!end) continue;
    const uint8_t* p = data + start;
    const size_t n = i - start;
    if (chunk++ % 2 == 0)
      tnc.fromHost(p, n);
    else if (n > 0)
      sim.channel().send(air, p, n);
    sim.runUntil(sim.now() + kSeconds);
    check(tnc.output().size() <= kMaxHostBacklog);
    check(st.linkCount() <= sc.maxLinks);
    check(ind.linkCount() <= ic.maxLinks);
    start = i + 2;
    ++i;
  }
  sim.runUntil(sim.now() + 20 * kSeconds);
  return 0;
}
