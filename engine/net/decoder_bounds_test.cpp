// Packets cut anywhere and packets of noise: every decoder shows what it
// can and stays inside the bytes it was given (the packets lie in heap
// blocks of their exact size, so the sanitizer build catches a read past
// the end).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/net/packet_builder.h"

namespace kvx::net {
namespace {

using build::addr;
using build::Bytes;

struct Sample {
  uint8_t pid;
  Bytes packet;
};

std::vector<Sample> samples() {
  build::TcpHeader syn;
  syn.options = {1, 1, 2, 4, 0x05, 0x9C, 0, 0};
  build::IpHeader udp;
  udp.protocol = 17;
  build::IpHeader icmp;
  icmp.protocol = 1;
  build::IpHeader rspf;
  rspf.protocol = 73;
  build::Packet update;
  update.u8(3).u8(1).u8(1).u8(1).be16(0).u8(4).u8(1).be16(7);
  update.ip4(44, 0, 0, 1).be16(5).u8(0).u8(1).u8(1).u8(2).u8(3).u8(1).u8(24).ip4(44, 1, 2, 0);
  const Bytes rip = build::rip(2, 2, {{addr(44, 1, 0, 0), 0xFFFF0000, 1}});
  const Bytes connect =
      build::netrom("QQ1AB", "QQ2CD", 7, {3, 4, 0, 0}, 1,
                    build::Packet().u8(4).call("QQ3EF").call("QQ4GH").u8(0x84).u8(3));
  return {
      {0x01, build::x25(0x10, 1, 5, 11, {0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 'd'})},
      {0x01, build::x25(0x10, 1, 5, 19, {9, 1})},
      {0xCC, build::ipv4({}, build::tcp(syn, build::text("data")))},
      {0xCC, build::ipv4(udp, build::udp(520, 520, rip))},
      {0xCC, build::ipv4(icmp, build::icmp(3, 3, 0, 0, build::ipv4(udp, build::udp(1, 2, {}))))},
      {0xCC, build::ipv4(rspf, update)},
      {0xCD, build::arp(1, "QQ1AB-1", addr(44, 1, 2, 3), "QQ2CD", addr(44, 9, 9, 9))},
      {0xCE, build::text("3QQ1AB 09123 +")},
      {0xCE, build::text("6#4711")},
      {0xCF, build::netromBroadcast("HUB", {{"QQ1AB", "ND1", "QQ9ZZ", 192}})},
      {0xCF, connect},
      {0xCF, build::netrom("QQ1AB", "QQ2CD", 7, {12, 12, 0, 0}, 0,
                           build::ipv4(icmp, build::icmp(8, 0, 1, 1)))},
  };
}

// The start every text of a decoder has.
std::string expectedStart(uint8_t pid, const Bytes& p) {
  switch (pid) {
    case 0x01:
      return "X.25: ";
    case 0xCC:
      return "IP:";
    case 0xCD:
      return "ARP: len ";
    case 0xCE:
      return "(FlexNet:";
    default:
      if (!p.empty() && p[0] == 0xFF) return "FF ";
      if (!p.empty() && p[0] == 0xFE) return "NetRom Poll: ";
      return "(NetRom:";
  }
}

void check(const Sample& s, size_t n, int format) {
  const Bytes cut(s.packet.begin(), s.packet.begin() + ptrdiff_t(n));
  const std::string text = build::decodeToText(s.pid, cut, format);
  const std::string start = expectedStart(s.pid, cut);
  ASSERT_EQ(text.compare(0, start.size(), start), 0)
      << "pid " << int(s.pid) << ", " << n << " bytes: " << text;
  // A NUL would end the line early for every client that reads it as text.
  ASSERT_EQ(text.find('\0'), std::string::npos) << "pid " << int(s.pid) << ", " << n << " bytes";
  // Every text ends its line, so the next monitor line starts on its own.
  ASSERT_TRUE(!text.empty() && (text.back() == '\r' || text.back() == '\n'))
      << "pid " << int(s.pid) << ", " << n << " bytes: " << text;
}

TEST(DecoderBounds, EveryCutOfEverySample) {
  for (const Sample& s : samples())
    for (size_t n = 0; n <= s.packet.size(); ++n)
      for (int format = 0; format <= 3; ++format) check(s, n, format);
}

TEST(DecoderBounds, Noise) {
  std::mt19937 rng(7);
  const uint8_t pids[] = {0x01, 0xCC, 0xCD, 0xCE, 0xCF};
  for (int i = 0; i < 4000; ++i) {
    Sample s{pids[i % 5], Bytes(rng() % 300)};
    for (uint8_t& b : s.packet) b = uint8_t(rng());
    // Noise that starts like the real thing reaches deeper.
    if (s.pid == 0xCC && !s.packet.empty()) s.packet[0] = 0x45;
    if (s.pid == 0xCE && !s.packet.empty()) s.packet[0] = uint8_t("0123467"[rng() % 7]);
    check(s, s.packet.size(), int(rng() % 3));
  }
}

// A line cut at its bound ends with a CR wherever the cut falls, the last
// place of the line included.
TEST(DecoderBounds, AFullLineStaysWithinItsBoundAndEndsItsLine) {
  const Bytes b = build::netromBroadcast(
      "HUB", std::vector<build::NetRomRoute>(11, {"QQ1AB", "ND1", "QQ9ZZ", 1}));
  for (size_t room = 0; room <= 300; ++room) {
    MonitorLine line;
    line.append(std::string(kMonitorLineMax - room, 'x'));
    ArpContext arp;
    ASSERT_TRUE(ProtocolDecoders().decode(0xCF, b.data(), b.size(), line, 0, arp));
    ASSERT_EQ(line.size(), kMonitorLineMax) << room;
    ASSERT_TRUE(line.truncated()) << room;
    ASSERT_TRUE(line.endsWith('\r')) << room;
  }
  // A text that fills the line exactly and ends it is whole.
  MonitorLine line;
  line.append(std::string(kMonitorLineMax - 1, 'x'));
  line.append('\n');
  EXPECT_FALSE(line.truncated());
  EXPECT_TRUE(line.endsWith('\n'));
}

}  // namespace
}  // namespace kvx::net
