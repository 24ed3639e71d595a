// A serial KISS TNC port against a fake TNC on a pty, with the real port
// thread: what the engine writes at start, frames both ways, requests.
#include "engine/ports/serialport.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <thread>

#include "common/platform/message_box.h"
#include "common/platform/profile.h"
#include "common/platform/serial_line.h"
#include "engine/station/engine.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

using Bytes = std::vector<uint8_t>;

struct Lines : MonitorObserver {
  std::mutex m;
  std::vector<std::string> lines;
  std::vector<char> kinds;
  void monitorPublished(const MonitorEvent& ev) override {
    std::lock_guard<std::mutex> g(m);
    lines.emplace_back(ev.line, ev.length);
    kinds.push_back(ev.kind);
  }
  size_t count() {
    std::lock_guard<std::mutex> g(m);
    return lines.size();
  }
};

struct SerialTnc : testing::Test {
  test::TempDir dir;
  test::FakeTnc tnc;
  test::FakeHost host;
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter scope{&boxes};
  std::unique_ptr<KISS> k;
  Lines lines;

  void start(const std::string& portFile) {
    dir.write("KVXPE.INI", "[MAIN]\nPORTS=1\n[COMPORTS]\nCOM1=" + tnc.device() + "\n");
    dir.write("port0.ini", portFile);
    k = std::make_unique<KISS>(host, dir.path());
    k->monitor().add(&lines);
    k->SetupWindow();
  }
  // Two ports on one line: port 0 owns it, port 1 (KISS id 16, and what
  // extra gives its [TNC] section) shares it.
  void startShared(const std::string& device, const std::string& extra = "") {
    dir.write("KVXPE.INI", "[MAIN]\nPORTS=2\n[COMPORTS]\nCOM1=" + device + "\n");
    dir.write("port0.ini", "[COMMUNICATION]\nPORT=COM1\n[DUALPORT]\nSECONDPORT=1\n");
    dir.write("port1.ini", "[TNC]\nKISSID=16\n" + extra +
                               "[COMMUNICATION]\nPORT=COM1\n"
                               "[DUALPORT]\nSERIALPORT=DISABLE\nMAINPORT=0\n");
    k = std::make_unique<KISS>(host, dir.path());
    k->monitor().add(&lines);
    k->SetupWindow();
  }
  void TearDown() override {
    if (k) k->CleanupWindow();
  }
  // Processes frames the port delivered until pred holds.
  bool pump(const std::function<bool()>& pred) {
    return test::waitFor(5000, [&] {
      host.runFrameMessages(*k);
      return pred();
    });
  }
  // The KISS frames written after the text commands.
  std::vector<Bytes> kissFrames() { return tnc.frames(); }
};

TEST_F(SerialTnc, StartWritesCommandsThenParametersInOrder) {
  start(
      "[TNC]\nINITKISS2=^[@K\nTXDELAY=30\nTXTAIL=6\nPERSIST=64\nSLOTIME=10\nFULLDUPLEX=1\n"
      "[COMMUNICATION]\nPORT=COM1\n");
  serialport* p = k->radioPort(0);
  ASSERT_TRUE(p->isActive());
  EXPECT_TRUE(p->isOwner());
  EXPECT_EQ(boxes.count(), 0u);
  ASSERT_TRUE(test::waitFor(5000, [&] { return kissFrames().size() >= 6; }));
  const std::string text = tnc.receivedText();
  EXPECT_EQ(text.substr(0, text.find('\xC0')), "\r\r\x1b[@K\rRESTART\r");
  EXPECT_EQ(kissFrames(), (std::vector<Bytes>{{1, 30}, {4, 6}, {7, 0}, {2, 64}, {3, 10}, {5, 1}}));
  // Each parameter frame comes back as an echo too (too short for a line).
  EXPECT_EQ(lines.count(), 0u);
}

