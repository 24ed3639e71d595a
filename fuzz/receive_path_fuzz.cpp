// From KISS bytes to the finished monitor line: the decoder, the
// received-frame queue and the whole receive path of the engine object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/ports/kiss_codec.h"
#include "engine/station/engine.h"
#include "tests/support/fake_host.h"

namespace {

// Every monitor line stays within its bound, holds no NUL and ends in a
// line end; raw frames are asked for too.
struct Check : kvx::MonitorObserver {
  void monitorPublished(const kvx::MonitorEvent& ev) override {
    if (ev.length > kvx::kMonitorLineMax || std::strlen(ev.line) != ev.length) std::abort();
    if (ev.length > 0 && ev.line[ev.length - 1] != '\r' && ev.line[ev.length - 1] != '\n')
      std::abort();
  }
  bool wantsRawFrames() const override { return true; }
  void rawPublished(const kvx::RawFrameEvent& ev) override {
    if (ev.length < 16 || ev.length > 3000) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kvx::test::FakeHost host;
  static Check check;
  static kvx::KISS* engine = [] {
    auto* k = new kvx::KISS(host, "/nonexistent");
    k->monitor().add(&check);
    return k;
  }();
  if (size < 1) return 0;
  engine->setMonitorFormat(data[0] % 4);
  engine->setGmt(data[0] & 4);
  kvx::kiss::Decoder d(kvx::kiss::PLAIN);
  d.onLargePacket = [] {};
  d.decode(data + 1, size - 1, [&](const uint8_t* f, size_t n) {
    engine->deliverFrame(f, n, data[0] >> 4, data[0] & 8);
  });
  host.runFrameMessages(*engine);
  // Raw frames straight in as well, whatever their length.
  engine->processFrame(data, size > 3000 ? 3000 : size, 0, false);
  return 0;
}
