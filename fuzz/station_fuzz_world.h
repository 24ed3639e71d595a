// What the fuzz targets of the client interfaces share: an engine with two
// running ports (no line: what they are given waits on their queues), frames
// heard from stations on the air, and time going by.
//
// No message box may be raised while clients are served: one would stop the
// engine until someone answered it, so a box aborts the run.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "common/platform/message_box.h"
#include "engine/core/ax25_codec.h"
#include "engine/core/client_refusal.h"
#include "engine/core/frame_buffer.h"
#include "engine/core/link_table.h"
#include "engine/ports/serialport.h"
#include "engine/station/engine.h"
#include "engine/station/server_wiring.h"
#include "tests/support/fake_host.h"

namespace kvx::fuzz {

// The callsigns clients register and stations on the air use, so that
// they meet; the first four are the stations heard.
inline const char* const kCalls[] = {"QQ1ABC", "QQ2DEF", "QQ1ABC-3", "QQ3GHI-15",
                                     "qq2def", "QQ9Z",   "QQ1ABCZ",  ""};
inline constexpr size_t kCallCount = sizeof kCalls / sizeof kCalls[0];
inline constexpr int kPorts = 2;

// The input as operations: an operation byte, a length byte, and up to that
// many bytes for the operation (fewer at the end of the input).
template <class Op>
void forEachOp(const uint8_t* data, size_t size, Op&& op) {
  size_t off = 0;
  while (off + 2 <= size) {
    const size_t n = std::min<size_t>(size - off - 2, data[off + 1]);
    op(data[off], data + off + 2, n);
    off += 2 + n;
  }
}

struct NoBoxes : MessageBoxPresenter {
  int present(const std::string&, const std::string& text, unsigned) override {
    std::fprintf(stderr, "a message box while serving clients: %s\n", text.c_str());
    std::abort();
  }
};

// The engine's directory, made once for the run.
inline const std::string& stationDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/kvxfuzz-XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) std::abort();
    const std::string path = d;
    auto write = [&](const char* name, const char* text) {
      FILE* f = std::fopen((path + "/" + name).c_str(), "w");
      if (!f) std::abort();
      std::fputs(text, f);
      std::fclose(f);
    };
    write("KVXPE.INI", "[MAIN]\nPORTS=2\n");
    write("port0.ini", "[TNC]\nTYPE=KPC3\nKISSID=32\n");
    return path;
  }();
  return dir;
}

struct Station {
  test::FakeHost host;
  ServerWiring wiring;
  std::unique_ptr<KISS> k;

  // Makes the engine and starts it; servers (if any) puts the servers
  // that need the engine in the wiring before it starts.
  void start(const std::function<void()>& servers = {}) {
    static NoBoxes boxes;
    setMessageBoxPresenter(&boxes);
    k = std::make_unique<KISS>(host, stationDir(), wiring);
    if (servers) servers();
    k->SetupWindow();
    for (int p = 0; p < kPorts; ++p) {
      k->radioPort(p)->txQueue.clear();
      k->radioPort(p)->markActiveForTest();
    }
  }

  // A frame from a station on the air: p[0] the callsigns and the port,
  // p[1] the control byte, p[2] command or response (bit 0), digipeaters
  // (bits 1-2) and whether they repeated it (bit 3), the rest the info.
  void hear(const uint8_t* p, size_t n) {
    if (n < 3) return;
    uint8_t remote[ax25::kAddrLen], own[ax25::kAddrLen], digis[3 * ax25::kAddrLen];
    ax25::encodeCall(kCalls[p[0] & 3], own);
    ax25::encodeCall(kCalls[(p[0] >> 2) & 3], remote);
    const size_t nDigis = (p[2] >> 1) & 3;
    static const char* const kDigis[] = {"QQ5DIG", "QQ6DIG-1", "QQ7DIG"};
    for (size_t i = 0; i < nDigis; ++i) ax25::encodeCall(kDigis[i], digis + 7 * i);
    FrameBuffer* b = allocFrame();
    if (p[1] & 1)
      ax25::buildLinkFrame(b, 0, own, remote, digis, nDigis, 7, p[1], p[2] & 1);
    else
      ax25::buildIFrame(b, 0, own, remote, digis, nDigis, 7, p[1], ax25::kPidText, p + 3, n - 3);
    if (p[2] & 8)
      for (size_t i = 0; i < nDigis; ++i) b->data[15 + 7 * i + 6] |= ax25::kCHBit;
    k->processFrame(b->data, b->length, (p[0] >> 4) & 1, false);
    freeFrame(b);
  }

  // Every link that has an owner belongs to a client that is there, at
  // the index it names.
  void checkLinks() const {
    for (size_t i = 0; i < k->linkTable().count(); ++i) {
      const LinkOwner& o = k->linkTable().at(i).owner;
      if (!o.id) continue;
      if (o.client < 0 || o.client >= k->clients().count()) std::abort();
      if (k->clients().at(o.client).id != o.id) std::abort();
    }
  }

  // Time goes by: the links' timers run, the engine's messages are
  // handled, and (transmit) the ports send what they hold.
  void ticks(int n, bool transmit) {
    for (int i = 0; i < n; ++i) {
      k->protocolTick();
      host.clock += 1;
    }
    for (uint32_t id : std::exchange(host.linkMessages, {})) k->onLinkEnded(id);
    host.runFrameMessages(*k);
    for (int p = 0; p < kPorts; ++p) {
      // Clients' frames are refused beyond the bound; each link adds at
      // most a window of its own.
      if (k->radioPort(p)->txQueue.count() > kPortQueueBound + 8 * size_t(kMaxLinks)) std::abort();
      if (transmit) k->radioPort(p)->txQueue.clear();
    }
  }
};

}  // namespace kvx::fuzz