TEST_F(SerialTnc, FramesFromTheTncSplitAnywhere) {
  start("[COMMUNICATION]\nPORT=COM1\n");
  Bytes ui = test::kissFrame(test::uiFrame("CQ", "QQ1AB", "hello"));
  Bytes two = ui;
  two.insert(two.end(), ui.begin(), ui.end());
  tnc.feed(Bytes(two.begin(), two.begin() + 5));
  tnc.feed(Bytes(two.begin() + 5, two.begin() + 27));
  tnc.feed(Bytes(two.begin() + 27, two.end()));
  ASSERT_TRUE(pump([&] { return lines.count() >= 2; }));
  EXPECT_EQ(lines.lines[0].substr(0, 37), " 1:Fm QQ1AB To CQ <UI pid=F0 Len=5 >[");
  EXPECT_EQ(lines.lines[0].substr(lines.lines[0].size() - 7), "hello\r\r");
  EXPECT_EQ(lines.kinds[1], 'U');
  EXPECT_EQ(std::string(k->radioPort(0)->heard[0].call), "QQ1AB");
}

TEST_F(SerialTnc, AFrameHeardIsHandedOnWhileTheLineStaysBusy) {
  start("[COMMUNICATION]\nPORT=COM1\n");
  // A busy channel: the TNC hands over a frame every 20 ms, so the line is
  // never quiet for long. The first frame reaches the monitor long before
  // the port's read of 1100 bytes is full (45 frames of 24 bytes).
  const Bytes ui = test::kissFrame(test::uiFrame("CQ", "QQ1AB", "hello"));
  ASSERT_EQ(ui.size(), 24u);
  int fed = 0;
  for (; fed < 45 && lines.count() == 0; ++fed) {
    tnc.feed(ui);
    // The pace of the channel, not a wait for the engine.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    host.runFrameMessages(*k);
  }
  EXPECT_LT(fed, 45) << "no frame was handed on while the line was busy";
  ASSERT_TRUE(pump([&] { return lines.count() >= size_t(fed); }));
}

TEST_F(SerialTnc, SendingEchoesAndEndsWithTheExitFrame) {
  start("[COMMUNICATION]\nPORT=COM1\n");
  ASSERT_TRUE(test::waitFor(5000, [&] { return kissFrames().size() >= 6; }));
  tnc.clearReceived();
  const uint8_t text[] = {'C', 'Q', 0xC0};
  k->sendUnproto("CQ", "QQ1AB", text, 3, 0);
  ASSERT_TRUE(test::waitFor(5000, [&] { return !kissFrames().empty(); }));
  Bytes want = test::uiFrame("CQ", "QQ1AB", std::string("CQ\xC0"));
  want[7] = 0x60;  // unproto frames carry no C bit
  EXPECT_EQ(kissFrames()[0], want);
  ASSERT_TRUE(pump([&] { return lines.count() >= 1; }));
  EXPECT_EQ(lines.kinds[0], 'T');
  tnc.clearReceived();
  k->CleanupWindow();
  k.reset();
  ASSERT_TRUE(tnc.waitReceived(4, 3000));
  EXPECT_EQ(tnc.received(), (Bytes{0xC0, 0xFF, 0xC0, '\r'}));
}

TEST_F(SerialTnc, SmackPortsProbeAndCheckTheirCrc) {
  start("[TNC]\nKISSSUBTYPE=SMACK\nKISSID=16\n[COMMUNICATION]\nPORT=COM1\n");
  ASSERT_TRUE(test::waitFor(5000, [&] { return kissFrames().size() >= 7; }));
  std::vector<Bytes> f = kissFrames();
  // First the probe, KVX to KVX, with the SMACK bit and a CRC.
  EXPECT_EQ(f[0][0], 0x90);
  EXPECT_EQ(f[0].size(), 20u + 2u);
  // Then TXDELAY for KISS id 16: 0x11, still with two CRC bytes.
  ASSERT_EQ(f[1].size(), 4u);
  EXPECT_EQ(f[1][0], 0x11);
  EXPECT_EQ(kiss::smackCrc(f[1].data(), 4), 0);
  // A received frame without a valid CRC is dropped; one with it is shown.
  tnc.feed(test::kissFrame(test::uiFrame("CQ", "QQ1AB", "bad")));
  Bytes good = test::uiFrame("CQ", "QQ1AB", "good");
  good[0] = 0x80;
  uint16_t crc = kiss::smackCrc(good.data(), good.size());
  good.push_back(uint8_t(crc));
  good.push_back(uint8_t(crc >> 8));
  tnc.feed(test::kissFrame(good));
  ASSERT_TRUE(pump([&] { return lines.count() >= 2; }));  // the probe's echo and "good"
  for (const std::string& l : lines.lines) EXPECT_EQ(l.find("bad"), std::string::npos);
  EXPECT_NE(lines.lines.back().find("good"), std::string::npos);
}

