// The TCP interface's requests as the socket server carries them out: each
// connection's byte stream read a bounded pass at a time into the request
// handler, on an engine with two running ports, with frames heard from
// stations on the air (links opened from both sides, data, ends), protocol
// ticks, frames taken off the air queues and connections that go away.
//
// A connection may also be closed in the middle of a frame sent to it, as
// the server closes one that stopped reading: the engine's work that sent
// the frame (a link's tick, a frame heard, another client's request) is
// still on the stack and must not trip over what the close took away.
//
// What must hold whatever the clients send: every frame the engine sends
// is whole and goes to a connection that is open (never to one whose
// registrations are gone), a connection holds a few registrations at most,
// the queues stay bounded, and when every connection is gone no link of
// theirs remains.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "engine/net/socket_events.h"
#include "engine/net/socket_requests.h"
#include "fuzz/station_fuzz_world.h"

namespace {

using kvx::fuzz::kCallCount;
using kvx::fuzz::kCalls;
using kvx::fuzz::kPorts;
using kvx::protocol::kSocketHeaderSize;

const char kKinds[] = "XxGHMVKCcvDdY?";
constexpr size_t kMaxOpen = 6;

struct Reader {
  int32_t number;
  kvx::SocketFrameReader reader;
  bool closing = false;  // nothing more is read from it
};

// The socket server's side: the connections, a check of every frame sent
// to one, and (as the server does with a client that stopped reading) a
// connection closed in the middle of a send, with the engine's work below
// it on the stack.
struct World : kvx::fuzz::Station, kvx::SocketClientEvents {
  std::vector<std::unique_ptr<Reader>> conns;
  std::set<int32_t> open, gone;
  int32_t next = 0;
  int dropEvery = 0;  // every this many frames, the receiver is closed (0: never)
  size_t frames = 0;

  World() {
    wiring.socketEvents = this;
    start();
    for (int i = 0; i < 3; ++i) openConn();
  }
  ~World() {
    dropEvery = 0;
    while (!conns.empty()) {
      closeConn(*conns.front());
      sweep();
    }
    // Nothing of the clients' is left: links were released with them.
    for (size_t i = 0; i < k->linkTable().count(); ++i)
      if (k->linkTable().at(i).owner.socket) std::abort();
    if (k->clients().count() != 0) std::abort();
    k->CleanupWindow();
    k.reset();
  }

  void sendFrame(int32_t c, const std::vector<uint8_t>& f) override {
    if (!open.count(c) || gone.count(c)) std::abort();
    if (f.size() < kSocketHeaderSize) std::abort();
    const kvx::SocketHeader h = kvx::protocol::parseSocketHeader(f.data());
    if (h.length != f.size() - kSocketHeaderSize || h.length > kvx::protocol::kSocketDataLimit)
      std::abort();
    Reader* r = find(c);
    // A closing connection takes nothing more (what its removal says).
    if (!r || r->closing) return;
    if (dropEvery && ++frames % size_t(dropEvery) == 0) closeConn(*r);
  }

  Reader* find(int32_t n) {
    for (auto& r : conns)
      if (r->number == n) return r.get();
    return nullptr;
  }
  void openConn() {
    if (conns.size() >= kMaxOpen) return;
    open.insert(next);
    conns.push_back(std::make_unique<Reader>());
    conns.back()->number = next++;
  }
  // As the server closes a connection: nothing more is read from it or
  // sent to it, its registrations go and its links are released; after
  // that nothing in the engine refers to it.
  void closeConn(Reader& r) {
    if (r.closing) return;
    r.closing = true;
    k->removeSocketClient(r.number);
    k->forgetRefusals(uint64_t(uint32_t(r.number)));
  }
  // Connections closed during an operation leave the table after it (the
  // work that was under way may still address them, and the server drops
  // what it sends); from then on nothing may.
  void sweep() {
    for (auto& r : conns)
      if (r->closing) gone.insert(r->number);
    conns.erase(std::remove_if(conns.begin(), conns.end(), [](auto& r) { return r->closing; }),
                conns.end());
  }

  // One reading pass over what the connection holds, as the server does.
  void pass(Reader& r) {
    if (r.closing) return;
    const auto res = r.reader.read(
        k->portTable().radioCount(),
        [&](const kvx::SocketHeader& h, const uint8_t* d, size_t len) {
          const kvx::Refusal why = kvx::handleSocketRequest(*k, *this, r.number, h, d, len);
          if (why != kvx::Refusal::None && !r.closing) {
            sendRefusal(r.number, h, why);
            k->tellRefusal(uint64_t(uint32_t(r.number)), "client", why, "request");
          }
          return !r.closing;
        },
        256);
    if (res == kvx::SocketFrameReader::Result::Close) closeConn(r);
  }

  void request(Reader& r, const uint8_t* p, size_t n) {
    // A header made of the tables: kind, port, callsigns; the data follows.
    if (n < 3) return;
    uint8_t h[kSocketHeaderSize] = {0};
    h[0] = p[0] % (kPorts + 1);
    h[1] = uint8_t(kKinds[p[1] % (sizeof kKinds - 1)]);
    std::strncpy(reinterpret_cast<char*>(h + 2), kCalls[(p[2] >> 4) % kCallCount], 10);
    std::strncpy(reinterpret_cast<char*>(h + 12), kCalls[p[2] % kCallCount], 10);
    const size_t len = n - 3;
    h[22] = uint8_t(len);
    h[23] = uint8_t(len >> 8);
    r.reader.append(h, sizeof h);
    r.reader.append(p + 3, len);
    pass(r);
  }

  void check() const {
    checkLinks();
    for (const auto& r : conns) {
      int held = 0;
      for (int i = 0; i < k->clients().count(); ++i)
        if (k->clients().at(i).socket && k->clients().at(i).socketIndex == r->number) ++held;
      if (held > kvx::kRegistrationsPerConnection) std::abort();
    }
    for (int i = 0; i < k->clients().count(); ++i)
      if (k->clients().at(i).socket && gone.count(k->clients().at(i).socketIndex)) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World w;
  kvx::fuzz::forEachOp(data, size, [&](uint8_t op, const uint8_t* p, size_t n) {
    if (w.conns.empty()) w.openConn();
    Reader& r = *w.conns[(op >> 3) % w.conns.size()];
    switch (op & 7) {
      case 0:
      case 1:
        w.request(r, p, n);
        break;
      case 2:
        // Bytes as they come, cut anywhere.
        r.reader.append(p, n);
        w.pass(r);
        break;
      case 3:
        w.hear(p, n);
        break;
      case 4:
        // Whatever a TNC hands over.
        if (n) w.k->processFrame(p, n, op >> 7, false);
        break;
      case 5:
        w.ticks(1 + (op >> 3) % 32, op & 0x80);
        break;
      case 6:
        w.closeConn(r);
        w.openConn();
        break;
      default:
        w.dropEvery = (op >> 3) % 8;
        w.openConn();
        break;
    }
    w.sweep();
    w.check();
  });
  return 0;
}
