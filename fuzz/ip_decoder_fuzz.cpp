// IP decoder and everything it chains to (ICMP, TCP, UDP, RIP, RSPF, IP in
// IP) on arbitrary bytes. The first byte picks the monitor format, whether
// the line is nearly full (and then the second byte how full), and whether
// the bytes are the whole datagram or the payload of a valid header of one
// protocol, so that the fuzzer reaches every inner decoder at once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/net/packet_builder.h"
#include "engine/net/protocol_decoders.h"
#include "fuzz/decoder_fuzz_line.h"

namespace {

std::vector<uint8_t> wrap(uint8_t mode, const std::vector<uint8_t>& payload) {
  namespace build = kvx::net::build;
  static const uint8_t kProtocols[] = {1, 4, 6, 17, 73, 93, 17, 50};
  build::IpHeader h;
  h.protocol = kProtocols[(mode >> 2) & 7];
  if (((mode >> 2) & 7) == 6) return build::ipv4(h, build::udp(520, 520, payload));
  return build::ipv4(h, payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = *data++;
  --size;
  auto line = kvx::fuzz::startLine(mode, data, size);
  std::vector<uint8_t> packet(data, data + size);
  if (!(mode & 0x40)) packet = wrap(mode, packet);
  // An exact-size block, so that a read past the end is seen.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[packet.size()]);
  std::copy(packet.begin(), packet.end(), exact.get());
  kvx::net::decodeIp(exact.get(), packet.size(), *line, mode & 3);
  kvx::fuzz::checkLine(*line);
  return 0;
}
