// Feeds a link random frames, ticks and owner requests. The input is a
// sequence of operations; a frame is either well addressed with a random
// control field and payload, or raw bytes. Besides the sanitizers, the
// link's own invariants are checked after every step.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/core/ax25_codec.h"
#include "engine/core/ax25_link.h"

using namespace kvx;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void checkInvariants(const AX25CLASS& l, const std::atomic<int32_t>& grab) {
  check(l.window() >= 1 && l.window() <= AX25CLASS::kMaxWindow);
  check(size_t(l.state()) < kLinkStates);
  check(l.vr() < 8 && l.va() < 8);
  check(grab == (l.isDama() ? 1 : 0));
  check(l.holdOffCount() >= 0 && l.responseDelay() >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    setFrameFatalHandler([](const char*) { __builtin_trap(); });
    return true;
  }();
  (void)quiet;
  if (size < 2) return 0;
  LiveParams params;
  params.TIMER1 = data[0] % 20;
  params.TIMER2 = data[1] % 8;
  params.TIMER3 = 5 + data[0] % 30;
  params.RETRIES = 1 + data[1] % 4;
  params.MAXFRAME = 1 + data[0] % 9;
  params.ONAIR = data[1] % 6;
  GuardedQueue tx;
  std::atomic<int32_t> grab{0};
  std::atomic<uint8_t> request{0};
  uint8_t us[7], peer[7], digi[7];
  ax25::encodeCall("QQ1AA", us);
  ax25::encodeCall("QQ2BB", peer);
  ax25::encodeCall("DIGI", digi);
  {
    AX25CLASS link;
    link.Create("QQ1AA", params, tx, 0, LinkTiming::of(params, data[0] & 0x80, LinkSettings{}),
                0xF0);
    link.setRemote(peer);
    link.attachChannelGrab(&grab, &request);
    if (data[1] & 0x80) link.setDigipeaters(digi, 1, 7);
    size_t i = 2;
    // A length byte, then at most that many of the bytes left.
    auto takeLength = [&]() -> size_t {
      if (i >= size) return 0;
      const size_t want = data[i++];
      return std::min(want, size - i);
    };
    while (i < size) {
      const uint8_t op = data[i++];
      switch (op % 8) {
        case 0:
        case 1:
          for (int t = 0; t <= op / 8; ++t) link.Tick();
          break;
        case 2:
        case 3: {
          // A frame to the link: control byte, then payload.
          if (i >= size) break;
          const uint8_t control = data[i++];
          const size_t n = takeLength();
          FrameBuffer* b = allocFrame();
          if ((control & 1) == 0)
            ax25::buildIFrame(b, 0, us, peer, nullptr, 0, 7, control, 0xF0, data + i, n);
          else
            ax25::buildLinkFrame(b, 0, us, peer, nullptr, 0, 7, control, op & 0x10);
          i += n;
          link.Receive(b);
          break;
        }
        case 4: {
          // Raw bytes as a frame.
          const size_t n = takeLength();
          link.Receive(copyFrame(data + i, n));
          i += n;
          break;
        }
        case 5: {
          const size_t n = takeLength();
          link.queueData(data + i, n);
          i += n;
          break;
        }
        case 6:
          if (op & 0x10)
            link.requestConnect();
          else
            link.requestDisconnect();
          break;
        case 7:
          link.setDama(op & 0x10);
          if (FrameBuffer* r = link.takeReceived()) freeFrame(r);
          break;
      }
      // The port sends what the link queued; a window's worth may wait.
      while (tx.count() > size_t(op % 4)) freeFrame(tx.take());
      checkInvariants(link, grab);
    }
  }
  check(grab == 0);
  return 0;
}
