// Whole monitor lines: frames through the engine's received-frame path with
// the decoders installed, as the engine program runs them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/net/packet_builder.h"
#include "engine/net/protocol_decoders.h"
#include "engine/station/engine.h"
#include "engine/station/server_wiring.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/temp_dir.h"

namespace kvx::net {
namespace {

using build::addr;
using build::Bytes;

// A copy of a published line, kept so that tests can read it after the observer call has returned.
struct Line {
  char kind;
  std::string text;
};

class Capture : public MonitorObserver {
 public:
  void monitorPublished(const MonitorEvent& ev) override {
    lines.push_back({ev.kind, std::string(ev.line, ev.length)});
  }
  std::vector<Line> lines;
};

// Members are built in the order they are declared: wiring takes the address of decoders, and
// engine is constructed from host, dir and wiring, so those must stay above it.
class MonitorPath : public ::testing::Test {
 protected:
  MonitorPath() : engine(host, dir.path(), wiring) {
    engine.setGmt(true);  // 1700000000 is 22:13:20 UTC
    engine.monitor().add(&capture);
  }
  // Gives the newest line, as lines gather over several calls. If nothing was ever published, an
  // empty line with kind 0 makes the comparison fail instead of reading back() of an empty vector.
  Line run(const std::vector<uint8_t>& frame, bool echo = false) {
    engine.processFrame(frame.data(), frame.size(), 0, echo);
    return capture.lines.empty() ? Line{0, ""} : capture.lines.back();
  }
  static std::string info(const Bytes& b) { return std::string(b.begin(), b.end()); }

  test::TempDir dir;
  test::FakeHost host;
  ProtocolDecoders decoders;
  ServerWiring wiring = [this] {
    ServerWiring w;
    w.monitorDecoders = &decoders;
    return w;
  }();
  KISS engine;
  Capture capture;
};

TEST_F(MonitorPath, NetRomBroadcast) {
  // Len=49 is the 0xFF byte, a 6-character alias and two entries of 21 bytes.
  const Bytes payload = build::netromBroadcast(
      "HUB", {{"QQ1AB", "ND1", "QQ9ZZ-7", 192}, {"QQ2CD-2", "ND2", "QQ9ZZ-7", 150}});
  const Line l = run(test::uiFrame("NODES", "QQ9ZZ-7", info(payload), 0xCF));
  EXPECT_EQ(l.kind, 'U');
  EXPECT_EQ(l.text,
            " 1:Fm QQ9ZZ-7 To NODES <UI pid=CF Len=49 >[22:13:20]\r"
            "FF HUB    (NetRom Routing)\r"
            "       QQ1AB  ND1            QQ9ZZ-7    192\n"
            "     QQ2CD-2  ND2            QQ9ZZ-7    150\n");
}

TEST_F(MonitorPath, TcpOverIp) {
  build::TcpHeader syn;
  // Two one-byte fillers, then option 2 of length 4 holding 0x059C, which is the MSS of 1436, then
  // padding to 8 bytes. With two 20-byte headers that makes Len=48.
  syn.options = {1, 1, 2, 4, 0x05, 0x9C, 0, 0};
  const Bytes payload = build::ipv4({}, build::tcp(syn));
  const Line l = run(test::uiFrame("QQ2CD", "QQ1AB", info(payload), 0xCC));
  EXPECT_EQ(l.kind, 'U');
  EXPECT_EQ(l.text,
            " 1:Fm QQ1AB To QQ2CD <UI pid=CC Len=48 >[22:13:20]\r"
            "IP:len:48 44.1.1.1->44.2.2.2 ihl:20 ttl:64 prot TCP\n"
            "TCP:1024->23 Seq:x1000 SYN Wnd:2048 MSS:1436\n");
}

TEST_F(MonitorPath, ArpRequestEchoedKeepsItsKind) {
  // The empty target call is built as seven zero bytes, and the target line then shows no hwaddr.
  const Bytes payload = build::arp(1, "QQ1AB", addr(44, 1, 2, 3), "", addr(44, 9, 9, 9));
  const Line l = run(test::uiFrame("QST", "QQ1AB", info(payload), 0xCD), true);
  EXPECT_EQ(l.kind, 'U');
  EXPECT_EQ(l.text,
            " 1:Fm QQ1AB To QST <UI pid=CD Len=30 >[22:13:20]\r"
            "ARP: len 30 hwtype AX25 prot IP op REQUEST\n"
            "sender IPaddr 44.1.2.3 hwaddr QQ1AB\n"
            "target IPaddr 44.9.9.9\n");
}

TEST_F(MonitorPath, X25InAnIFrame) {
  // Group 1 and channel 5 read as hexadecimal LCI 105. Type 0x74 holds R3 in its top three bits,
  // the M bit 0x10, and S2 in bits 1 to 3.
  std::vector<uint8_t> f =
      test::uiFrame("QQ2CD", "QQ1AB", info(build::x25(0x10, 1, 5, 0x74, build::text("hi"))), 0x01);
  f[15] = 0x22;  // I frame, N(R) 1, N(S) 1
  const Line l = run(f);
  EXPECT_EQ(l.kind, 'I');
  EXPECT_EQ(l.text,
            " 1:Fm QQ1AB To QQ2CD <I R1 S1 pid=1 Len=5 >[22:13:20]\r"
            "X.25: LCI 105 : DATA R3 S2 M\nhi\r");
}

// The same two bytes go in under two pids, so the difference in output comes from the pid alone.
TEST_F(MonitorPath, FlexNetAndOtherPids) {
  EXPECT_EQ(run(test::uiFrame("QQ2CD", "QQ1AB", "3+", 0xCE)).text,
            " 1:Fm QQ1AB To QQ2CD <UI pid=CE Len=2 >[22:13:20]\r"
            "(FlexNet: Routing\n  Request token)\n");
  // Text frames are not the decoders' business.
  EXPECT_EQ(run(test::uiFrame("QQ2CD", "QQ1AB", "3+", 0xF0)).text,
            " 1:Fm QQ1AB To QQ2CD <UI pid=F0 Len=2 >[22:13:20]\r3+\r\r");
}

}  // namespace
}  // namespace kvx::net
