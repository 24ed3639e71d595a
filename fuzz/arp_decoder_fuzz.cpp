// ARP decoder on arbitrary bytes. The first byte says whether this station
// has an IP address (44.9.9.9) and whether the line is nearly full (and
// then the second how full); a match must name a sender.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/net/protocol_decoders.h"
#include "fuzz/decoder_fuzz_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = *data++;
  --size;
  auto line = kvx::fuzz::startLine(mode, data, size);
  kvx::ArpContext arp;
  arp.ownIp = (mode & 1) ? 0x2C090909u : 0;
  kvx::net::decodeArp(data, size, *line, arp);
  kvx::fuzz::checkLine(*line);
  if (arp.answer != kvx::ArpAnswer::None &&
      (arp.ownIp == 0 || std::memchr(arp.senderCall, 0, sizeof arp.senderCall) == nullptr))
    __builtin_trap();
  return 0;
}
