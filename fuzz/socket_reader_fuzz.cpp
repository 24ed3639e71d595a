// The TCP interface's reading pass on random bytes cut at random places.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/net/socket_frame_reader.h"

// Feeds the stream after two settings bytes to one reader in uneven pieces, and aborts if a
// delivered frame's port or length is out of range.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  kvx::SocketFrameReader r;
  const int ports = data[0] % 11;
  const uint8_t cut = data[1];
  size_t off = 2, step = 1 + cut % 40;
  while (off < size) {
    size_t n = size - off < step ? size - off : step;
    auto res =
        r.feed(data + off, n, ports, [&](const kvx::SocketHeader& h, const uint8_t* d, size_t len) {
          if (h.port >= ports || len > kvx::protocol::kSocketDataLimit) std::abort();
          if (len && !d) std::abort();
          // With len 0, d[len - 1] would index before the data.
          if (len) {
            volatile uint8_t sink = d[len - 1];
            (void)sink;
          }
        });
    if (res == kvx::SocketFrameReader::Result::Close) break;
    off += n;
    // Never 0, which would stall the loop: cut 5 gives 6, 23, 61.
    step = 1 + (step * 13 + cut) % 61;
  }
  return 0;
}
