// The frame reader of the local client interface: any byte stream either
// yields frames that survive a round trip, or is refused; never a read past
// the input.
#include <cstdlib>
#include <vector>

#include "common/platform/dde_wire.h"

using namespace kvx::dde::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Fed in one piece, as a peer may send it all at once.
  std::vector<uint8_t> in(data, data + size);
  size_t pos = 0;
  while (pos < in.size()) {
    Frame f;
    size_t used = 0;
    const Parse p = parse(in.data() + pos, in.size() - pos, f, used);
    if (p != Parse::Frame) break;
    if (used == 0 || used > in.size() - pos) std::abort();
    pos += used;
    // What was read writes back to a frame that reads the same.
    std::vector<uint8_t> out;
    encode(out, f.type, f.status, f.format, f.id, f.name1, f.name2, f.hasData(), f.data.data(),
           f.data.size());
    Frame g;
    size_t used2 = 0;
    if (parse(out.data(), out.size(), g, used2) != Parse::Frame || used2 != out.size())
      std::abort();
    if (g.type != f.type || g.status != f.status || g.format != f.format || g.id != f.id ||
        g.name1 != f.name1 || g.name2 != f.name2 || g.data != f.data)
      std::abort();
  }
  return 0;
}
