/*
 * Runs KissServer against a recording host, without sockets or ptys, and checks what reaches the
 * air, the clients and the log. Bytes go in through received() and heard frames through
 * frameHeard(); the host's records then show the effects in the order they came. Frames are built
 * as AX.25 and wrapped as KISS to play a client, and what clients get is unwrapped before it is
 * compared, so escaping is exercised in both directions. A test that has the host drop a client
 * during delivery must first hand the host its server.
 */
#include "engine/net/kiss_server.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace kvx {
namespace {

using Bytes = std::vector<uint8_t>;

// Records pile up over the whole test, and closing a client leaves its bytes in out, so they can
// still be examined afterwards.
struct FakeHost : KissServerHost {
  struct Sent {
    int port;
    Bytes frame;
  };
  std::vector<Sent> sent;
  std::map<int, Bytes> out;  // bytes written per client
  std::vector<std::string> logs;
  // Any value but None makes transmit return before recording, so sent holds accepted frames
  // alone.
  KissRefusal answer = KissRefusal::None;
  // May stay null unless closeOnWrite names a client, since write then calls close through it.
  KissServer* server = nullptr;
  int closeOnWrite = 0;  // a client the host drops when it is written to

  KissRefusal transmit(int port, const uint8_t* f, size_t n) override {
    if (answer != KissRefusal::None) return answer;
    sent.push_back({port, Bytes(f, f + n)});
    return KissRefusal::None;
  }
  void write(int client, const uint8_t* p, size_t n) override {
    // Appended before the close, so the write that drops a client still counts as received by it.
    out[client].insert(out[client].end(), p, p + n);
    if (client == closeOnWrite) server->close(client);
  }
  void log(const std::string& line) override { logs.push_back(line); }
};

// A UI frame QQ1AB -> QQ2CD with a payload that needs escaping.
Bytes uiFrame(const Bytes& payload = {'h', 'i', 0xC0, 0xDB}) {
  Bytes f;
  auto addr = [&f](const char* call, bool last) {
    // AX.25 addresses carry characters shifted up one bit: 'Q' 0x51 becomes 0xA2. The sixth
    // character of these calls is the written NUL, which turns into a padding space.
    for (int i = 0; i < 6; ++i) f.push_back(uint8_t((call[i] ? call[i] : ' ') << 1));
    f.push_back(uint8_t(0x60 | (last ? 1 : 0)));
  };
  addr("QQ2CD\0", false);
  addr("QQ1AB\0", true);
  f.push_back(0x03);
  f.push_back(0xF0);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

Bytes kissFrame(uint8_t command, const Bytes& frame) {
  Bytes in{command};
  in.insert(in.end(), frame.begin(), frame.end());
  // The encoder writes into a buffer of the full encode size and returns the length it used, to
  // which the buffer is then cut.
  Bytes enc(kiss::kEncodeSize);
  enc.resize(kiss::encode(in.data(), in.size(), kiss::PLAIN, enc.data()));
  return enc;
}

// What a client received, decoded back into (command, frame) pairs.
std::vector<Bytes> decoded(const Bytes& stream) {
  std::vector<Bytes> frames;
  kiss::Decoder d;
  // The bytes handed over begin with the KISS command byte, so expected values must carry it as
  // well.
  d.decode(stream.data(), stream.size(),
           [&](const uint8_t* p, size_t n) { frames.emplace_back(p, p + n); });
  return frames;
}

TEST(KissServer, FramesFromAClientGoOutOnThePortItsNibbleNames) {
  FakeHost h;
  KissServer s(h, 3);
  const int c = s.open("127.0.0.1:4000");
  // High nibble 2 is the port and low nibble 0 means data, so 0x20 must come out on port 2.
  const Bytes stream = kissFrame(0x20, uiFrame());
  // Cut anywhere, an escape included.
  for (size_t i = 0; i < stream.size(); i += 3)
    s.received(c, stream.data() + i, std::min<size_t>(3, stream.size() - i));
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_EQ(h.sent[0].port, 2);
  EXPECT_EQ(h.sent[0].frame, uiFrame());
  EXPECT_TRUE(h.logs.empty());
}

TEST(KissServer, ParameterCommandsAreIgnoredAndSaidOncePerClient) {
  FakeHost h;
  KissServer s(h, 2);
  const int a = s.open("a"), b = s.open("b");
  // Six commands from two clients make the 12 counted below, while the log gets one line per
  // client. 0x13 shows that a parameter command with a port nibble is ignored too.
  for (uint8_t cmd : {0x01, 0x02, 0x13, 0x05, 0x06, 0xFF}) {
    const Bytes f = kissFrame(cmd, {25});
    s.received(a, f.data(), f.size());
    s.received(b, f.data(), f.size());
  }
  EXPECT_TRUE(h.sent.empty());
  ASSERT_EQ(h.logs.size(), 2u);
  EXPECT_NE(h.logs[0].find("KISS client a"), std::string::npos);
  EXPECT_NE(h.logs[1].find("KISS client b"), std::string::npos);
  EXPECT_EQ(s.counts().parameters, 12u);
}

TEST(KissServer, RefusedFramesAreToldOnceForEachReason) {
  struct Row {
    const char* what;
    uint8_t command;
    Bytes frame;
    KissRefusal hostAnswer;
    const char* text;
  };
  // The rows with None are refused by the server itself: had the host been asked, the frame would
  // be in sent. Nibble 5 is beyond the two ports and is logged as Port6, one higher; 14 bytes is
  // one short of kKissMinFrame. The other two refusals come from the host.
  const Row rows[] = {
      {"no such port", 0x50, uiFrame(), KissRefusal::None,
       "Port6 was not sent (no such radio port)"},
      {"too short", 0x00, Bytes(14, 0x40), KissRefusal::None, "shorter than an AX.25 header"},
      {"idle port", 0x10, uiFrame(), KissRefusal::PortIdle,
       "Port2 was not sent (the radio port is idle)"},
      {"queue full", 0x00, uiFrame(), KissRefusal::QueueFull, "transmit queue is full"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    FakeHost h;
    h.answer = r.hostAnswer;
    KissServer s(h, 2);
    const int c = s.open("c");
    const Bytes f = kissFrame(r.command, r.frame);
    for (int i = 0; i < 3; ++i) s.received(c, f.data(), f.size());
    EXPECT_TRUE(h.sent.empty());
    ASSERT_EQ(h.logs.size(), 1u);
    EXPECT_NE(h.logs[0].find(r.text), std::string::npos) << h.logs[0];
    EXPECT_EQ(s.counts().refused, 3u);
    // Closing the client adds a second line with the total, which accounts for the repeats that
    // were not logged.
    s.close(c);
    ASSERT_EQ(h.logs.size(), 2u);
    EXPECT_NE(h.logs[1].find("3 frames were not sent"), std::string::npos);
  }
}

TEST(KissServer, AnOversizeFrameIsDroppedWholeAndTheNextOneGoesOut) {
  FakeHost h;
  KissServer s(h, 1);
  const int c = s.open("c");
  // A frame too long to assemble, with a whole frame built into its tail:
  // none of it may reach the air.
  Bytes big{0xC0, 0x00};
  big.insert(big.end(), 2900, 'x');
  const Bytes smuggled = kissFrame(0x00, uiFrame({'s'}));
  // The opening delimiter is left out, as it would end the long frame and make the inner one a
  // frame of its own.
  big.insert(big.end(), smuggled.begin() + 1, smuggled.end());
  const Bytes good = kissFrame(0x00, uiFrame({'g'}));
  s.received(c, big.data(), big.size());
  s.received(c, good.data(), good.size());
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_EQ(h.sent[0].frame, uiFrame({'g'}));
  ASSERT_EQ(h.logs.size(), 1u);
  EXPECT_NE(h.logs[0].find("longer than a frame buffer"), std::string::npos);
}

TEST(KissServer, HeardFramesGoToEveryNetworkClientAndToThePtyOfTheirPort) {
  FakeHost h;
  KissServer s(h, 3);
  const int net1 = s.open("n1"), net2 = s.open("n2");
  const int pty1 = s.open("/dev/pts/1", 1), pty2 = s.open("/dev/pts/2", 2);
  // The two temporaries are separate but equal vectors, and both live until the call returns.
  s.frameHeard(1, uiFrame().data(), uiFrame().size());

  // Port 1 in the high nibble with data command 0 gives 0x10; the pty client is sent 0x00 for the
  // same frame.
  Bytes withPort{0x10};
  const Bytes f = uiFrame();
  withPort.insert(withPort.end(), f.begin(), f.end());
  Bytes withZero = withPort;
  withZero[0] = 0x00;
  for (int c : {net1, net2}) EXPECT_EQ(decoded(h.out[c]), std::vector<Bytes>{withPort});
  EXPECT_EQ(decoded(h.out[pty1]), std::vector<Bytes>{withZero});
  EXPECT_TRUE(h.out[pty2].empty());
  // Counted per delivery: one heard frame to two network clients and one pty makes 3.
  EXPECT_EQ(s.counts().framesOut, 3u);
}

TEST(KissServer, APtyClientSendsOnItsOwnPortWhateverNibbleItUses) {
  FakeHost h;
  KissServer s(h, 3);
  const int c = s.open("/dev/pts/4", 2);
  // Nibble 0 names port 0, yet the frame has to leave on port 2, where the pty was opened.
  const Bytes f = kissFrame(0x00, uiFrame());
  s.received(c, f.data(), f.size());
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_EQ(h.sent[0].port, 2);
}

TEST(KissServer, AClientClosedWhileFramesAreDeliveredIsGoneAfterwards) {
  FakeHost h;
  KissServer s(h, 1);
  h.server = &s;
  const int a = s.open("a"), b = s.open("b"), c = s.open("c");
  // The middle client is dropped from inside its own write, so the server is still walking its
  // clients and c must get the frame all the same.
  h.closeOnWrite = b;
  s.frameHeard(0, uiFrame().data(), uiFrame().size());
  EXPECT_EQ(s.clientCount(), 2);
  s.frameHeard(0, uiFrame().data(), uiFrame().size());
  EXPECT_EQ(decoded(h.out[a]).size(), 2u);
  // Just the frame whose write closed it; the second delivery must pass it by.
  EXPECT_EQ(decoded(h.out[b]).size(), 1u);
  EXPECT_EQ(decoded(h.out[c]).size(), 2u);
  // A number is never given twice.
  EXPECT_GT(s.open("d"), c);
  // Bytes for a closed client are not acted on.
  const Bytes f = kissFrame(0x00, uiFrame());
  s.received(b, f.data(), f.size());
  EXPECT_TRUE(h.sent.empty());
}

}  // namespace
}  // namespace kvx
