// Frames per second from KISS bytes, through the received-frame queue, to
// the finished monitor line: the work of a port thread's decoding and of
// the user-interface thread's processing, on one core.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/core/ax25_codec.h"
#include "engine/ports/kiss_codec.h"
#include "engine/station/engine.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_tnc.h"

// Counts heap allocations, to show that steady traffic makes none.
static std::atomic<size_t> g_allocs{0};
void* operator new(size_t n) {
  ++g_allocs;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace {

struct Count : kvx::MonitorObserver {
  size_t lines = 0, bytes = 0;
  void monitorPublished(const kvx::MonitorEvent& ev) override {
    ++lines;
    bytes += ev.length;
  }
};

// A batch of 32 KISS-encoded frames as a TNC would send them.
std::vector<uint8_t> stream(const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> enc(kvx::kiss::kEncodeSize), all;
  size_t n = kvx::kiss::encode(frame.data(), frame.size(), kvx::kiss::PLAIN, enc.data());
  for (int i = 0; i < 32; ++i) all.insert(all.end(), enc.begin(), enc.begin() + long(n));
  return all;
}

void run(benchmark::State& state, const std::vector<uint8_t>& frame) {
  setenv("TZ", "UTC", 1);
  kvx::test::FakeHost host;
  kvx::KISS k(host, "/nonexistent");
  Count count;
  k.monitor().add(&count);
  kvx::kiss::Decoder decoder(kvx::kiss::PLAIN);
  const std::vector<uint8_t> bytes = stream(frame);
  auto sink = [&](const uint8_t* f, size_t n) { k.deliverFrame(f, n, 0, false); };
  // Warm the buffer pool.
  decoder.decode(bytes.data(), bytes.size(), sink);
  host.runFrameMessages(k);
  const size_t allocsBefore = g_allocs;
  size_t frames = 0;
  for (auto _ : state) {
    decoder.decode(bytes.data(), bytes.size(), sink);
    host.runFrameMessages(k);
    frames += 32;
  }
  state.SetItemsProcessed(int64_t(frames));
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["allocs/frame"] = double(g_allocs - allocsBefore) / double(frames);
}

std::vector<uint8_t> uiFrame60() {
  // 60 bytes: KISS id, two addresses, control, PID and 43 bytes of text.
  return kvx::test::uiFrame("QST", "QQ1AB-7", "Beacon text of forty-three characters here.");
}

std::vector<uint8_t> iFrame256() {
  std::vector<uint8_t> f = kvx::test::uiFrame("QQ2CD", "QQ1AB", std::string(239, 'x'));
  f[15] = 0x54;  // I frame, N(S)=2, N(R)=2, P
  for (size_t i = 17; i < f.size(); ++i) f[i] = uint8_t(' ' + i % 90);
  return f;
}

void BM_Ui60(benchmark::State& s) {
  run(s, uiFrame60());
}
void BM_I256(benchmark::State& s) {
  run(s, iFrame256());
}

}  // namespace

BENCHMARK(BM_Ui60);
BENCHMARK(BM_I256);
BENCHMARK_MAIN();
