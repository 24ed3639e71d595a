// ARP decoder on arbitrary bytes. The first byte says whether this station
// has an IP address (44.9.9.9) and whether the line is nearly full; a
// match must name a sender.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/monitor_line.h"
#include "engine/net/protocol_decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto line = std::make_unique<kvx::MonitorLine>();
  if (data[0] & 0x80) line->append(std::string(kvx::kMonitorLineMax - 40, 'x'));
  kvx::ArpContext arp;
  arp.ownIp = (data[0] & 1) ? 0x2C090909u : 0;
  kvx::net::decodeArp(data + 1, size - 1, *line, arp);
  if (line->size() > kvx::kMonitorLineMax || line->view().find('\0') != std::string_view::npos)
    __builtin_trap();
  if (arp.answer != kvx::ArpAnswer::None &&
      (arp.ownIp == 0 || std::memchr(arp.senderCall, 0, sizeof arp.senderCall) == nullptr))
    __builtin_trap();
  return 0;
}
