// IP through the engine's adapters over the simulated channel: two engines
// on one kvxsim channel, each with its adapter on an interface in a network
// namespace of its own (IpComputer), an MTU of 256 as is usual on AX.25.
// Each run is on real time (the engines and kvxsim run as they do for an
// operator), so it takes as long as the airtime does.
//
// BM_PingRtt: ten ICMP echoes of 56 bytes after ARP has resolved; counters
//   rtt_ms       the median round trip
//   airtime_ms   what the channel needs for it at least: two 101-byte UI
//                frames (84 bytes of IP) with their flags, FCS and bit
//                stuffing's worst case ignored, plus two TX delays and tails
//   rtt_per_airtime  rtt_ms / airtime_ms
// BM_TcpThroughput: one TCP connection from one namespace to the other
//   carries a block (4 KiB at 1200 bit/s, 16 KiB at 9600); counters
//   bytes_per_s  payload delivered per second, connect to last byte
//   capacity     bytes_per_s * 8 / the bit rate: the share of the raw
//                channel that reached the application
//
// Arguments: the bit rate, and 1 for the Ethernet adapter on TAP (0 the
// dial-up adapter on TUN). The ports use TXDELAY 25 (250 ms) and SLOTIME
// 15 at 1200 bit/s, TXDELAY 10 and SLOTIME 5 at 9600; PERSIST 128, TXTAIL
// 4, no automatic adjustment. They need root and /dev/net/tun.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ip_computer.h"

