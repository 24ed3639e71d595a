// X.25 packet layer decoder on arbitrary bytes. The first byte picks the
// monitor format and whether the line is nearly full already.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/monitor_line.h"
#include "engine/net/protocol_decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto line = std::make_unique<kvx::MonitorLine>();
  if (data[0] & 0x80) line->append(std::string(kvx::kMonitorLineMax - 40, 'x'));
  kvx::net::decodeX25(data + 1, size - 1, *line, data[0] & 3);
  if (line->size() > kvx::kMonitorLineMax || line->view().find('\0') != std::string_view::npos)
    __builtin_trap();
  return 0;
}
