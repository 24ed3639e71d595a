// The KISS server's input: several clients' byte streams, cut at random
// places and interleaved, with clients opening and closing and frames heard
// in between. Every frame put on the air must be one the server may send.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/net/kiss_server.h"

namespace {

struct Host : kvx::KissServerHost {
  kvx::KissServer* server = nullptr;
  int dropEvery = 0;
  int writes = 0;
  kvx::KissRefusal transmit(int port, const uint8_t* f, size_t n) override {
    if (port < 0 || port >= 4 || n < kvx::kKissMinFrame || n > kvx::kKissMaxFrame) std::abort();
    volatile uint8_t sink = f[0] ^ f[n - 1];
    (void)sink;
    return (n & 7) == 0 ? kvx::KissRefusal::QueueFull : kvx::KissRefusal::None;
  }
  void write(int client, const uint8_t* p, size_t n) override {
    if (n < 3 || p[0] != 0xC0 || p[n - 1] != 0xC0) std::abort();
    if (dropEvery && ++writes % dropEvery == 0) server->close(client);
  }
  void log(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Host host;
  kvx::KissServer s(host, 4);
  host.server = &s;
  host.dropEvery = data[0] % 5;
  std::vector<int> ids{s.open("a"), s.open("b", 1), s.open("c")};
  size_t off = 1;
  while (off < size) {
    const uint8_t op = data[off++];
    const size_t n = std::min<size_t>(size - off, 1 + op % 61);
    const int who = ids[op % ids.size()];
    switch (op >> 6) {
      case 0:
      case 1:
        s.received(who, data + off, n);
        break;
      case 2:
        s.frameHeard(op % 5, data + off, n);
        break;
      default:
        s.close(who);
        ids.push_back(s.open("d", (op & 1) ? -1 : 0));
        break;
    }
    off += n;
  }
  return 0;
}