TEST_F(SerialTnc, XkissDropsABadChecksumSilently) {
  start("[TNC]\nKISSSUBTYPE=XKISSTYPE\n[COMMUNICATION]\nPORT=COM1\n");
  Bytes bad = test::uiFrame("CQ", "QQ1AB", "bad");
  bad.push_back(0x00);
  Bytes good = test::uiFrame("CQ", "QQ1AB", "good");
  uint8_t x = 0;
  for (uint8_t b : good) x ^= b;
  good.push_back(x);
  tnc.feed(test::kissFrame(bad));
  tnc.feed(test::kissFrame(good));
  ASSERT_TRUE(pump([&] { return lines.count() >= 1; }));
  EXPECT_NE(lines.lines[0].find("good"), std::string::npos);
  EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(SerialTnc, ChannelGrabParametersAndRequestsWaitForAnEmptyQueue) {
  start("[TNC]\nPERSIST=64\nSLOTIME=10\n[COMMUNICATION]\nPORT=COM1\n");
  serialport* p = k->radioPort(0);
  ASSERT_TRUE(test::waitFor(5000, [&] { return kissFrames().size() >= 6; }));
  tnc.clearReceived();
  p->channelGrab = 1;
  p->requestPersistence();  // nothing while DAMA links hold the channel
  p->requestParameters();
  ASSERT_TRUE(test::waitFor(5000, [&] { return kissFrames().size() >= 6; }));
  EXPECT_EQ(kissFrames(), (std::vector<Bytes>{{1, 25}, {4, 4}, {7, 0}, {2, 255}, {3, 1}, {5, 1}}));
  tnc.clearReceived();
  p->channelGrab = 0;
  p->requestPersistence();
  ASSERT_TRUE(test::waitFor(5000, [&] { return kissFrames().size() >= 2; }));
  EXPECT_EQ(kissFrames(), (std::vector<Bytes>{{2, 64}, {3, 10}}));
}

TEST_F(SerialTnc, StepUpWritesOnairBack) {
  start("[TNC]\nONAIR=0\n[COMMUNICATION]\nPORT=COM1\n");
  profile::writeString("AUTO", "MAXBYTES2400", "20000", dir.file("KVXPE.INI"));
  serialport* p = k->radioPort(0);
  p->trafficLevel = 25000;  // above 15000 and 20000, below 70000
  p->requestStepUp();
  ASSERT_TRUE(test::waitFor(5000, [&] { return p->params.ONAIR.load() == 2; }));
  ASSERT_TRUE(test::waitFor(
      5000, [&] { return profile::getInt("TNC", "ONAIR", 0, dir.file("port0.ini")) == 2; }));
  EXPECT_EQ(p->MAXBYTES.load(), 70000u);
}

TEST_F(SerialTnc, EndlessGarbageThenAFrame) {
  start("[COMMUNICATION]\nPORT=COM1\n");
  // Junk before any FEND is dropped without a word; a frame that never
  // ends runs past the assembly buffer: one "Large Packet", not a crash,
  // and nothing of it is delivered.
  Bytes junk(7000);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(1 + i % 150);
  tnc.feed(junk);
  junk[0] = kiss::FEND;
  tnc.feed(junk);
  tnc.feed(test::kissFrame(test::uiFrame("CQ", "QQ1AB", "after")));
  ASSERT_TRUE(pump([&] { return lines.count() >= 1; }));
  EXPECT_EQ(lines.count(), 1u);
  EXPECT_NE(lines.lines.back().find("after"), std::string::npos);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "Large Packet");
  // More of them at once are not said again (a box each would have the
  // operator pressing OK for as long as they come), and the port goes on
  // reading.
  for (int i = 0; i < 5; ++i) tnc.feed(junk);
  tnc.feed(test::kissFrame(test::uiFrame("CQ", "QQ1AB", "still")));
  ASSERT_TRUE(pump([&] { return lines.count() >= 2; }));
  EXPECT_NE(lines.lines.back().find("still"), std::string::npos);
  EXPECT_EQ(boxes.count(), 1u);
}

