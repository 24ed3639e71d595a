// Decoded monitor lines per second on one core, for the traffic a busy
// packet-radio channel carries: NET/ROM routing broadcasts, IP with TCP,
// and ARP. Measured for the decoders alone and for whole monitor lines
// through the engine's received-frame path.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/net/packet_builder.h"
#include "engine/net/protocol_decoders.h"
#include "engine/station/engine.h"
#include "engine/station/server_wiring.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace kvx;
using net::build::addr;
using net::build::Bytes;

struct Frame {
  uint8_t pid;
  Bytes payload;
};

// Eleven routes fill a broadcast: at 7 bytes plus 21 for each route they take 238 bytes, while
// twelve would take 259 and exceed a 256-byte packet. The last call, QQ10AB-11, still keeps to six
// characters and an SSID below 16.
std::vector<Frame> netromFrames() {
  std::vector<net::build::NetRomRoute> routes;
  for (int i = 0; i < 11; ++i)
    routes.push_back({"QQ" + std::to_string(i) + "AB-" + std::to_string(i + 1),
                      "NODE" + std::to_string(i), "QQ9ZZ-7", uint8_t(100 + i)});
  return {{0xCF, net::build::netromBroadcast("HUB", routes)}};
}

std::vector<Frame> tcpFrames() {
  net::build::TcpHeader syn;
  // Two no-operations, a maximum segment size of 0x059C (1436) and two end marks: 8 bytes, as TCP
  // options must fill whole 32-bit words.
  syn.options = {1, 1, 2, 4, 0x05, 0x9C, 0, 0};
  net::build::TcpHeader data;
  // PSH and ACK, as on a segment that carries data.
  data.flags = 0x18;
  data.ack = 0x2000;
  return {{0xCC, net::build::ipv4({}, net::build::tcp(syn))},
          {0xCC, net::build::ipv4({}, net::build::tcp(data, Bytes(120, 'a')))}};
}

// A request with the target's hardware address left empty, then the reply to it with sender and
// target exchanged.
std::vector<Frame> arpFrames() {
  return {{0xCD, net::build::arp(1, "QQ1AB-1", addr(44, 1, 2, 3), "", addr(44, 9, 9, 9))},
          {0xCD, net::build::arp(2, "QQ9ZZ", addr(44, 9, 9, 9), "QQ1AB-1", addr(44, 1, 2, 3))}};
}

// Broadcasts, TCP and ARP in equal shares.
std::vector<Frame> mix() {
  std::vector<Frame> all;
  // Two frames from each kind, six in all. The modulo repeats the single NET/ROM frame, which
  // would otherwise have half the weight of the others.
  for (auto part : {netromFrames(), tcpFrames(), arpFrames()})
    for (size_t i = 0; i < 2; ++i) all.push_back(part[i % part.size()]);
  return all;
}

// The frames are built by the caller before timing starts and are taken in turn, so the loop times
// the decoding and little else.
void decodeFrames(benchmark::State& state, const std::vector<Frame>& frames) {
  net::ProtocolDecoders decoders;
  auto line = std::make_unique<MonitorLine>();
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const Frame& f = frames[i];
    i = (i + 1) % frames.size();
    // Without this, size() could include text of earlier frames and chars/line would be too high.
    line->clear();
    ArpContext arp;
    // The address that the ARP request in arpFrames() asks for.
    arp.ownIp = addr(44, 9, 9, 9);
    decoders.decode(f.pid, f.payload.data(), f.payload.size(), *line, 0, arp);
    // Makes the result count as used, so that the compiler cannot drop the decoding.
    benchmark::DoNotOptimize(line->data());
    bytes += line->size();
  }
  // One item is one decoded frame, so the items per second reported are lines per second.
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.counters["chars/line"] = benchmark::Counter(double(bytes) / double(state.iterations()));
}

void BM_DecodeNetRomBroadcast(benchmark::State& s) {
  decodeFrames(s, netromFrames());
}
void BM_DecodeIpTcp(benchmark::State& s) {
  decodeFrames(s, tcpFrames());
}
void BM_DecodeArp(benchmark::State& s) {
  decodeFrames(s, arpFrames());
}
void BM_DecodeMix(benchmark::State& s) {
  decodeFrames(s, mix());
}
BENCHMARK(BM_DecodeNetRomBroadcast);
BENCHMARK(BM_DecodeIpTcp);
BENCHMARK(BM_DecodeArp);
BENCHMARK(BM_DecodeMix);

// Adds up the lengths and keeps no text, so that observing costs next to nothing.
class CountLines : public MonitorObserver {
 public:
  void monitorPublished(const MonitorEvent& ev) override { chars += ev.length; }
  size_t chars = 0;
};

// Whole monitor lines: address part, frame description, time and the
// decoded payload, published to an observer.
void BM_MonitorLinesMix(benchmark::State& state) {
  test::TempDir dir;
  test::FakeHost host;
  net::ProtocolDecoders decoders;
  ServerWiring wiring;
  wiring.monitorDecoders = &decoders;
  KISS engine(host, dir.path(), wiring);
  CountLines count;
  engine.monitor().add(&count);
  std::vector<std::vector<uint8_t>> frames;
  // The same six payloads as in BM_DecodeMix, now inside whole UI frames, so the extra time per
  // item is roughly the cost of the path around the decoders.
  for (const Frame& f : mix())
    frames.push_back(
        test::uiFrame("QQ2CD", "QQ1AB-3", std::string(f.payload.begin(), f.payload.end()), f.pid));
  size_t i = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& f = frames[i];
    i = (i + 1) % frames.size();
    engine.processFrame(f.data(), f.size(), 0, false);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  // Counts the whole published line, address part included, so it is not comparable with the
  // chars/line of decodeFrames().
  state.counters["chars/line"] =
      benchmark::Counter(double(count.chars) / double(state.iterations()));
}
BENCHMARK(BM_MonitorLinesMix);

}  // namespace

BENCHMARK_MAIN();
