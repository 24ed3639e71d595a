// The engine side of the links, through the engine object: frames handed to
// links, the notices and data the owner gets, the protocol tick's report of
// a link's end and its removal, DAMA channel grabs, shutdown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/protocol/socket_frame.h"
#include "engine/core/ax25_codec.h"
#include "engine/core/ax25_link.h"
#include "engine/net/socket_events.h"
#include "engine/ports/serialport.h"
#include "engine/station/engine.h"
#include "engine/station/server_wiring.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

using ax25::kPF;

constexpr int32_t kSocket = 7;

// What the owner, a socket client, is sent.
struct Delivered {
  char kind;
  std::string from, to, text;
};
class Recorder : public SocketClientEvents {
 public:
  void sendFrame(int32_t socketIndex, const std::vector<uint8_t>& frame) override {
    EXPECT_EQ(socketIndex, kSocket);
    const protocol::SocketHeader h = protocol::parseSocketHeader(frame.data());
    std::string text(frame.begin() + protocol::kSocketHeaderSize, frame.end());
    if (!text.empty() && text.back() == '\0') text.pop_back();
    got.push_back({h.kind, h.from, h.to, text});
  }
  std::vector<Delivered> take() { return std::exchange(got, {}); }
  std::vector<Delivered> got;
};

class LinkEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RETRIES 2, FRACK 3 ticks, response time 2, check time 1000 ticks.
    dir.write("port0.ini", "[TNC]\nAUTO=0\nRETRIES=2\nTIMER1=0\nTIMER2=2\nTIMER3=1000\n[AUTO]\n");
    engine.portTable().setRadio(
        0,
        std::make_unique<serialport>(readPortSettings(dir.file("port0.ini")), dir.file("port0.ini"),
                                     engine.mainSettingsPath(), engine.portContext(), 0));
    engine.radioPort(0)->start();
    // No line: the test takes what the port is given from its queue.
    engine.radioPort(0)->markActiveForTest();
    port().params.TIMER1 = 3;
    wiring.socketEvents = &owner;
    ASSERT_GE(engine.addSocketClient(kSocket), 0);
    ASSERT_TRUE(engine.registerSocketCallsign("QQ1AA", kSocket));
    ax25::encodeCall("QQ1AA", us);
    ax25::encodeCall("QQ2BB", peer);
  }
  void TearDown() override { engine.destroyAllLinks(); }

  serialport& port() { return *engine.radioPort(0); }

  // A frame from the peer, as the received-frame path hands it over.
  void hear(uint8_t control, bool command, bool dama = false, const std::string& info = "") {
    FrameBuffer* b = allocFrame();
    if (control & 1)
      ax25::buildLinkFrame(b, 0, us, peer, nullptr, 0, 7, control, command);
    else
      ax25::buildIFrame(b, 0, us, peer, nullptr, 0, 7, control, 0xF0,
                        reinterpret_cast<const uint8_t*>(info.data()), info.size());
    engine.dispatchToLink(b->data, b->length, 0, "", dama);
    freeFrame(b);
  }
  // Control bytes of the frames the port was given since the last look.
  std::vector<uint8_t> sent() {
    std::vector<uint8_t> out;
    while (FrameBuffer* b = port().txQueue.take()) {
      if (b->length >= 16) out.push_back(b->data[15]);
      freeFrame(b);
    }
    return out;
  }
  std::vector<uint8_t> tick(int n = 1) {
    for (int i = 0; i < n; ++i) engine.protocolTick();
    return sent();
  }
  AX25CLASS* link(int i = 0) {
    return i < int(engine.linkTable().count()) ? engine.linkTable().at(size_t(i)).link.get()
                                               : nullptr;
  }
  void connectIncoming() {
    sent();
    hear(ax25::kSABM | kPF, true);
    ASSERT_EQ(tick(), std::vector<uint8_t>{ax25::kUA | kPF});
    owner.take();
  }
  void runLinkMessages() {
    for (uint32_t id : std::exchange(host.linkMessages, {})) engine.onLinkEnded(id);
  }

  test::TempDir dir;
  test::FakeHost host;
  Recorder owner;
  ServerWiring wiring;
  KISS engine{host, dir.path(), wiring};
  uint8_t us[7], peer[7];
};

