// From KISS bytes to the finished monitor line: the decoder, the
// received-frame queue and the whole receive path of the engine object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/core/engine.h"
#include "engine/ports/kiss_codec.h"
#include "tests/support/fake_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kvx::test::FakeHost host;
  static kvx::KISS* engine = [] {
    auto* k = new kvx::KISS(host, "/nonexistent");
    k->rawAdvise = 1;
    return k;
  }();
  if (size < 1) return 0;
  engine->monitorFormat = data[0] % 4;
  engine->GMT = data[0] & 4;
  kvx::kiss::Decoder d(kvx::kiss::KISS);
  d.onLargePacket = [] {};
  d.decode(data + 1, size - 1, [&](const uint8_t* f, size_t n) {
    engine->deliverFrame(f, n, data[0] >> 4, data[0] & 8);
  });
  host.runFrameMessages(*engine);
  // Raw frames straight in as well, whatever their length.
  engine->processFrame(data, size > 3000 ? 3000 : size, 0, false);
  // Every monitor line stays within its bound, holds no NUL and ends in a
  // line end.
  const size_t len = engine->line.size();
  if (len > kvx::kMonitorLineMax || std::strlen(engine->line.data()) != len) std::abort();
  if (len > 0 && !engine->line.endsWith('\r') && !engine->line.endsWith('\n')) std::abort();
  return 0;
}
