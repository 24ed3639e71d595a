/*
 * Tests the simulated card driver through its byte interface, without sockets. Engine plays one
 * connection: it encodes requests, hands them to fromEngine and parses what the driver left in its
 * output. The Simulation supplies the channel and its clock, so ten simulated seconds pass inside
 * one runUntil call. Answers pile up in the driver until take collects them, so a test that skips
 * a take finds the older messages in the next one.
 */
#include "tools/kvxsim/card_driver_sim.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/platform/device_driver.h"
#include "tools/kvxsim/simulation.h"

namespace kvx::sim {
namespace {

using Bytes = std::vector<uint8_t>;
namespace wire = device::wire;

// The buffer starts at the codec's full size and is then cut to the length encode returns.
Bytes kissOf(const Bytes& frame, kiss::Framing f = kiss::PLAIN) {
  Bytes out(kiss::kEncodeSize);
  out.resize(kiss::encode(frame.data(), frame.size(), f, out.data()));
  return out;
}

// An AX.25-shaped frame with a FEND and a FESC inside.
Bytes airFrame(uint8_t tag) {
  Bytes f(20, tag);
  // Both bytes have a meaning in KISS and must be escaped, so a frame that comes back equal shows
  // that the escaping works in both directions.
  f[5] = kiss::FEND;
  f[11] = kiss::FESC;
  return f;
}

// An engine's side of one connection to a simulated driver.
struct Engine {
  // Attaches on construction and does not detach by itself; a test that wants the connection
  // closed calls detach with id.
  Engine(SimCardDriver& d) : driver(d), id(d.attach()) {}
  bool send(const Bytes& b) { return driver.fromEngine(id, b.data(), b.size()); }
  // The messages the driver has sent since the last call.
  std::vector<wire::Message> take() {
    std::vector<wire::Message> out;
    // A copy, because output gives a reference to the very buffer that consume empties on the next
    // line.
    const Bytes bytes = driver.output(id);
    driver.consume(id, bytes.size());
    size_t at = 0;
    for (;;) {
      wire::Message m;
      size_t used = 0;
      if (wire::parse(bytes.data() + at, bytes.size() - at, m, used) != wire::Parse::Message) break;
      out.push_back(m);
      at += used;
    }
    // Holds when the output was made up of whole messages, with no partial or malformed one at its
    // end.
    EXPECT_EQ(at, bytes.size());
    return out;
  }
  // Gives the result byte of the Opened message, or 255 when the answer was anything but a single
  // such message.
  uint8_t open(const std::string& name) {
    Bytes b;
    wire::encodeOpen(b, name);
    EXPECT_TRUE(send(b));
    auto m = take();
    return m.size() == 1 && m[0].type == wire::Type::Opened ? m[0].result : 255;
  }
  void write(const Bytes& frame, kiss::Framing f = kiss::PLAIN) {
    Bytes k = kissOf(frame, f), b;
    wire::encodeWrite(b, k.data(), k.size());
    EXPECT_TRUE(send(b));
  }
  void read(uint16_t n) {
    Bytes b;
    wire::encodeRead(b, n);
    EXPECT_TRUE(send(b));
  }
  SimCardDriver& driver;
  int id;
};

TEST(SimCardDriver, ConfigurationIsAnsweredWithTheStatusChosen) {
  Simulation sim;
  // A status of -1 asks for the family's own success byte, 1 for drsi and 0 for baycom; the other
  // rows expect the chosen byte back unchanged.
  struct Row {
    const char* family;
    int status;
    uint8_t answer;
  } rows[] = {{"drsi", -1, 1}, {"baycom", -1, 0}, {"baycom", 3, 3}, {"yam", 7, 7}, {"uscc", 0, 0}};
  for (const Row& r : rows) {
    SimCardDriver d(sim.channel(), *cardFamilyNamed(r.family), r.status);
    std::vector<std::string> said;
    d.log = [&](const std::string& s) { said.push_back(s); };
    Engine e(d);
    ASSERT_EQ(e.open(device::deviceKey(d.family().device)), 0) << r.family;
    Bytes cfg = {3, 0xF8, 0x02, 0xB0, 0x04}, b;
    // The 10 is the answer size asked for, hence the ten bytes expected below.
    wire::encodeConfigure(b, 10, cfg.data(), cfg.size());
    ASSERT_TRUE(e.send(b));
    auto m = e.take();
    ASSERT_EQ(m.size(), 1u) << r.family;
    EXPECT_EQ(m[0].type, wire::Type::Complete);
    EXPECT_EQ(m[0].code, wire::kConfigure);
    ASSERT_EQ(m[0].data.size(), 10u);
    EXPECT_EQ(m[0].data[0], r.answer) << r.family;
    // Two lines are logged: the open first, then the configuration with its bytes and answer.
    ASSERT_EQ(said.size(), 2u);
    EXPECT_NE(said[1].find("configuration 03f802b004 answered " + std::to_string(r.answer)),
              std::string::npos)
        << said[1];
  }
}

Bytes with(uint8_t first, const Bytes& rest) {
  // Every byte starts as first and the copy overwrites all but byte 0, which puts the KISS command
  // byte in front of the frame.
  Bytes b(rest.size() + 1, first);
  std::copy(rest.begin(), rest.end(), b.begin() + 1);
  return b;
}

// The frames in KISS bytes, decoded as the engine's port decodes them.
std::vector<Bytes> framesOf(const Bytes& stream, kiss::Framing f = kiss::PLAIN) {
  std::vector<Bytes> out;
  kiss::Decoder d(f);
  d.decode(stream.data(), stream.size(),
           [&](const uint8_t* p, size_t n) { out.emplace_back(p, p + n); });
  return out;
}

TEST(SimCardDriver, ChannelsAreTheKissPortsOfTheFamily) {
  for (kiss::Framing framing : {kiss::PLAIN, kiss::SMACK}) {
    Simulation sim;
    // Four channels have a radio, so nodes exist for channels 0 to 3 and channel 4 has none.
    SimCardDriver drsi(sim.channel(), *cardFamilyNamed("drsi"), -1, framing, 4);
    VirtualTnc& other = sim.addTnc("OTHER");
    Engine e(drsi);
    ASSERT_EQ(e.open("kvxdrsi.vxd"), 0);
    ASSERT_NE(drsi.node(e.id, 3), -1);
    EXPECT_EQ(drsi.node(e.id, 4), -1) << "four channels on the air";
    std::vector<int> senders;
    sim.channel().onFrame = [&](const AirFrame& f) { senders.push_back(f.node); };

    // Card 2, channel B (KISS port nibble 3) sends with its own TX delay;
    // a frame for a channel with no radio goes nowhere.
    const uint8_t smack = framing == kiss::SMACK ? 0x80 : 0;
    // 0x31 is channel 3 with command 1, the TX delay. 0x30 is data on the same channel, and 0x50
    // is data for channel 5, which has no radio and accounts for the one ignored frame.
    e.write({uint8_t(0x31 | smack), 2}, framing);
    e.write(with(uint8_t(0x30 | smack), airFrame(0x41)), framing);
    e.write(with(uint8_t(0x50 | smack), airFrame(0x42)), framing);
    EXPECT_EQ(sim.channel().access(drsi.node(e.id, 3)).txDelay, 2);
    // Long enough for the sender to win the channel and finish its frame.
    sim.runUntil(sim.now() + 10 * kSeconds);
    EXPECT_EQ(senders, std::vector<int>{drsi.node(e.id, 3)});
    // The other TNC was added with the default framing, so its command byte is 0x00 in both
    // rounds.
    EXPECT_EQ(framesOf(other.output()), std::vector<Bytes>{with(0x00, airFrame(0x41))});
    EXPECT_EQ(drsi.counters().ignored, 1u);

    // What the other station sends is heard on every channel on the air,
    // each marked with its nibble; the engine gets it when it reads.
    const Bytes k = kissOf(with(0x00, airFrame(0x51)));
    other.fromHost(k.data(), k.size());
    sim.runUntil(sim.now() + 10 * kSeconds);
    EXPECT_TRUE(e.take().empty()) << "nothing before a read";
    // One read outstanding at a time, as the engine's port keeps it.
    Bytes stream;
    e.read(1100);
    // Each answered read is followed by a new one, and the loop ends when a read finds nothing
    // waiting. The limit of 20 keeps a faulty driver from holding the test forever.
    for (int i = 0; i < 20; ++i) {
      const auto got = e.take();
      if (got.empty()) break;
      for (const auto& m : got) stream.insert(stream.end(), m.data.begin(), m.data.end());
      e.read(1100);
    }
    // The card's channels share the one simulated channel: the other three
    // heard channel 3 as well.
    std::vector<Bytes> want;
    // Frames come in the order heard. Channel 3 sent the first and so does not hear it, which
    // leaves three copies; the second came from outside and gives four.
    for (uint8_t ch : {0, 1, 2}) want.push_back(with(uint8_t(ch << 4), airFrame(0x41)));
    for (uint8_t ch : {0, 1, 2, 3}) want.push_back(with(uint8_t(ch << 4), airFrame(0x51)));
    EXPECT_EQ(framesOf(stream, framing), want);
  }
}

TEST(SimCardDriver, SharedDevicesTakeOneOpenAndModemsOneEach) {
  Simulation sim;
  SimCardDriver bay(sim.channel(), *cardFamilyNamed("baycom"), -1);
  Engine a(bay), b(bay), wrong(bay);
  EXPECT_EQ(a.open("KVXBAY.VXD"), 0);
  EXPECT_EQ(b.open("KVXBAY.VXD"), 16);
  // The wrong name gives 2 and not 16 although the device is open, because the name is checked
  // first.
  EXPECT_EQ(wrong.open("KVXYAM.VXD"), 2);
  bay.detach(a.id);
  // The same connection that was refused above opens now, so a refusal does not use it up.
  EXPECT_EQ(b.open("KVXBAY.VXD"), 0) << "free again once the first closed";

  SimCardDriver yam(sim.channel(), *cardFamilyNamed("yam"), -1);
  Engine y1(yam), y2(yam);
  EXPECT_EQ(y1.open("KVXYAM.VXD"), 0);
  EXPECT_EQ(y2.open("KVXYAM.VXD"), 0);
  EXPECT_NE(yam.node(y1.id, 0), yam.node(y2.id, 0));
  // Noted before the detach, since node gives -1 for a connection that is gone.
  const int n1 = yam.node(y1.id, 0);
  yam.detach(y1.id);
  Engine y3(yam);
  EXPECT_EQ(y3.open("KVXYAM.VXD"), 0);
  EXPECT_EQ(yam.node(y3.id, 0), n1) << "a modem's transmitter is used again";
}

TEST(SimCardDriver, AnEngineThatBreaksTheFormatIsCutOff) {
  Simulation sim;
  SimCardDriver d(sim.channel(), *cardFamilyNamed("psa"), -1);
  // Each case is sent in one call, so the valid messages at its start are handled before the bad
  // one makes fromEngine return false.
  struct Case {
    const char* what;
    std::function<Bytes()> bytes;
  } cases[] = {
      {"garbage", [] { return Bytes(9, 0xEE); }},
      {"a request before the open",
       [] {
         Bytes b;
         wire::encodeRead(b, 10);
         return b;
       }},
      {"a second open",
       [] {
         Bytes b;
         wire::encodeOpen(b, "KVXPSA.VXD");
         wire::encodeOpen(b, "KVXPSA.VXD");
         return b;
       }},
      {"two reads at once",
       [] {
         Bytes b;
         wire::encodeOpen(b, "KVXPSA.VXD");
         wire::encodeRead(b, 10);
         // The first read is still outstanding here because nothing has been heard on the channel,
         // which makes this one a breach.
         wire::encodeRead(b, 10);
         return b;
       }},
  };
  for (const Case& c : cases) {
    // A new connection for each case, so that no bytes or open state carry over from the one
    // before.
    Engine e(d);
    const Bytes b = c.bytes();
    EXPECT_FALSE(e.send(b)) << c.what;
  }
}

}  // namespace
}  // namespace kvx::sim