TEST_F(LinkEngineTest, IncomingConnectionDataAndRelease) {
  hear(ax25::kSABM | kPF, true);
  ASSERT_EQ(int(engine.linkTable().count()), 1);
  auto n = owner.take();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].kind, 'C');
  EXPECT_EQ(n[0].text, "*** CONNECTED To Station QQ2BB\r");
  EXPECT_EQ(tick(), std::vector<uint8_t>{ax25::kUA | kPF});

  hear(0x10, true, false, "hello\r");  // I frame N(S) 0, P
  n = owner.take();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].kind, 'D');
  EXPECT_EQ(n[0].text, "hello\r");
  EXPECT_EQ(n[0].from, "QQ2BB");
  EXPECT_EQ(tick(), std::vector<uint8_t>{0x31});  // RR, F, N(R) 1

  hear(ax25::kDISC | kPF, true);
  n = owner.take();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].kind, 'd');
  EXPECT_EQ(n[0].text, "*** DISCONNECTED From Station QQ2BB\r");
  EXPECT_EQ(sent(), std::vector<uint8_t>{ax25::kUA | kPF});  // the one more tick
  EXPECT_EQ(int(engine.linkTable().count()), 0);
  EXPECT_TRUE(tick(5).empty());
  EXPECT_TRUE(host.linkMessages.empty());
}

TEST_F(LinkEngineTest, FrameThatMakesNoConnectionEndsTheNewLinkAtOnce) {
  hear(ax25::kUI, true);
  auto n = owner.take();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].text, "*** DISCONNECTED From Station QQ2BB\r");
  EXPECT_EQ(int(engine.linkTable().count()), 0);

  // A DISC from a stranger is answered with DM; the link ends through the
  // tick's report.
  hear(ax25::kDISC | kPF, true);
  EXPECT_TRUE(owner.take().empty());
  ASSERT_EQ(int(engine.linkTable().count()), 1);
  EXPECT_EQ(tick(), std::vector<uint8_t>{ax25::kDM | kPF});
  ASSERT_EQ(host.linkMessages.size(), 1u);
  runLinkMessages();
  n = owner.take();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].kind, 'd');
  EXPECT_EQ(int(engine.linkTable().count()), 0);
}

TEST_F(LinkEngineTest, OutgoingConnectionThatRetriesOut) {
  engine.connect("QQ1AA", "QQ2BB", 0, 0xF0);
  ASSERT_EQ(int(engine.linkTable().count()), 1);
  const uint32_t id = engine.linkTable().at(0).id;
  int sabms = 0;
  for (int t = 0; t < 100; ++t)
    for (uint8_t c : tick()) {
      EXPECT_EQ(c, ax25::kSABM | kPF);
      ++sabms;
    }
  EXPECT_EQ(sabms, 1 + 2);
  EXPECT_EQ(host.linkMessages, std::vector<uint32_t>{id});  // reported once
  EXPECT_TRUE(owner.take().empty());
  runLinkMessages();
  auto n = owner.take();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].kind, 'd');
  EXPECT_EQ(n[0].text, "*** DISCONNECTED RETRYOUT With QQ2BB\r");
  EXPECT_EQ(int(engine.linkTable().count()), 0);
  engine.onLinkEnded(id);  // a late second report finds nothing
  EXPECT_TRUE(owner.take().empty());
}

