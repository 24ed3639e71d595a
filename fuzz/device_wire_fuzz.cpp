// The driver socket's message parser on arbitrary bytes, as a driver
// process that sends garbage would give them: every message it accepts
// lies inside the bytes, keeps to its type's sizes and encodes back to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/platform/device_wire.h"

using namespace kvx::device::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at < size) {
    Message m;
    size_t used = 0;
    Parse r = parse(data + at, size - at, m, used);
    if (r != Parse::Message) break;
    if (used == 0 || used > size - at) __builtin_trap();
    std::vector<uint8_t> again;
    switch (m.type) {
      case Type::Open:
        encodeOpen(again, m.name);
        again[kPrefix + 1] = uint8_t(m.version);
        again[kPrefix + 2] = uint8_t(m.version >> 8);
        break;
      case Type::Opened:
        encodeOpened(again, m.result);
        again[kPrefix + 1] = uint8_t(m.version);
        again[kPrefix + 2] = uint8_t(m.version >> 8);
        break;
      case Type::Request:
        if (m.code == kConfigure)
          encodeConfigure(again, m.size, m.data.data(), m.data.size());
        else if (m.code == kWriteFrame)
          encodeWrite(again, m.data.data(), m.data.size());
        else
          encodeRead(again, m.size);
        break;
      case Type::Complete:
        if (m.data.empty() || m.data.size() > kMaxRead) __builtin_trap();
        encodeComplete(again, m.code, m.data.data(), m.data.size());
        break;
      case Type::Failed:
        encodeFailed(again, m.code, m.error);
        break;
    }
    if (again.size() != used || !std::equal(again.begin(), again.end(), data + at))
      __builtin_trap();
    at += used;
  }
  return 0;
}
