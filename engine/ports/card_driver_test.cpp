/*
 * Runs the card driver against a packet device held in memory and checks both directions of the
 * KISS translation. A test puts packets into the fake's incoming queue and reads them back through
 * startRead and a decoder, or writes encoded frames and looks at what the fake was sent. Rig ties
 * the fake, the driver, the decoder and the collected notices together. The last test puts two
 * CardPortDevice objects on one driver to check ownership and the single report of a break.
 */
#include "engine/ports/card_driver.h"

#include <gtest/gtest.h>

#include <deque>

namespace kvx {
namespace {

using Bytes = std::vector<uint8_t>;

// A packet device in memory: what was sent, what is there to receive.
class FakePackets : public device::PacketDevice {
 public:
  explicit FakePackets(int channels) : channels_(channels) {}
  int channels() const override { return channels_; }
  // Records the packet and reports success each time, so framesOut and the sent list grow
  // together.
  bool send(int channel, const uint8_t* p, size_t n) override {
    sent.push_back({channel, Bytes(p, p + n)});
    return true;
  }
  bool receive(int& channel, uint8_t* buf, size_t n, size_t& got) override {
    if (incoming.empty()) return false;
    channel = incoming.front().first;
    // A packet larger than the buffer is cut to n and its rest is lost, since the whole entry
    // leaves the queue. An empty queue returns false, which ends the driver's pull loop.
    got = std::min(n, incoming.front().second.size());
    std::copy_n(incoming.front().second.begin(), got, buf);
    incoming.pop_front();
    return true;
  }
  // Answers at once instead of sleeping for the given time, so the tests that wait do not take
  // longer for it.
  bool waitReadable(int) override { return !incoming.empty(); }
  device::ParameterResult setParameter(int channel, uint8_t command, uint8_t value) override {
    // Recorded before the answer is chosen, so a test can see that a parameter was offered even
    // when the fake does not take it.
    params.push_back({channel, command, value});
    return takesParameters ? device::ParameterResult::Applied : device::ParameterResult::NotTaken;
  }
  bool broken() const override { return isBroken; }
  std::string error() const override { return "the interface went away"; }
  const std::string& target() const override { return target_; }

  std::vector<std::pair<int, Bytes>> sent;
  std::deque<std::pair<int, Bytes>> incoming;
  struct Param {
    int channel;
    uint8_t command, value;
  };
  std::vector<Param> params;
  bool takesParameters = false;
  bool isBroken = false;