TEST_F(SerialTnc, OpenFailureAsksAndCanDropAllPorts) {
  dir.write("KVXPE.INI", "[MAIN]\nPORTS=1\n[COMPORTS]\nCOM1=/dev/no-such-tnc\n");
  dir.write("port0.ini", "[COMMUNICATION]\nPORT=COM1\n");
  boxes.answerNext(IDOK);
  boxes.answerNext(IDYES);
  k = std::make_unique<KISS>(host, dir.path());
  k->SetupWindow();
  ASSERT_EQ(boxes.count(), 2u);
  EXPECT_EQ(boxes.boxes()[0].caption, "COM1:");
  EXPECT_EQ(boxes.boxes()[0].text,
            "Can't Open Serial Port\n\r Tnc Will Be IDLE!!\nCOM1 is /dev/no-such-tnc ([COMPORTS] "
            "COM1 of KVXPE.INI): No such file or directory. Is the TNC plugged in and switched "
            "on? Its device is set in [COMPORTS] of KVXPE.INI, e.g. COM1=/dev/ttyUSB0.");
  EXPECT_EQ(boxes.boxes()[1].caption, "OpenComm");
  EXPECT_EQ(host.exits, (std::vector<int>{1}));
  EXPECT_EQ(profile::getInt("MAIN", "PORTS", 9, dir.file("KVXPE.INI")), 0);
  EXPECT_FALSE(k->radioPort(0)->isActive());
}

TEST_F(SerialTnc, SecondaryPortSharesTheLine) {
  startShared(tnc.device(), "TXDELAY=40\n");
  ASSERT_TRUE(k->radioPort(1)->isActive());
  EXPECT_FALSE(k->radioPort(1)->isOwner());
  // Both ports' parameters go out on the one line.
  ASSERT_TRUE(test::waitFor(5000, [&] { return kissFrames().size() >= 12; }));
  int second = 0;
  for (const Bytes& f : kissFrames()) second += f[0] == 0x11 && f[1] == 40;
  EXPECT_EQ(second, 1);
  // Frames from TNC port 2 reach engine port 2.
  Bytes ui = test::uiFrame("CQ", "QQ1AB", "two");
  ui[0] = 0x10;
  tnc.feed(test::kissFrame(ui));
  ASSERT_TRUE(pump([&] { return lines.count() >= 1; }));
  EXPECT_EQ(lines.lines.back().substr(0, 3), " 2:");
}

