// The fixture of the link state machine's tests: a peer's frames are built
// with the codec and handed to Receive, ticks are called directly, and what
// the link sends is read off the port transmit queue.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ax25_codec.h"
#include "engine/core/ax25_link.h"
#include "engine/core/main_settings.h"
#include "tests/support/temp_dir.h"

namespace kvx::linktest {

using ax25::kPF;

struct Sent {
  uint8_t control = 0;
  bool command = false;
  size_t digis = 0;
  std::string info;
  uint8_t nr() const { return control >> 5; }
  uint8_t ns() const { return (control >> 1) & 7; }
  bool pf() const { return control & kPF; }
  bool isI() const { return (control & 1) == 0; }
  uint8_t type() const { return (control & 3) == 1 ? control & 0x0F : control & ~kPF; }
};

inline uint8_t iControl(int ns, int nr, bool p) {
  return uint8_t((ns << 1) | (nr << 5) | (p ? kPF : 0));
}
inline uint8_t sControl(uint8_t type, int nr, bool pf) {
  return uint8_t(type | (nr << 5) | (pf ? kPF : 0));
}

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    params.MAXFRAME = 7;
    params.TIMER1 = 30;
    params.TIMER2 = 5;
    params.TIMER3 = 400;
    params.RETRIES = 3;
    params.ONAIR = 0;
    ax25::encodeCall("QQ1AA", us);
    ax25::encodeCall("QQ2BB", peer);
  }

  void create(bool automatic = false, uint8_t pid = 0xF0) {
    link().Create("QQ1AA", params, tx, 0x10, timing(automatic), pid);
    link().setRemote(peer);
  }
  void ini(const std::string& text) { dir.write("KVXPE.INI", text); }
  // The timing a link of this port gets, with the main settings the test
  // wrote (the keys' defaults when it wrote none).
  LinkTiming timing(bool automatic) {
    return LinkTiming::of(params, automatic, readLinkSettings(dir.file("KVXPE.INI")));
  }

  // Frames from the peer, addressed to the link().
  bool receive(uint8_t control, bool command) {
    FrameBuffer* b = allocFrame();
    ax25::buildLinkFrame(b, 0, us, peer, peerPath.data(), peerPath.size() / 7, 7, control, command);
    return link().Receive(b);
  }
  bool receiveI(int ns, int nr, bool p, const std::string& info = "data") {
    FrameBuffer* b = allocFrame();
    ax25::buildIFrame(b, 0, us, peer, peerPath.data(), peerPath.size() / 7, 7, iControl(ns, nr, p),
                      0xF0, reinterpret_cast<const uint8_t*>(info.data()), info.size());
    return link().Receive(b);
  }

  // What the link put on the port transmit queue since the last look.
  std::vector<Sent> sent() {
    std::vector<Sent> out;
    while (FrameBuffer* b = tx.take()) {
      Sent s;
      EXPECT_EQ(b->data[0], 0x10);  // the port's KISS id
      EXPECT_TRUE(ax25::sameAddress(b->data + 1, peer));
      EXPECT_TRUE(ax25::sameAddress(b->data + 8, us));
      size_t pos = 8;
      while (!(b->data[pos + 6] & ax25::kEndBit) && pos + 14 <= b->length) pos += 7;
      s.digis = (pos - 8) / 7;
      s.control = b->data[pos + 7];
      s.command = ax25::isCommand(b->data);
      // Command and response forms: C in one address, reserved bits in the other.
      EXPECT_EQ(bool(b->data[14] & ax25::kCHBit), !s.command);
      if (s.isI()) {
        pidSeen = b->data[pos + 8];
        s.info.assign(reinterpret_cast<char*>(b->data + pos + 9), b->length - (pos + 9));
      }
      out.push_back(s);
      freeFrame(b);
    }
    return out;
  }
  std::vector<Sent> tick(int n = 1) {
    for (int i = 0; i < n; ++i) link().Tick();
    return sent();
  }
  // Ticks until something goes out; the number of ticks taken, -1 if
  // nothing did within limit.
  int ticksUntilSent(int limit, std::vector<Sent>& out) {
    for (int i = 1; i <= limit; ++i) {
      link().Tick();
      out = sent();
      if (!out.empty()) return i;
    }
    return -1;
  }
  // A connection the peer made: SABM, our UA.
  void connectIncoming() {
    create();
    ASSERT_TRUE(receive(ax25::kSABM | kPF, true));
    auto ua = tick();
    ASSERT_EQ(ua.size(), 1u);
    ASSERT_EQ(ua[0].type(), ax25::kUA);
    ASSERT_EQ(link().state(), LinkState::Connected);
    ASSERT_EQ(link().status(), LinkStatus::Connected);
  }
  // A link that calls: a SABM for a new connection, or a DISC that ends
  // one the peer made.
  void startCalling(bool release) {
    if (release) {
      connectIncoming();
      link().requestDisconnect();
    } else {
      create();
      link().requestConnect();
    }
  }
  // Ticks until the link retries out; the frames sent meanwhile, each of
  // which must be control.
  int framesUntilRetriedOut(uint8_t control) {
    int frames = 0;
    for (int t = 0; t < 1000 && link().status() != LinkStatus::RetriedOut; ++t)
      for (const Sent& s : tick()) {
        EXPECT_EQ(s.control, control);
        ++frames;
      }
    return frames;
  }
  void queue(const std::string& s) {
    link().queueData(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }

  test::TempDir dir;
  LiveParams params;
  GuardedQueue tx;
  std::unique_ptr<AX25CLASS> holder = std::make_unique<AX25CLASS>();
  AX25CLASS& link() { return *holder; }
  void renew() { holder = std::make_unique<AX25CLASS>(); }
  uint8_t us[7], peer[7];
  std::vector<uint8_t> peerPath;  // digipeaters on the peer's frames
  uint8_t pidSeen = 0;
};

}  // namespace kvx::linktest