 private:
  int channels_;
  std::string target_ = "fake:test";
};

struct Rig {
  Rig(PortKind kind, int channels, kiss::Framing framing = kiss::PLAIN) : decoder(framing) {
    auto p = std::make_unique<FakePackets>(channels);
    // The plain pointer is taken before ownership moves into the driver. It stays good as long as
    // the driver lives and lets a test change the fake from outside.
    packets = p.get();
    device::Opened o;
    o.status = device::Opened::Status::Open;
    o.packets = std::move(p);
    o.target = "fake:test";
    driver = std::make_unique<DeviceCardDriver>(std::move(o), *cardFamily(kind), framing);
    // Captures this, so a Rig has to stay where it was built; the tests make it in place or behind
    // a shared_ptr.
    driver->onNotice = [this](const std::string& t) { notices.push_back(t); };
  }
  void write(const Bytes& frame, kiss::Framing framing = kiss::PLAIN) {
    uint8_t enc[kiss::kEncodeSize];
    size_t n = kiss::encode(frame.data(), frame.size(), framing, enc);
    ASSERT_EQ(driver->write(enc, n), CardDriver::Io::Complete);
  }
  // Everything the port would decode from the stream now.
  std::vector<Bytes> read() {
    // Reads until the driver says Pending. That last call leaves a read outstanding on this
    // function's own buf, so a test has to start a read with its own buffer before it calls
    // waitRead.
    std::vector<Bytes> frames;
    uint8_t buf[1100];
    size_t got = 0;
    while (driver->startRead(buf, sizeof buf, got) == CardDriver::Io::Complete)
      decode(buf, got, frames);
    return frames;
  }
  void decode(const uint8_t* p, size_t n, std::vector<Bytes>& frames) {
    decoder.decode(p, n, [&](const uint8_t* f, size_t len) { frames.emplace_back(f, f + len); });
  }
  // Kept across calls because reads cut the stream at 1100 bytes, often in the middle of a frame;
  // the next piece has to continue where the last one stopped.
  kiss::Decoder decoder;
  FakePackets* packets;
  std::unique_ptr<DeviceCardDriver> driver;
  std::vector<std::string> notices;
};

// Ends in 0xC0 and 0xDB, the KISS frame end and escape bytes, so a frame comes through whole only
// if both are escaped and restored.
const Bytes kAx25 = {0x96, 0x70, 0x9A, 0x9A, 0x9E, 0x40, 0xE0, 0xAE, 0x84,
                     0x68, 0x94, 0x8C, 0x92, 0x61, 0x03, 0xF0, 0xC0, 0xDB};

Bytes with(uint8_t first, const Bytes& rest) {
  // Fills the whole vector with first and then overwrites everything from index 1, which leaves
  // first in front of rest.
  Bytes b(rest.size() + 1, first);
  std::copy(rest.begin(), rest.end(), b.begin() + 1);
  return b;
}

TEST(CardDriver, ChannelsOfANetworkInterfaceAreTheKissPorts) {
  Rig r(PortKind::Uscc, 2);
  r.write(with(0x00, kAx25));
  r.write(with(0x10, kAx25));
  r.write(with(0x30, kAx25));  // KISS port 4 of a two-interface device
  r.write(with(0x20, kAx25));  // told once only
  ASSERT_EQ(r.packets->sent.size(), 2u);
  EXPECT_EQ(r.packets->sent[0], (std::pair<int, Bytes>{0, kAx25}));
  EXPECT_EQ(r.packets->sent[1], (std::pair<int, Bytes>{1, kAx25}));
  // 0x30 and 0x20 name channels 3 and 2, and the device has only 0 and 1. Both frames are counted,
  // but only the first causes a notice, which calls channel 3 "KISS port 4" because the text
  // counts from one.
  EXPECT_EQ(r.driver->counters().dropped, 2u);

  // Parameter frames: to the interface as its channel parameters; one that
  // keeps its own is reported once.
  r.write({0x11, 30});
  r.write({0x02, 64});
  // The fake takes no parameters, yet both frames must reach it: the notice is held back after the
  // first refusal, the offer is not.
  ASSERT_EQ(r.packets->params.size(), 2u);
  EXPECT_EQ(r.packets->params[0].channel, 1);
  EXPECT_EQ(r.packets->params[0].command, 1);
  EXPECT_EQ(r.packets->params[0].value, 30);
  EXPECT_EQ(r.packets->params[1].command, 2);
  ASSERT_EQ(r.notices.size(), 2u);
  EXPECT_NE(r.notices[0].find("no interface for KISS port 4"), std::string::npos) << r.notices[0];
  EXPECT_NE(r.notices[1].find("takes no KISS parameter frames"), std::string::npos);

  // Heard frames carry their channel in the command byte.
  r.packets->incoming.push_back({1, kAx25});
  r.packets->incoming.push_back({0, kAx25});
  EXPECT_EQ(r.read(), (std::vector<Bytes>{with(0x10, kAx25), with(0x00, kAx25)}));
}

TEST(CardDriver, EachFamilysPacketsMeetTheKissStreamItsPortSpeaks) {
  struct Case {
    const char* what;
    PortKind kind;
    kiss::Framing framing;
    Bytes packet;    // as the device carries it
    Bytes toPort;    // the frame the port decodes
    Bytes fromPort;  // the frame the port writes for that packet
  } cases[] = {
      // A SMACK port's KISS id carries bit 7.
      {"card, SMACK", PortKind::BayCom, kiss::SMACK, kAx25, with(0x00, kAx25), with(0x80, kAx25)},
      {"card, XKISS", PortKind::Yam, kiss::XKISS, kAx25, with(0x00, kAx25), with(0x00, kAx25)},
      {"dial-up: a bare datagram",
       PortKind::KvxDialup,
       kiss::PLAIN,
       {0x45, 0, 0, 20},
       {0x45, 0, 0, 20},
       {0x45, 0, 0, 20}},
      {"Ethernet: a leading zero from the interface",
       PortKind::KvxTcpip,
       kiss::PLAIN,
       {1, 2, 3, 4, 5, 6, 7},
       {0, 1, 2, 3, 4, 5, 6, 7},
       {1, 2, 3, 4, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    // A fresh Rig for each case, so one packet in the sent list is the one this case wrote.
    Rig r(c.kind, 1, c.framing);
    r.packets->incoming.push_back({0, c.packet});
    EXPECT_EQ(r.read(), std::vector<Bytes>{c.toPort}) << c.what;
    r.write(c.fromPort, c.framing);
    ASSERT_EQ(r.packets->sent.size(), 1u) << c.what;
    EXPECT_EQ(r.packets->sent[0].second, c.packet) << c.what;
  }
}

TEST(CardDriver, TheStreamForThePortIsBoundedAndOverlongPacketsAreDropped) {
  Rig r(PortKind::KvxTcpip, 1);
  // The Ethernet form puts a zero byte in front: kMaxFrame bytes become one too many, while
  // kMaxFrame - 1 fits exactly.
  r.packets->incoming.push_back({0, Bytes(DeviceCardDriver::kMaxFrame, 0x11)});  // one too long
  r.packets->incoming.push_back({0, Bytes(DeviceCardDriver::kMaxFrame - 1, 0x22)});
  // 200 packets of 1000 bytes are about three times the 65536 the stream holds, so one pull cannot
  // take them all. Packet 192 consists of 0xC0 bytes alone and nearly doubles when escaped.
  for (int i = 0; i < 200; ++i) r.packets->incoming.push_back({0, Bytes(1000, uint8_t(i))});
  uint8_t buf[1100];
  size_t got = 0;
  std::vector<Bytes> frames;
  ASSERT_EQ(r.driver->startRead(buf, sizeof buf, got), CardDriver::Io::Complete);
  r.decode(buf, got, frames);
  // The stream stopped taking packets once it held its bound; the rest
  // waits in the device.
  EXPECT_FALSE(r.packets->incoming.empty());
  EXPECT_LT(r.packets->incoming.size(), 200u);
  EXPECT_EQ(r.driver->counters().dropped, 1u);
  for (const Bytes& f : r.read()) frames.push_back(f);
  // The one packet of the largest size plus the 200 others. Each further read makes room and pulls
  // again, so nothing held back in the device is lost.
  ASSERT_EQ(frames.size(), 201u);
  EXPECT_EQ(frames[0], with(0, Bytes(DeviceCardDriver::kMaxFrame - 1, 0x22)));
  EXPECT_EQ(frames[200], with(0, Bytes(1000, 199)));
  EXPECT_EQ(r.driver->counters().framesIn, 201u);
  EXPECT_TRUE(r.packets->incoming.empty());

  // A read that finds nothing stays outstanding until a packet comes.
  ASSERT_EQ(r.driver->startRead(buf, sizeof buf, got), CardDriver::Io::Pending);
  // The failed wait must leave the read outstanding: the next waitRead fills the same buf without
  // another startRead.
  EXPECT_FALSE(r.driver->waitRead(1));
  r.packets->incoming.push_back({0, {9, 9}});
  ASSERT_TRUE(r.driver->waitRead(1));
  // The two bytes with the zero in front, between two 0xC0 frame ends.
  EXPECT_EQ(Bytes(buf, buf + r.driver->readResult()), (Bytes{0xC0, 0, 9, 9, 0xC0}));
}

TEST(CardDriver, AnInterfaceAnswersTheConfigurationWithTheFamilysStatus) {
  // DRSI and BayCom give status 0 opposite meanings, so one fixed answer for all families would
  // fail for one of them.
  for (PortKind k : {PortKind::Drsi, PortKind::BayCom, PortKind::Uscc}) {
    Rig r(k, 1);
    uint8_t out[10];
    ASSERT_TRUE(r.driver->configure(nullptr, 0, out));
    EXPECT_TRUE(judgeStatus(*cardFamily(k), out[0]).ok);
    r.packets->isBroken = true;
    // The exchange still succeeds with a broken device; only the status byte tells that it is not
    // ready.
    ASSERT_TRUE(r.driver->configure(nullptr, 0, out));
    EXPECT_FALSE(judgeStatus(*cardFamily(k), out[0]).ok);
  }
}

TEST(CardDriver, APortHearsOnceThatItsDriverStoppedAndThenStaysQuiet) {
  auto r = std::make_shared<Rig>(PortKind::Picpar, 1);
  // Points at the driver but shares ownership of the whole Rig, so the fake and the notices live
  // as long as either port holds the driver.
  std::shared_ptr<CardDriver> d(r, r->driver.get());
  CardPortDevice owner(d, true), other(d, false);
  std::vector<std::string> told;
  owner.onBroken = other.onBroken = [&](const std::string& why) { told.push_back(why); };
  uint8_t buf[16];
  size_t got = 0;
  const uint8_t frame[] = {0xC0, 0x00, 0x41, 0x41, 0xC0};
  EXPECT_EQ(other.startRead(buf, sizeof buf, got), PortDevice::Io::Pending);  // never reads
  EXPECT_EQ(other.write(frame, sizeof frame), PortDevice::Io::Complete);
  EXPECT_EQ(r->packets->sent.size(), 1u);
  r->packets->isBroken = true;
  // Three rounds show that the answers stay the same after the report: reads stay pending, waits
  // return without a result and writes fail, on the port that reads and on the one that only
  // writes.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(owner.startRead(buf, sizeof buf, got), PortDevice::Io::Pending);
    EXPECT_EQ(owner.wait(5, true, false), 0u);
    EXPECT_EQ(owner.write(frame, sizeof frame), PortDevice::Io::Error);
    EXPECT_EQ(other.write(frame, sizeof frame), PortDevice::Io::Error);
  }
  // One driver, one report, whichever of its ports found out first.
  EXPECT_EQ(told, std::vector<std::string>{"the interface went away"});
  // The one frame sent is from before the break; none of the six later writes reached the device.
  EXPECT_EQ(r->packets->sent.size(), 1u);
}

}  // namespace
}  // namespace kvx
