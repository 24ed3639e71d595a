// kvxpe decodes what a TNC hears: NET/ROM, IP and ARP frames from a fake
// TNC come out on the console monitor as decoded lines.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "engine/net/packet_builder.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/process.h"
#include "tests/support/running_engine.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

using net::build::addr;
using net::build::Bytes;

// Feeds a NET/ROM, an IP and an ARP frame through a fake TNC into a running engine and compares
// the console text with the expected decoding. The settings must be on disk before the engine
// starts, and the output is examined only after the last frame's final line appears. The helper
// copies by range, so zero bytes in a payload survive.
std::string info(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

TEST(DecodersMonitor, HeardFramesAreDecodedOnTheConsole) {
  test::TempDir work, runtime;
  test::FakeTnc tnc;
  work.write("KVXPE.INI", "[MAIN]\nPORTS=1\n[COMPORTS]\nCOM1=" + tnc.device() + "\n");
  work.write("port0.ini", "[COMMUNICATION]\nPORT=COM1\n");
  test::RunningEngine engine(work.path(), runtime.path(), {"--monitor"}, {{"TZ", "UTC"}});
  ASSERT_TRUE(engine.ready()) << engine->err();
  test::Process& p = engine.process();

  net::build::TcpHeader syn;
  // Two no-ops, then option 2 of length 4 holding 0x059C = 1436, the MSS expected below, then zero
  // padding. These 8 bytes make the TCP header 28 long; 20 of IP give len:48.
  syn.options = {1, 1, 2, 4, 0x05, 0x9C, 0, 0};
  tnc.feed(test::kissFrame(test::uiFrame(
      "NODES", "QQ9ZZ-7",
      info(net::build::netromBroadcast("HUB", {{"QQ1AB", "ND1", "QQ9ZZ-7", 192}})), 0xCF)));
  tnc.feed(test::kissFrame(
      test::uiFrame("QQ2CD", "QQ1AB", info(net::build::ipv4({}, net::build::tcp(syn))), 0xCC)));
  tnc.feed(test::kissFrame(test::uiFrame(
      "QST", "QQ1AB", info(net::build::arp(1, "QQ1AB", addr(44, 1, 2, 3), "", addr(44, 9, 9, 9))),
      0xCD)));
  ASSERT_TRUE(p.waitOut("target IPaddr 44.9.9.9\n", 10000)) << p.out() << p.err();

  // The console shows each carriage return as a line end.
  const std::string out = p.out();
  // The match stops at the bracket and the next resumes where it closes, so the text between is
  // not compared.
  EXPECT_NE(out.find(" 1:Fm QQ9ZZ-7 To NODES <UI pid=CF Len=28 >["), std::string::npos) << out;
  EXPECT_NE(out.find("]\nFF HUB    (NetRom Routing)\n"
                     "       QQ1AB  ND1            QQ9ZZ-7    192\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("]\nIP:len:48 44.1.1.1->44.2.2.2 ihl:20 ttl:64 prot TCP\n"
                     "TCP:1024->23 Seq:x1000 SYN Wnd:2048 MSS:1436\n"),
            std::string::npos)
      << out;
  // 30 is 8 fixed ARP bytes plus two pairs of 7-byte callsign and 4-byte IP address; the empty
  // target callsign still takes its 7.
  EXPECT_NE(out.find(" 1:Fm QQ1AB To QST <UI pid=CD Len=30 >["), std::string::npos) << out;
  EXPECT_NE(out.find("]\nARP: len 30 hwtype AX25 prot IP op REQUEST\n"
                     "sender IPaddr 44.1.2.3 hwaddr QQ1AB\n"
                     "target IPaddr 44.9.9.9\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(p.stop(SIGTERM, 10000), 0);
}

}  // namespace
}  // namespace kvx