TEST_F(LinkEngineTest, SnapshotsShowTheLinksAndPortsAsTheyAre) {
  engine.connect("QQ1AA", "QQ2BB-3", 0, 0xF0);
  engine.sendData("QQ1AA", "QQ2BB-3", 0, reinterpret_cast<const uint8_t*>("x"), 1);
  auto links = engine.linkTable().snapshot();
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].own, "QQ1AA");
  EXPECT_EQ(links[0].remote, "QQ2BB-3");
  EXPECT_EQ(links[0].status, LinkStatus::Connecting);
  EXPECT_EQ(links[0].state, LinkState::Disconnected);
  EXPECT_EQ(links[0].outstanding, 1u);
  EXPECT_EQ(links[0].frack[0], 3);
  tick();  // the SABM goes out
  links = engine.linkTable().snapshot();
  EXPECT_EQ(links[0].state, LinkState::AwaitingConnection);
  EXPECT_TRUE(links[0].t1Running);
  EXPECT_EQ(links[0].outstanding, 0u);  // the connect request's reset emptied it
  port().txQueue.append(allocFrame());
  const auto ports = engine.portTable().snapshot();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_TRUE(ports[0].active);  // taken as running, without a line
  EXPECT_EQ(ports[0].retries, 2);
  EXPECT_EQ(ports[0].framesWaiting, 1u);
  sent();
}

TEST_F(LinkEngineTest, OutgoingConnectionAndRelease) {
  engine.connect("QQ1AA", "QQ2BB", 0, 0xF0);
  EXPECT_EQ(tick(), std::vector<uint8_t>{ax25::kSABM | kPF});
  hear(ax25::kUA | kPF, false);
  auto n = owner.take();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].text, "*** CONNECTED With Station QQ2BB\r");

  engine.disconnect("QQ1AA", "QQ2BB", 0);
  EXPECT_EQ(tick(), std::vector<uint8_t>{ax25::kDISC | kPF});
  hear(ax25::kUA | kPF, false);
  EXPECT_TRUE(owner.take().empty());  // disconnecting to disconnected: the tick reports it
  tick();
  runLinkMessages();
  n = owner.take();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].text, "*** DISCONNECTED From Station QQ2BB\r");
  EXPECT_EQ(int(engine.linkTable().count()), 0);
}

TEST_F(LinkEngineTest, DamaLinksHoldTheChannelGrabWhileTheyAreDamaLinks) {
  connectIncoming();
  port().paramsRequest = 0;
  hear(0x11, true, /*dama=*/true);  // the master's poll
  EXPECT_TRUE(link()->isDama());
  EXPECT_EQ(port().channelGrab, 1);
  EXPECT_EQ(port().paramsRequest, 1);
  hear(0x11, true, true);
  EXPECT_EQ(port().channelGrab, 1);
  // A restart keeps the DAMA state of the SABM that starts it over: a
  // master's keeps the link under it, one without the DAMA bit frees it,
  // and the count follows.
  hear(ax25::kSABM | kPF, true, true);
  EXPECT_TRUE(link()->isDama());
  EXPECT_EQ(port().channelGrab, 1);
  hear(ax25::kSABM | kPF, true, false);
  EXPECT_FALSE(link()->isDama());
  EXPECT_EQ(port().channelGrab, 0);
  hear(0x11, true, true);
  ASSERT_EQ(port().channelGrab, 1);

  // Our release, answered: the tick's report gives the grab back.
  engine.disconnect("QQ1AA", "QQ2BB", 0);
  tick();
  port().paramsRequest = 0;
  hear(ax25::kUA | kPF, false, true);
  EXPECT_EQ(port().channelGrab, 1);
  tick();
  EXPECT_EQ(port().channelGrab, 0);
  EXPECT_EQ(port().paramsRequest, 1);
  runLinkMessages();
  EXPECT_EQ(int(engine.linkTable().count()), 0);

  // The master releases us: the dispatch gives it back.
  connectIncoming();
  hear(0x11, true, true);
  ASSERT_EQ(port().channelGrab, 1);
  hear(ax25::kDISC | kPF, true, true);
  EXPECT_EQ(port().channelGrab, 0);
  EXPECT_EQ(int(engine.linkTable().count()), 0);
}

