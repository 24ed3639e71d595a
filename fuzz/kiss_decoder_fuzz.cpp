// The KISS decoder in its three framings, on byte streams cut into batches
// at random places.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/ports/kiss_codec.h"

// Feeds the input to one decoder in uneven batches, then encodes up to 3000 of the same bytes and
// decodes them again in a single call. The first byte picks the first decoder's framing; the
// second sets the batch sizes and the round trip's framing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  kvx::kiss::Decoder d(kvx::kiss::Framing(data[0] % 3));
  d.onLargePacket = [] {};
  const uint8_t cut = data[1];
  data += 2;
  size -= 2;
  size_t off = 0, step = 1 + cut % 64;
  while (off < size) {
    size_t n = size - off < step ? size - off : step;
    d.decode(data + off, n, [](const uint8_t* f, size_t len) {
      if (len == 0 || len > kvx::kiss::kLargePacket) std::abort();
      volatile uint8_t sink = f[0] ^ f[len - 1];
      (void)sink;
    });
    off += n;
    // Adding 1 keeps the step from 1 to 97, so the loop advances; cut 10 gives 11, 88, 45.
    step = 1 + (step * 7 + cut) % 97;
  }
  // What the encoder makes, the decoder gives back.
  static uint8_t enc[kvx::kiss::kEncodeSize];
  const size_t frameLen = size > 3000 ? 3000 : size;
  if (frameLen == 0) return 0;
  kvx::kiss::Framing f = kvx::kiss::Framing(cut % 3);
  uint8_t first = data[0];
  size_t n = kvx::kiss::encode(data, frameLen, f, enc);
  kvx::kiss::Decoder back(f);
  back.onLargePacket = [] {};
  size_t delivered = 0;
  back.decode(enc, n, [&](const uint8_t* p, size_t len) {
    delivered = len;
    if (frameLen < kvx::kiss::kLargePacket && f != kvx::kiss::SMACK && p[0] != first) std::abort();
  });
  // delivered is still 0 when no frame came back, so a lost short frame aborts too.
  if (frameLen < kvx::kiss::kLargePacket - 2 && delivered != frameLen) std::abort();
  return 0;
}