// Two devices on one line: the wait of one moves the other's bytes too, and
// the other still learns that its write is over.
TEST(SharedLine, EachWriterLearnsOfItsOwnWrite) {
  test::FakeTnc tnc;
  auto line = std::make_shared<SerialLine>();
  ASSERT_TRUE(line->open(tnc.device()));
  line->setKissState(9600);
  SerialDevice owner(line), second(line, /*writeOnly=*/true);
  tnc.stall(true);
  const Bytes big(200000, 'o'), small(100, 's');
  ASSERT_EQ(owner.write(big.data(), big.size()), PortDevice::Io::Pending);
  ASSERT_EQ(second.write(small.data(), small.size()), PortDevice::Io::Pending);
  EXPECT_EQ(second.wait(5, false, true), 0u);  // nothing has gone yet
  tnc.stall(false);
  // The owner's waits move everything, its bytes and the second's.
  ASSERT_TRUE(
      test::waitFor(10000, [&] { return owner.wait(5, false, true) & PortDevice::kWriteDone; }));
  EXPECT_EQ(second.wait(5, false, true), unsigned(PortDevice::kWriteDone));
  ASSERT_TRUE(tnc.waitReceived(big.size() + small.size(), 10000));
  // A write dropped by a purge is over too.
  tnc.stall(true);
  ASSERT_EQ(second.write(big.data(), big.size()), PortDevice::Io::Pending);
  line->purge(false, true);
  EXPECT_EQ(second.wait(5, false, true), unsigned(PortDevice::kWriteDone));
}

// After a backlog on a shared line, each port learns of its own writes'
// end, whichever port's wait moved the bytes: every frame of both goes out
// and is shown as sent once.
TEST_F(SerialTnc, BothPortsOfASharedLineSeeTheirWritesComplete) {
  startShared(tnc.device());
  ASSERT_TRUE(test::waitFor(5000, [&] { return kissFrames().size() >= 12; }));
  // The TNC stalls while both ports queue far more than the line holds.
  tnc.stall(true);
  tnc.clearReceived();
  constexpr int kEach = 60;
  const std::string info(1000, 'x');
  for (int i = 0; i < kEach; ++i)
    for (int port : {0, 1})
      k->sendUnproto("CQ", "QQ1AB", reinterpret_cast<const uint8_t*>(info.data()), info.size(),
                     port);
  // Both ports get stuck behind the full line.
  ASSERT_TRUE(test::waitFor(10000, [&] {
    return k->radioPort(0)->txQueue.count() < kEach && k->radioPort(1)->txQueue.count() < kEach;
  }));
  tnc.stall(false);
  ASSERT_TRUE(pump([&] {
    return k->radioPort(0)->txQueue.count() == 0 && k->radioPort(1)->txQueue.count() == 0 &&
           kissFrames().size() >= 2 * kEach;
  })) << k->radioPort(0)->txQueue.count()
      << " " << k->radioPort(1)->txQueue.count();
  std::map<uint8_t, int> byId;
  for (const Bytes& f : kissFrames()) ++byId[f[0]];
  EXPECT_EQ(byId[0x00], kEach);
  EXPECT_EQ(byId[0x10], kEach);
  ASSERT_TRUE(pump([&] { return lines.count() >= 2u * kEach; }));
  size_t sent[2] = {0, 0};
  {
    std::lock_guard<std::mutex> g(lines.m);
    for (size_t i = 0; i < lines.lines.size(); ++i)
      if (lines.kinds[i] == 'T') ++sent[lines.lines[i][1] == '2' ? 1 : 0];
  }
  EXPECT_EQ(sent[0], size_t(kEach));
  EXPECT_EQ(sent[1], size_t(kEach));
}

// A TNC that takes no bytes (flow control holds the line): the engine's
// end drops what waits, gives the exit frame a few seconds and says that it
// did not go, instead of waiting a minute in silence.
TEST_F(SerialTnc, StoppingWithATncThatTakesNoBytesEndsSoonAndSaysSo) {
  start("[COMMUNICATION]\nPORT=COM1\n");
  ASSERT_TRUE(test::waitFor(5000, [&] { return kissFrames().size() >= 6; }));
  tnc.holdLine(true);
  const uint8_t info[] = {'h', 'e', 'l', 'd'};
  for (int i = 0; i < 5; ++i) k->sendUnproto("CQ", "QQ1AB", info, sizeof info, 0);
  ASSERT_TRUE(test::waitFor(5000, [&] { return k->radioPort(0)->txQueue.count() < 5; }));
  std::atomic<bool> stopped{false};
  std::thread stop([&] {
    k->CleanupWindow();
    stopped = true;
  });
  EXPECT_TRUE(test::waitFor(20000, [&] { return stopped.load(); }));
  stop.join();
  k.reset();
  ASSERT_GE(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes().back().caption, "COM1:");
  EXPECT_EQ(boxes.boxes().back().text,
            "The TNC on " + tnc.device() +
                " takes no bytes: its exit frame was not sent, and it may still be in KISS mode.");
}

double processCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A TNC that goes away (its pty closed, as when a USB adapter is pulled
// out): said once with the device and the reason, the port and the port
// sharing its line show idle and send nothing, the thread does not spin,
// and when the TNC is back it gets its commands and both ports' parameters
// again.
TEST_F(SerialTnc, ATncThatGoesAwayIsSaidOnceAndComesBack) {
  test::FakeTnc gone(dir.file("tnc"));
  startShared(gone.device(), "TXDELAY=40\n");
  auto frames = [&] { return gone.frames(); };
  ASSERT_TRUE(test::waitFor(5000, [&] { return frames().size() >= 12; }));
  const std::string active = "2;Port1 with 0 On COM1 ;Port2 with 0 On COM1 ;";
  ASSERT_EQ(k->portList(), active);

  gone.hangUp();
  ASSERT_TRUE(test::waitFor(5000, [&] { return boxes.count() >= 1; }));
  EXPECT_EQ(boxes.boxes()[0].caption, "COM1:");
  EXPECT_EQ(boxes.boxes()[0].text, "The TNC on " + gone.device() +
                                       " is gone (Input/output error). The port is idle; its "
                                       "line is opened again every 5 seconds.");
  EXPECT_EQ(k->portList(), "2;Port1 0>COM1 IDLE;Port2 0>COM1 IDLE;");
  // Frames for either port are not shown as sent; the thread waits
  // without spinning.
  const uint8_t lost[] = {'l', 'o', 's', 't'};
  const double cpu = processCpuSeconds();
  const auto wall = std::chrono::steady_clock::now();
  k->sendUnproto("CQ", "QQ1AB", lost, sizeof lost, 0);
  k->sendUnproto("CQ", "QQ1AB", lost, sizeof lost, 1);
  ASSERT_TRUE(test::waitFor(10000, [&] {
    host.runFrameMessages(*k);
    return k->radioPort(0)->txQueue.count() == 0 && k->radioPort(1)->txQueue.count() == 0;
  }));
  test::waitFor(2000, [] { return false; });  // two seconds down, nothing to wait for
  const double share =
      (processCpuSeconds() - cpu) /
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  EXPECT_LT(share, 0.10);
  EXPECT_EQ(boxes.count(), 1u);

  gone.comeBack();
  ASSERT_TRUE(test::waitFor(15000, [&] { return frames().size() >= 12; })) << frames().size();
  const std::string text = gone.receivedText();
  EXPECT_EQ(text.substr(0, text.find('\xC0')), "\r\rKISS ON\rRESTART\r");
  int second = 0;
  for (const Bytes& f : frames()) second += f[0] == 0x11 && f[1] == 40;
  EXPECT_EQ(second, 1);  // the sharing port's TXDELAY, sent again
  ASSERT_TRUE(test::waitFor(5000, [&] { return boxes.count() >= 2; }));
  EXPECT_EQ(boxes.boxes()[1].text,
            "The TNC on " + gone.device() + " is back; it was set up again.");
  EXPECT_EQ(k->portList(), active);
  // Sending works again; nothing of the time away was shown as sent.
  gone.clearReceived();
  const uint8_t after[] = {'b', 'a', 'c', 'k'};
  k->sendUnproto("CQ", "QQ1AB", after, sizeof after, 1);
  ASSERT_TRUE(test::waitFor(5000, [&] { return !frames().empty(); }));
  EXPECT_EQ(frames()[0][0], 0x10);
  ASSERT_TRUE(pump([&] { return lines.count() >= 1; }));
  std::lock_guard<std::mutex> g(lines.m);
  for (const std::string& l : lines.lines) EXPECT_EQ(l.find("lost"), std::string::npos) << l;
}

// The same for a TNC reached over TCP whose peer goes: said once, and
// when the peer listens again the line is connected and set up again.
TEST_F(SerialTnc, ATncOverTcpThatGoesAwayIsConnectedAgain) {
  int tcpPort = 0;
  const int lfd = test::listenOnLoopback(tcpPort);
  ASSERT_GE(lfd, 0);
  const std::string device = "tcp:127.0.0.1:" + std::to_string(tcpPort);
  dir.write("KVXPE.INI", "[MAIN]\nPORTS=1\n[COMPORTS]\nCOM1=" + device + "\n");
  dir.write("port0.ini", "[COMMUNICATION]\nPORT=COM1\n");
  k = std::make_unique<KISS>(host, dir.path());
  k->SetupWindow();
  // What the engine writes to an accepted connection, up to the six
  // parameter frames after its commands.
  auto startUp = [&](int peer) {
    std::string got;
    test::waitFor(15000, [&] {
      char buf[4096];
      pollfd p{peer, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) {
        const ssize_t n = ::read(peer, buf, sizeof buf);
        if (n > 0) got.append(buf, size_t(n));
      }
      return test::occurrences(got, "\xC0") >= 12;
    });
    return got.substr(0, got.find('\xC0'));
  };
  int peer = ::accept(lfd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  EXPECT_EQ(startUp(peer), "\r\rKISS ON\rRESTART\r");
  ::close(peer);
  ASSERT_TRUE(test::waitFor(5000, [&] { return boxes.count() >= 1; }));
  EXPECT_EQ(boxes.boxes()[0].text, "The TNC on " + device +
                                       " is gone (Connection reset by peer). The port is idle; "
                                       "its line is opened again every 5 seconds.");
  EXPECT_FALSE(k->radioPort(0)->isActive());
  pollfd p{lfd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 15000), 1);
  peer = ::accept(lfd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  EXPECT_EQ(startUp(peer), "\r\rKISS ON\rRESTART\r");
  ASSERT_TRUE(test::waitFor(5000, [&] { return boxes.count() >= 2; }));
  EXPECT_TRUE(k->radioPort(0)->isActive());
  k->CleanupWindow();
  k.reset();
  ::close(peer);
  ::close(lfd);
}

TEST_F(SerialTnc, MakingAPortDoesNoIoItsStartStepOpens) {
  dir.write("KVXPE.INI", "[COMPORTS]\nCOM1=" + tnc.device() + "\n");
  dir.write("port0.ini", "[COMMUNICATION]\nPORT=COM1\n");
  dir.write("port1.ini", "[TNC]\nTYPE=DRSI\n");
  k = std::make_unique<KISS>(host, dir.path());
  serialport tncPort(readPortSettings(dir.file("port0.ini")), dir.file("port0.ini"),
                     dir.file("KVXPE.INI"), k->portContext(), 0);
  EXPECT_FALSE(tncPort.isActive());
  EXPECT_EQ(tnc.received().size(), 0u);
  tncPort.start();
  ASSERT_TRUE(tncPort.isActive());
  ASSERT_TRUE(test::waitFor(5000, [&] { return tnc.receivedText().size() >= 18; }));
  EXPECT_EQ(tnc.receivedText().substr(0, 18), "\r\rKISS ON\rRESTART\r");
  // A card whose driver is not installed (no [DEVICES] entry) is idle,
  // with its family's one message, and only once it starts.
  serialport card(readPortSettings(dir.file("port1.ini")), dir.file("port1.ini"),
                  dir.file("KVXPE.INI"), k->portContext(), 1);
  EXPECT_EQ(boxes.count(), 0u);
  card.start();
  EXPECT_FALSE(card.isActive());
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text.substr(0, 22), "KvxDrsi.vxd Not Found!");
  EXPECT_EQ(boxes.boxes()[0].caption, "KVX Packet Engine");
  tncPort.Stop();
}

}  // namespace
}  // namespace kvx