TEST_F(LinkEngineTest, LinksKeepTheirIdsWhileTheTableMoves) {
  connectIncoming();
  ax25::encodeCall("QQ3CC", peer);
  connectIncoming();
  ASSERT_EQ(int(engine.linkTable().count()), 2);
  link(0)->setStatus(LinkStatus::Disconnected);
  link(1)->setStatus(LinkStatus::RetriedOut);
  tick();
  ASSERT_EQ(host.linkMessages.size(), 2u);
  runLinkMessages();
  EXPECT_EQ(int(engine.linkTable().count()), 0);
  auto n = owner.take();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[1].text, "*** DISCONNECTED RETRYOUT With QQ3CC\r");

  // A link that came back before its report was handled stays, and is
  // reported again when it ends again.
  connectIncoming();
  link()->setStatus(LinkStatus::Disconnected);
  tick();
  link()->setStatus(LinkStatus::Connected);
  runLinkMessages();
  EXPECT_EQ(int(engine.linkTable().count()), 1);
  EXPECT_TRUE(owner.take().empty());
  link()->setStatus(LinkStatus::Disconnected);
  tick();
  EXPECT_EQ(host.linkMessages.size(), 1u);
}

TEST_F(LinkEngineTest, FramesHeardThroughDigipeatersMakeALinkThatAnswersBackThroughThem) {
  uint8_t path[2][7];
  ax25::encodeCall("DIGI1", path[0]);
  ax25::encodeCall("DIGI2", path[1]);
  auto heardVia = [&](uint8_t control, bool dama) {
    FrameBuffer* b = allocFrame();
    ax25::buildLinkFrame(b, 0, us, peer, path[0], 2, 7, control, true);
    b->data[15 + 6] |= ax25::kCHBit;  // both have repeated it
    b->data[22 + 6] |= ax25::kCHBit;
    if (dama) b->data[22 + 6] &= uint8_t(~ax25::kReserved5);
    engine.processFrame(b->data, b->length, 0, false);
    freeFrame(b);
  };
  heardVia(ax25::kSABM | kPF, false);
  ASSERT_EQ(int(engine.linkTable().count()), 1);
  EXPECT_EQ(owner.take().size(), 1u);
  EXPECT_EQ(link()->digipeaterCount(), 2u);
  EXPECT_EQ(link()->frackTable()[0], 3 * 2 * 3);
  tick();                // the UA
  heardVia(0x11, true);  // an RR poll from under a DAMA master
  EXPECT_TRUE(link()->isDama());
  EXPECT_EQ(port().channelGrab, 1);
  engine.protocolTick();
  FrameBuffer* rr = port().txQueue.take();
  ASSERT_NE(rr, nullptr);
  ASSERT_EQ(rr->length, 15u + 14u + 1u);
  EXPECT_TRUE(ax25::sameAddress(rr->data + 15, path[1]));  // the last heard first
  EXPECT_TRUE(ax25::sameAddress(rr->data + 22, path[0]));
  EXPECT_FALSE(rr->data[15 + 6] & ax25::kCHBit);
  EXPECT_TRUE(rr->data[22 + 6] & ax25::kEndBit);
  EXPECT_EQ(rr->data[29], 0x11);  // RR, F, N(R) 0
  freeFrame(rr);
}

