// NET/ROM decoder (with the IP it may carry) on arbitrary bytes. The first
// byte picks the monitor format, whether the line is nearly full already
// (and then the second byte how full), and whether the packet gets a
// network header that carries IP, so that the fuzzer reaches the IP
// decoders through NET/ROM at once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/net/packet_builder.h"
#include "engine/net/protocol_decoders.h"
#include "fuzz/decoder_fuzz_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = *data++;
  --size;
  auto line = kvx::fuzz::startLine(mode, data, size);
  std::vector<uint8_t> packet(data, data + size);
  if (mode & 0x40) {
    std::vector<uint8_t> head = kvx::net::build::netrom("QQ1AB", "QQ2CD", 7, {12, 12, 0, 0}, 0);
    packet.insert(packet.begin(), head.begin(), head.end());
  }
  // An exact-size block, so that a read past the end is seen.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[packet.size()]);
  std::copy(packet.begin(), packet.end(), exact.get());
  kvx::net::decodeNetRom(exact.get(), packet.size(), *line, mode & 3);
  kvx::fuzz::checkLine(*line);
  return 0;
}
