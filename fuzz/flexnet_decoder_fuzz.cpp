// FlexNet decoder on arbitrary bytes. The first byte says whether the line
// is nearly full already (and then the second how full).
#include <cstddef>
#include <cstdint>

#include "engine/net/protocol_decoders.h"
#include "fuzz/decoder_fuzz_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = *data++;
  --size;
  auto line = kvx::fuzz::startLine(mode, data, size);
  kvx::net::decodeFlexNet(data, size, *line);
  kvx::fuzz::checkLine(*line);
  return 0;
}