TEST_F(LinkEngineTest, ShutdownDropsEveryLinkWithoutFrames) {
  connectIncoming();
  ax25::encodeCall("QQ3CC", peer);
  connectIncoming();
  engine.sendData("QQ1AA", "QQ3CC", 0, reinterpret_cast<const uint8_t*>("x"), 1);
  engine.destroyAllLinks();
  EXPECT_EQ(int(engine.linkTable().count()), 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(owner.take().empty());
  EXPECT_TRUE(tick().empty());
}

// ---- faults found by running against other stacks ----

// A DM while connected ends the link, and the owner hears of it; an FRMR
// or the peer's SABM sets it up again, and the owner hears of that; what
// the owner queued is not dropped without a word.
TEST_F(LinkEngineTest, ResetsAndEndsByThePeerAreToldToTheOwner) {
  connectIncoming();
  hear(ax25::kDM, false);
  auto n = owner.take();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].text, "*** DISCONNECTED From Station QQ2BB\r");
  EXPECT_EQ(engine.linkTable().count(), 0);
  for (uint8_t c : tick(20)) EXPECT_NE(c & ~kPF, ax25::kSABM);

  connectIncoming();
  engine.sendData("QQ1AA", "QQ2BB", 0, reinterpret_cast<const uint8_t*>("queued"), 6);
  hear(ax25::kFRMR, false);
  std::vector<uint8_t> out;
  for (int t = 0; t < 20 && out.empty(); ++t) out = tick();  // after the hold-off
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], ax25::kSABM | kPF);
  hear(ax25::kUA | kPF, false);
  n = owner.take();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].text, "*** CONNECTED With Station QQ2BB\r");
  out.clear();
  for (int t = 0; t < 20 && out.empty(); ++t) out = tick();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0] & 0x0F, 0x00);  // the queued data, I frame N(S) 0
  hear(0x31, false);               // RR, F, N(R) 1
  EXPECT_EQ(engine.linkTable().count(), 1);

  hear(ax25::kSABM | kPF, true);
  n = owner.take();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].text, "*** CONNECTED To Station QQ2BB\r");
}

// The DAMA master's SABM opens a DAMA link, and it stays one.
TEST_F(LinkEngineTest, TheMastersSabmOpensADamaLink) {
  port().paramsRequest = 0;
  hear(ax25::kSABM | kPF, true, /*dama=*/true);
  ASSERT_EQ(engine.linkTable().count(), 1);
  EXPECT_TRUE(link()->isDama());
  EXPECT_EQ(port().channelGrab, 1);
  EXPECT_EQ(port().paramsRequest, 1);
  EXPECT_EQ(tick(), std::vector<uint8_t>{ax25::kUA | kPF});
  // Data waits for the master's poll.
  engine.sendData("QQ1AA", "QQ2BB", 0, reinterpret_cast<const uint8_t*>("x"), 1);
  EXPECT_TRUE(tick(20).empty());
  hear(0x11, true, true);
  EXPECT_EQ(tick(), std::vector<uint8_t>{0x00});  // I frame without P
  // The master's SABM on the running link keeps it a DAMA link.
  hear(ax25::kSABM | kPF, true, true);
  EXPECT_TRUE(link()->isDama());
  EXPECT_EQ(port().channelGrab, 1);
}

// Frames that come after a link has ended give the owner no further
// notice; a stray command with P is answered with DM and F.
TEST_F(LinkEngineTest, StrayFramesAfterTheEndGiveNoNotice) {
  // Our call retries out; then the peer's late UA comes.
  engine.connect("QQ1AA", "QQ2BB", 0, 0xF0);
  tick(100);
  runLinkMessages();
  auto n = owner.take();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].text, "*** DISCONNECTED RETRYOUT With QQ2BB\r");
  hear(ax25::kUA | kPF, false);
  tick(20);
  runLinkMessages();
  EXPECT_TRUE(owner.take().empty());
  EXPECT_EQ(engine.linkTable().count(), 0);

  // The peer released us, but our UA was lost: its DISC again, and its
  // other frames on their way.
  connectIncoming();
  hear(ax25::kDISC | kPF, true);
  ASSERT_EQ(owner.take().size(), 1u);
  sent();
  struct Stray {
    uint8_t control;
    bool command;
    std::vector<uint8_t> answer;
  } strays[] = {
      {ax25::kDISC | kPF, true, {ax25::kDM | kPF}},
      {0x10, true, {ax25::kDM | kPF}},  // I frame with P
      {0x00, true, {}},                 // I frame without P
      {0x01, false, {}},                // RR response
      {0x11, true, {ax25::kDM | kPF}},  // RR poll
  };
  for (const Stray& s : strays) {
    hear(s.control, s.command, false, "x");
    EXPECT_EQ(tick(20), s.answer) << int(s.control);
    runLinkMessages();
    EXPECT_TRUE(owner.take().empty()) << int(s.control);
    EXPECT_EQ(engine.linkTable().count(), 0) << int(s.control);
  }
}

}  // namespace
}  // namespace kvx
