// A running kvxpe with a thousand TCP clients and a hundred local clients,
// while one TCP client floods it with frames to transmit and one TCP client
// and one local client stop reading (tests/support/client_load.h). Reports
// the delivery time of a heard frame to the well-behaved clients (median,
// 99th percentile, worst), the frames they lost, the engine's peak memory,
// the time it took to answer a request meanwhile, and the machine's load.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/bench_args.h"
#include "tests/support/client_load.h"

namespace {

const char kUsage[] =
    "Usage: client_load_bench [TCP-CLIENTS [LOCAL-CLIENTS [FRAMES [INTERVAL-MS [FLOOD]]]]]\n"
    "  A kvxpe (from this program's directory) under the load of TCP-CLIENTS TCP\n"
    "  clients (1000; one floods, one stops reading) and LOCAL-CLIENTS local clients\n"
    "  (100; one stops reading) while FRAMES frames (300) are heard, one every\n"
    "  INTERVAL-MS milliseconds (20); FLOOD 0 keeps the flooder quiet. Prints\n"
    "  the delivery times, the frames lost, the engine's peak memory and the\n"
    "  machine's load. Exit status 1 when a well-behaved client lost a frame or\n"
    "  the engine stopped answering.\n";

double at(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> n;
  if (int rc = kvx::bench::readCounts(argc, argv, kUsage, 0, 100000, n); rc >= 0) return rc;
  if (n.size() > 5) {
    std::fprintf(stderr, "%s: at most five numbers\n%s", argv[0], kUsage);
    return 2;
  }
  kvx::test::ClientLoadConfig cfg;
  if (n.size() > 0) cfg.tcpClients = n[0];
  if (n.size() > 1) cfg.localClients = n[1];
  if (n.size() > 2) cfg.heardFrames = n[2];
  if (n.size() > 3) cfg.heardIntervalMs = n[3];
  if (n.size() > 4) cfg.flood = n[4] != 0;
  const kvx::test::ClientLoadResult r = kvx::test::runClientLoad(cfg);
  if (!r.error.empty()) {
    std::fprintf(stderr, "client_load_bench: %s\n", r.error.c_str());
    return 1;
  }
  std::printf("clients: %d TCP and %d local well-behaved, 1 TCP flooder, 1 TCP and 1 local stuck\n",
              r.wellBehavedTcp, r.wellBehavedLocal);
  std::printf("heard frames: %d, one every %d ms\n", cfg.heardFrames, cfg.heardIntervalMs);
  std::printf(
      "delivery to well-behaved clients (median, 99%%, worst): TCP %.1f, %.1f, %.1f ms; "
      "local %.1f, %.1f, %.1f ms (%zu deliveries)\n",
      at(r.latencyTcpMs, 0.5), at(r.latencyTcpMs, 0.99), at(r.latencyTcpMs, 1.0),
      at(r.latencyLocalMs, 0.5), at(r.latencyLocalMs, 0.99), at(r.latencyLocalMs, 1.0),
      r.latencyTcpMs.size() + r.latencyLocalMs.size());
  std::printf("lost by well-behaved clients: %ld (TCP), %ld (local); closed although reading: %d\n",
              r.lostTcp, r.lostLocal, r.closedWellBehaved);
  std::printf("a request answered during the load: median %.1f ms, worst %.1f ms; after: %s\n",
              at(r.answerMs, 0.5), at(r.answerMs, 1.0), r.answeredAfter ? "yes" : "NO");
  std::printf("flood: %ld requests sent, %ld refused, %ld frames on the air\n", r.floodSent,
              r.floodRefused, r.floodOnAir);
  std::printf("stuck TCP client closed: %s; stuck local client dropped: %s\n",
              r.stuckTcpClosed ? "yes" : "no", r.stuckLocalDropped ? "yes" : "no");
  std::printf("engine peak RSS: %.1f MB; processor time while heard: %.2f s; exit status %d\n",
              double(r.peakRssKb) / 1024.0, r.engineCpuS, r.engineExit);
  std::printf("machine load (1 min average): %.2f before, %.2f after, %u cores\n", r.loadBefore,
              r.loadAfter, std::thread::hardware_concurrency());
  const bool ok = r.lostTcp == 0 && r.lostLocal == 0 && r.closedWellBehaved == 0 && r.answeredAfter;
  return ok ? 0 : 1;
}