namespace kvx {
namespace {

using Clock = std::chrono::steady_clock;

struct Rig {
  Rig(int bitRate, bool ether)
      : channel(bitRate, 10),
        a(config("a", 0, "QQ1AA-8", "44.1.0.1", bitRate, ether)),
        b(config("b", 1, "QQ2BB-8", "44.2.0.1", bitRate, ether)) {}
  test::IpComputerConfig config(const char* tag, size_t tnc, const char* call, const char* ip,
                                int bitRate, bool ether) {
    test::IpComputerConfig c;
    c.tag = tag;
    c.tnc = tnc < channel.tncs().size() ? channel.tncs()[tnc] : "";
    c.call = call;
    c.ip = ip;
    c.ether = ether;
    c.mtu = 256;
    c.portKeys = bitRate <= 1200 ? "AUTO=0\nTXDELAY=25\nTXTAIL=4\nPERSIST=128\nSLOTIME=15\n"
                                 : "AUTO=0\nTXDELAY=10\nTXTAIL=4\nPERSIST=128\nSLOTIME=5\n";
    return c;
  }
  // Both engines up and the address resolved; the reason when not. The
  // first echo may be the one that waits for ARP.
  std::string start(int bitRate) {
    if (channel.tncs().size() != 2) return "kvxsim did not start";
    if (!a.ready() || !b.ready()) return "an engine did not start: " + a.problem() + b.problem();
    const int wait = bitRate <= 1200 ? 15000 : 5000;
    for (int seq = 1; seq <= 10; ++seq)
      if (test::pingOnce(a.ns(), "44.2.0.1", seq, 56, wait) >= 0) return "";
    return "no ping came back";
  }
  test::TwoTncChannel channel;
  test::IpComputer a, b;
};

// Each adapter at 1200 and 9600 bit/s, one run each (they take minutes).
void bothAdaptersAtBothRates(benchmark::internal::Benchmark* b) {
  for (int rate : {1200, 9600})
    for (int ether : {0, 1}) b->Args({rate, ether});
  b->Iterations(1)->Unit(benchmark::kSecond);
}

std::string unavailable() {
  return test::NetNamespace::unavailable();
}

void BM_PingRtt(benchmark::State& state) {
  const int bitRate = int(state.range(0));
  const bool ether = state.range(1) != 0;
  if (const std::string why = unavailable(); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  std::vector<double> rtts;
  for (auto _ : state) {
    Rig rig(bitRate, ether);
    if (const std::string why = rig.start(bitRate); !why.empty()) {
      state.SkipWithError(why.c_str());
      return;
    }
    for (int seq = 100; seq < 110; ++seq) {
      const double rtt = test::pingOnce(rig.a.ns(), "44.2.0.1", seq, 56, 20000);
      if (rtt >= 0) rtts.push_back(rtt);
    }
  }
  if (rtts.empty()) {
    state.SkipWithError("no echo came back");
    return;
  }
  std::sort(rtts.begin(), rtts.end());
  const double median = rtts[rtts.size() / 2];
  const double txDelayMs = bitRate <= 1200 ? 250 : 100, tailMs = 40;
  // 101 bytes and 2 FCS bytes, one opening flag.
  const double frameMs = (101 + 2 + 1) * 8 * 1000.0 / bitRate;
  const double airtime = 2 * (txDelayMs + frameMs + tailMs);
  state.counters["rtt_ms"] = median;
  state.counters["airtime_ms"] = airtime;
  state.counters["rtt_per_airtime"] = median / airtime;
  state.counters["answered"] = double(rtts.size());
}
BENCHMARK(BM_PingRtt)->Apply(bothAdaptersAtBothRates);

// One TCP connection from A to B carries n bytes; the seconds from the
// connect to the last byte at B, or a negative value.
double tcpTransfer(Rig& rig, size_t n) {
  std::atomic<int> port{0};
  std::atomic<double> seconds{-1};
  std::atomic<bool> done{false};
  std::thread server([&] {
    rig.b.ns().inside([&] {
      const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      inet_pton(AF_INET, "44.2.0.1", &at.sin_addr);
      socklen_t len = sizeof at;
      if (::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(s, 1) != 0 ||
          ::getsockname(s, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
        port = -1;
        ::close(s);
        return;
      }
      port = ntohs(at.sin_port);
      pollfd p{s, POLLIN, 0};
      if (::poll(&p, 1, 120000) != 1) {
        ::close(s);
        return;
      }
      const int c = ::accept(s, nullptr, nullptr);
      const auto start = Clock::now();
      size_t got = 0;
      char buf[4096];
      while (got < n) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 120000) != 1) break;
        const ssize_t k = ::recv(c, buf, sizeof buf, 0);
        if (k <= 0) break;
        got += size_t(k);
      }
      if (got >= n) seconds = std::chrono::duration<double>(Clock::now() - start).count();
      done = true;
      ::close(c);
      ::close(s);
    });
  });
  while (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (port > 0) {
    rig.a.ns().inside([&] {
      const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(uint16_t(port.load()));
      inet_pton(AF_INET, "44.2.0.1", &to.sin_addr);
      if (::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        const std::vector<char> data(n, 'x');
        size_t sent = 0;
        while (sent < n) {
          const ssize_t k = ::send(c, data.data() + sent, n - sent, MSG_NOSIGNAL);
          if (k <= 0) break;
          sent += size_t(k);
        }
      }
      // Closed once the server has it all (or gave up).
      while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::close(c);
    });
  }
  server.join();
  return seconds;
}

void BM_TcpThroughput(benchmark::State& state) {
  const int bitRate = int(state.range(0));
  const bool ether = state.range(1) != 0;
  const size_t bytes = bitRate <= 1200 ? 4096 : 16384;
  if (const std::string why = unavailable(); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  double seconds = -1;
  for (auto _ : state) {
    Rig rig(bitRate, ether);
    if (const std::string why = rig.start(bitRate); !why.empty()) {
      state.SkipWithError(why.c_str());
      return;
    }
    seconds = tcpTransfer(rig, bytes);
  }
  if (seconds <= 0) {
    state.SkipWithError("the transfer did not complete");
    return;
  }
  state.counters["bytes_per_s"] = double(bytes) / seconds;
  state.counters["capacity"] = double(bytes) * 8 / seconds / bitRate;
  state.counters["seconds"] = seconds;
}
BENCHMARK(BM_TcpThroughput)->Apply(bothAdaptersAtBothRates);

}  // namespace
}  // namespace kvx

BENCHMARK_MAIN();
