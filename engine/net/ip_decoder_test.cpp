/*
 * Builds IP packets byte by byte, decodes them and compares the complete text, from plain headers
 * through ICMP, TCP, UDP, RIP and RSPF to datagrams nested in each other. The IP and ICMP cases
 * are parameter tables run by one test body each; the other protocols use a helper that wraps
 * their bytes in an IP header, decodes the result and cuts the leading lines off the text. Much of
 * the data is cut short or claims more than it holds, to fix what is still shown before the
 * decoder gives up.
 */
#include <gtest/gtest.h>

#include "engine/net/ip_family.h"
#include "engine/net/packet_builder.h"

namespace kvx::net {
namespace {

using build::addr;
using build::Bytes;
using build::IpHeader;
using build::ipv4;
using build::TcpHeader;

// Decodes from the IP header up, so each protocol below is reached through the real dispatch by
// protocol number and not by calling its decoder directly.
std::string ip(const Bytes& packet) {
  return build::decodeToText(0xCC, packet);
}

IpHeader header(uint8_t protocol) {
  IpHeader h;
  h.protocol = protocol;
  return h;
}

struct Case {
  const char* what;
  Bytes packet;
  const char* text;
  // gtest finds this by argument lookup and prints the case's name for a parameter instead of a
  // dump of its bytes.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }
};

class Ip : public ::testing::TestWithParam<Case> {};

TEST_P(Ip, ShowsPacket) {
  const Case& c = GetParam();
  EXPECT_EQ(ip(c.packet), c.text) << c.what;
}

// flagsOffset is the raw 16-bit field: the low 13 bits count units of 8 bytes, 0x2000 is MF. So
// 185 is shown as offs:1480, and 0x2000 | 3 as offs:24 with MF.
IpHeader fragment(uint16_t flagsOffset, uint8_t protocol = 6) {
  IpHeader h = header(protocol);
  h.id = 77;
  h.flagsOffset = flagsOffset;
  return h;
}

// Protocol 50 has no entry in the decoder's table, so the number is shown and the payload dumped.
// 0x4000 gives DF and 0x8000 CE; the false length 999 must appear unchanged while the payload
// still runs to the end of the frame.
IpHeader withFields() {
  IpHeader h = header(50);
  h.tos = 16;
  h.flagsOffset = 0x4000 | 0x8000;
  h.ttl = 3;
  h.totalLength = 999;
  return h;
}

// Four option bytes raise the header from 20 to 24 bytes. The UDP ports come out right only if the
// payload starts after the options.
IpHeader withOptions(Bytes options) {
  IpHeader h = header(17);
  h.options = options;
  return h;
}

// A first byte of 0x44 claims 4 * 4 = 16 header bytes, below the minimum, and nothing else is
// shown. 0x45 and 0x46 claim 20 and 24: those headers show each field their bytes reach and then
// the note. With only 10 bytes present the addresses at offset 12 are left out, but length, ttl
// and DF still appear.
const Case kHeaders[] = {
    {"later fragment: header and dump, no transport decode",
     ipv4(fragment(185), build::text("abc")),
     "IP:len:23 44.1.1.1->44.2.2.2 ihl:20 ttl:64 id:77 offs:1480\nabc\r"},
    {"middle fragment: offset and MF", ipv4(fragment(0x2000 | 3), build::text("abc")),
     "IP:len:23 44.1.1.1->44.2.2.2 ihl:20 ttl:64 id:77 offs:24 MF\nabc\r"},
    {"first fragment: decoded", ipv4(fragment(0x2000, 17), build::udp(1, 2, build::text("ab"))),
     "IP:len:30 44.1.1.1->44.2.2.2 ihl:20 ttl:64 id:77 offs:0 MF prot UDP\n"
     "UDP:len:10 1->2 Data:2\nab\r"},
    {"tos, DF, CE, length field shown as sent, other protocol", ipv4(withFields(), {'z'}),
     "IP:len:999 44.1.1.1->44.2.2.2 ihl:20 ttl:3 tos:16 DF CE prot 50\nz\r"},
    {"header options skipped", ipv4(withOptions({1, 1, 1, 0}), build::udp(7, 9, {})),
     "IP:len:32 44.1.1.1->44.2.2.2 ihl:24 ttl:64 prot UDP\nUDP:len:8 7->9\n"},
    {"AX.25 inside", ipv4(header(93), {1, 2}),
     "IP:len:22 44.1.1.1->44.2.2.2 ihl:20 ttl:64 prot AX25\n"},
    {"IP inside", ipv4(header(4), ipv4(header(94), {})),
     "IP:len:40 44.1.1.1->44.2.2.2 ihl:20 ttl:64 prot IP\n"
     "IP:len:20 44.1.1.1->44.2.2.2 ihl:20 ttl:64 prot IP\nIP: bad header\n"},
    {"header length below 20", {0x44, 0, 0, 20}, "IP: bad header\n"},
    {"empty", {}, "IP: bad header\n"},
    {"header cut short", Bytes{0x45, 0, 0, 40, 0, 1, 0x40, 0, 64, 6},
     "IP:len:40 ihl:20 ttl:64 DF bad header\n"},
    {"options cut short",
     Bytes{0x46, 0, 0, 24, 0, 1, 0, 0, 9, 6, 0, 0, 44, 1, 1, 1, 44, 2, 2, 2, 1},
     "IP:len:24 44.1.1.1->44.2.2.2 ihl:24 ttl:9 bad header\n"},
};
INSTANTIATE_TEST_SUITE_P(Headers, Ip, ::testing::ValuesIn(kHeaders));

// The datagram an error message returns: the first header and 8 bytes.
Bytes returnedUdp() {
  // The addresses differ from the outer header's, so the expected text shows which of the two
  // headers was decoded.
  IpHeader h = header(17);
  h.src = addr(44, 2, 2, 2);
  h.dst = addr(44, 9, 9, 9);
  h.totalLength = 60;
  // The UDP length field says 40 but no data follows the 8 header bytes, as in a datagram an error
  // message has cut. The IP length of 60 agrees with it: 20 + 40. The text therefore shows len:40
  // with Data:0.
  return ipv4(h, build::udp(1024, 53, {}, 40));
}

// Holds the ICMP bytes alone; the test body adds the IP header, and the expected text starts at
// the ICMP line.
struct IcmpCase {
  const char* what;
  Bytes icmp;
  const char* text;  // after the IP line
  friend void PrintTo(const IcmpCase& c, std::ostream* os) { *os << c.what; }
};
class Icmp : public ::testing::TestWithParam<IcmpCase> {};

TEST_P(Icmp, ShowsMessage) {
  const IcmpCase& c = GetParam();
  const Bytes packet = ipv4(header(1), c.icmp);
  // The IP length depends on the size of each message, so this line is computed and not written
  // into every case.
  const std::string head =
      "IP:len:" + std::to_string(packet.size()) + " 44.1.1.1->44.2.2.2 ihl:20 ttl:64 prot ICMP\n";
  EXPECT_EQ(ip(packet), head + c.text) << c.what;
}

// The two numbers after type and code fill bytes 4 to 7, which the queries show as id and
// sequence. A redirect reads the same bytes as an address: 0x2C00 and 0x0001 become 44.0.0.1. A
// parameter problem takes only the first of them, so 0x0500 gives pointer 5. Code 13 is the last
// unreachable code with a name and 14 falls back to the number. An error message without a body
// still tries to decode the returned datagram, hence "Returned IP: bad header".
const IcmpCase kIcmp[] = {
    {"port unreachable with the returned header", build::icmp(3, 3, 0, 0, returnedUdp()),
     "ICMP:type Unreachable code Port\n"
     "Returned IP:len:60 44.2.2.2->44.9.9.9 ihl:20 ttl:64 prot UDP\n"
     "UDP:len:40 1024->53 Data:0\n"},
    {"unreachable, unnamed code", build::icmp(3, 14, 0, 0),
     "ICMP:type Unreachable code 14\nReturned IP: bad header\n"},
    {"unreachable, last named code", build::icmp(3, 13, 0, 0),
     "ICMP:type Unreachable code Administratively Prohibited\nReturned IP: bad header\n"},
    {"echo request", build::icmp(8, 0, 513, 7, build::text("ping")),
     "ICMP:type Echo Request id:513 seq:7\nping\r"},
    {"echo reply without data", build::icmp(0, 0, 1, 2), "ICMP:type Echo Reply id:1 seq:2\n"},
    {"source quench", build::icmp(4, 0, 0, 0),
     "ICMP:type Source Quench\nReturned IP: bad header\n"},
    {"redirect", build::icmp(5, 1, 0x2C00, 0x0001),
     "ICMP:type Redirect code Host new gateway 44.0.0.1\nReturned IP: bad header\n"},
    {"redirect, TOS and host", build::icmp(5, 3, 0x2C00, 0x0001),
     "ICMP:type Redirect code TOS & Host new gateway 44.0.0.1\nReturned IP: bad header\n"},
    {"time exceeded", build::icmp(11, 1, 0, 0),
     "ICMP:type Time Exceeded code Time Exceeded \ncode Fragment reassembly\n"
     "Returned IP: bad header\n"},
    {"parameter problem", build::icmp(12, 0, 0x0500, 0),
     "ICMP:type Parameter Problem pointer 5\nReturned IP: bad header\n"},
    {"timestamp request", build::icmp(13, 0, 1, 1), "ICMP:type Timestamp Request id:1 seq:1\n"},
    {"timestamp reply", build::icmp(14, 0, 1, 1), "ICMP:type Timestamp Reply id:1 seq:1\n"},
    {"information request", build::icmp(15, 0, 1, 1), "ICMP:type Information Request id:1 seq:1\n"},
    {"information reply", build::icmp(16, 0, 1, 1), "ICMP:type Information Reply id:1 seq:1\n"},
    {"other type", build::icmp(42, 0, 0, 0, {'q'}), "ICMP:type 42\nq\r"},
    {"cut short, named type", {8, 0, 0, 0}, "ICMP:type Echo Request bad header\n"},
    {"cut short, other type", {42}, "ICMP:type 42 bad header\n"},
    {"no bytes", {}, "ICMP:type bad header\n"},
};
INSTANTIATE_TEST_SUITE_P(Messages, Icmp, ::testing::ValuesIn(kIcmp));

// A TCP segment's text after the IP line.
std::string tcpText(const Bytes& segment) {
  // Drops the IP line. If there is no line end the whole text comes back, so a failed comparison
  // shows what was decoded.
  const std::string all = ip(ipv4(header(6), segment));
  const size_t nl = all.find('\n');
  return nl == std::string::npos ? all : all.substr(nl + 1);
}

// Ports, sequence number, window and the SYN flag come from the defaults of TcpHeader; the cases
// vary only the option bytes.
TcpHeader synWith(Bytes options) {
  TcpHeader h;
  h.options = options;
  return h;
}

// The urgent pointer is set whatever the flags are. The ACK PSH case must leave it out and the
// case with all flags must show it, which ties UP to the URG bit.
TcpHeader established(uint8_t flags) {
  TcpHeader h;
  h.src = 23;
  h.dst = 1024;
  h.seq = 0xABCDEF01;
  h.ack = 0x1001;
  h.flags = flags;
  h.window = 1024;
  h.urgent = 0x10;
  return h;
}

// An option is a kind, a length that counts both of these bytes, and its data; kinds 0 and 1 are
// single bytes. For MSS, 0x05 0x9C is 1436. Kind 0 ends the list, so the MSS behind it must not
// appear. Kind 9 with length 0 would hold a plain walk in place for ever; finding MSS:200 after it
// proves that the walk goes on.
TEST(Tcp, SegmentTexts) {
  const struct {
    const char* what;
    Bytes segment;
    const char* text;
  } cases[] = {
      {"SYN with NOP, NOP, MSS 1436", build::tcp(synWith({1, 1, 2, 4, 0x05, 0x9C, 0, 0})),
       "TCP:1024->23 Seq:x1000 SYN Wnd:2048 MSS:1436\n"},
      {"end of the option list", build::tcp(synWith({1, 0, 2, 4, 0x05, 0x9C, 0, 0})),
       "TCP:1024->23 Seq:x1000 SYN Wnd:2048\n"},
      {"MSS 0 is not shown", build::tcp(synWith({2, 4, 0, 0})),
       "TCP:1024->23 Seq:x1000 SYN Wnd:2048\n"},
      {"other options walked past",
       build::tcp(synWith({3, 3, 7, 8, 10, 1, 2, 3, 4, 5, 6, 7, 8, 2, 4, 1, 0, 0, 0, 0})),
       "TCP:1024->23 Seq:x1000 SYN Wnd:2048 MSS:256\n"},
      {"option length 0 moves on", build::tcp(synWith({9, 0, 2, 4, 0, 200, 0, 0})),
       "TCP:1024->23 Seq:x1000 SYN Wnd:2048 MSS:200\n"},
      {"option running past the header", build::tcp(synWith({1, 1, 1, 2})),
       "TCP:1024->23 Seq:x1000 SYN Wnd:2048\n"},
      {"data after ACK PSH", build::tcp(established(0x18), build::text("hello")),
       "TCP:23->1024 Seq:xabcdef01 Ack:x1001 ACK PSH Wnd:1024 Data:5\nhello\r"},
      {"every flag, urgent pointer", build::tcp(established(0xFF)),
       "TCP:23->1024 Seq:xabcdef01 Ack:x1001 CE URG ACK PSH RST SYN FIN Wnd:1024 UP:x10\n"},
      {"header cut short",
       {0x04, 0x00, 0x00, 0x17, 0x00, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0x50, 0x12},
       "TCP:1024->23 Seq:x1000 Ack:x0 ACK SYN bad header\n"},
      {"two bytes", {0x04, 0x00}, "TCP:1024-> bad header\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(tcpText(c.segment), c.text) << c.what;
}

TEST(Tcp, OptionsOutsideThePacketAreNotRead) {
  // The header claims 32 bytes, the packet ends after 24.
  Bytes seg = build::tcp(synWith({2, 4, 5, 0xB4}));
  // The upper four bits count 32-bit words, so 8 claims 32 bytes. The four option bytes that did
  // come form a complete MSS of 1460, yet none is expected: options are left alone unless the
  // whole header is there.
  seg[12] = 8 << 4;
  EXPECT_EQ(tcpText(seg), "TCP:1024->23 Seq:x1000 SYN Wnd:2048\n");
}

// The fourth argument of build::udp overrides the length field. A length of 5 is less than the
// 8-byte header, so the three data bytes that came are neither counted nor dumped.
TEST(Udp, DatagramTexts) {
  auto udpText = [](const Bytes& d) {
    const std::string all = ip(ipv4(header(17), d));
    return all.substr(all.find('\n') + 1);
  };
  EXPECT_EQ(udpText(build::udp(1024, 53, build::text("abc"))), "UDP:len:11 1024->53 Data:3\nabc\r");
  // The count is of the bytes that came, not of the length field.
  EXPECT_EQ(udpText(build::udp(1024, 53, build::text("abc"), 100)),
            "UDP:len:100 1024->53 Data:3\nabc\r");
  EXPECT_EQ(udpText(build::udp(1024, 53, {})), "UDP:len:8 1024->53\n");
  EXPECT_EQ(udpText(build::udp(1024, 53, build::text("abc"), 5)), "UDP:len:5 1024->53\n");
  EXPECT_EQ(udpText({0x04, 0x00, 0x00, 0x35, 0x00}), "UDP:1024->53 bad header\n");
  EXPECT_EQ(udpText({}), "UDP: bad header\n");
}

// Port 520 is what makes the UDP decoder hand its payload to RIP. Without a RIP line the whole
// text is returned, so the mismatch shows where decoding stopped.
std::string ripText(const Bytes& rip) {
  const std::string all = ip(ipv4(header(17), build::udp(520, 520, rip)));
  const size_t at = all.find("RIP:");
  return at == std::string::npos ? all : all.substr(at);
}

// Four entries make the first line full and start a second. The lengths add up: 4 header bytes and
// 4 * 20 for the entries are 84, UDP makes that 92 and IP 112.
TEST(Rip, Version2ShowsThreeEntriesToALine) {
  const Bytes rip = build::rip(2, 2,
                               {{addr(44, 1, 0, 0), 0xFFFF0000, 1},
                                {addr(44, 2, 0, 0), 0xFFFF0000, 2},
                                {addr(44, 3, 3, 0), 0xFFFFFF00, 3},
                                {addr(10, 0, 0, 0), 0xFF000000, 16}},
                               7);
  const std::string all = ip(ipv4(header(17), build::udp(520, 520, rip)));
  EXPECT_EQ(all.substr(0, all.find("RIP:")),
            "IP:len:112 44.1.1.1->44.2.2.2 ihl:20 ttl:64 prot UDP\nUDP:len:92 520->520\n");
  EXPECT_EQ(ripText(rip),
            "RIP:RESPONSE vers:2 entries:4 domain:7:\n"
            "44.1.0.0/16         1  44.2.0.0/16         2  44.3.3.0/24         3  \n"
            "10.0.0.0/8          16 \n");
}

TEST(Rip, EntryVariants) {
  // Version 1: no prefix. Other families are skipped but counted as entries.
  EXPECT_EQ(
      ripText(build::rip(
          2, 1,
          {{addr(44, 0, 0, 0), 0, 1}, {addr(1, 2, 3, 4), 0, 1, 7}, {addr(44, 130, 0, 0), 0, 15}})),
      "RIP:RESPONSE vers:1 entries:3 domain:0:\n44.0.0.0/??         1  "
      "44.130.0.0/??       15 \n");
  // A mask that is not contiguous has no prefix; 0 and all ones are fine.
  EXPECT_EQ(ripText(build::rip(1, 2,
                               {{addr(44, 0, 0, 0), 0xFF00FF00, 1},
                                {addr(0, 0, 0, 0), 0, 16},
                                {addr(44, 1, 1, 1), 0xFFFFFFFF, 1}})),
            "RIP:REQUEST vers:2 entries:3 domain:0:\n44.0.0.0/0          1  "
            "0.0.0.0/0           16 44.1.1.1/32         1  \n");
  // A trailing part of an entry is not an entry.
  Bytes cut = build::rip(9, 2, {{addr(44, 0, 0, 0), 0, 1}});
  // One byte less leaves 19 of the 20 an entry needs, so the count drops to 0 and no entry line
  // follows.
  cut.resize(cut.size() - 1);
  EXPECT_EQ(ripText(cut), "RIP:cmd:9 vers:2 entries:0 domain:0:\n");
  EXPECT_EQ(ripText({2}), "RIP:RESPONSE bad header\n");
}

// This version has entries of six bytes: address, prefix length, metric. The last byte written
// belongs to no entry; 25 bytes after the 4-byte header give 4 entries, and the odd one is
// ignored.
TEST(Rip, Version98) {
  build::Packet p;
  p.u8(2).u8(98).be16(0);
  p.ip4(44, 1, 0, 0).u8(16).u8(1).ip4(44, 2, 0, 0).u8(16).u8(2).ip4(44, 3, 0, 0).u8(24).u8(3);
  p.ip4(10, 0, 0, 0).u8(8).u8(12).u8(1);
  EXPECT_EQ(ripText(p),
            "RIP:RESPONSE vers:98 entries:4\n"
            "44.1.0.0/16      1   44.2.0.0/16      2   44.3.0.0/24      3   \n"
            "10.0.0.0/8       12  \n");
}

// The function counts ones from the top and then wants zeros only. 0xFFFF0001 has 16 leading ones,
// but shifting them out leaves a bit, so the result is 0. All ones is the edge where a shift by 32
// must be avoided. The result 0 stands both for mask 0 and for a mask with gaps.
TEST(Prefix, LengthOfContiguousMasks) {
  EXPECT_EQ(ip::prefixLength(0), 0);
  EXPECT_EQ(ip::prefixLength(0x80000000u), 1);
  EXPECT_EQ(ip::prefixLength(0xFFFFFFFEu), 31);
  EXPECT_EQ(ip::prefixLength(0xFFFFFFFFu), 32);
  EXPECT_EQ(ip::prefixLength(0x7FFFFFFFu), 0);
  EXPECT_EQ(ip::prefixLength(0xFFFF0001u), 0);
}

std::string rspfText(const Bytes& rspf) {
  const std::string all = ip(ipv4(header(73), rspf));
  return all.substr(all.find('\n') + 1);
}

// The counts in the packet are claims; the walk must end with the bytes. Router 2 announces two
// links, and the one complete link is shown while the stray 0xEE yields nothing.
TEST(Rspf, RoutingUpdate) {
  build::Packet p;
  p.u8(3).u8(1).u8(1).u8(2).be16(0).u8(4).u8(2).be16(7);
  // Router 1: one link with two adjacencies.
  p.ip4(44, 0, 0, 1).be16(5).u8(0).u8(1);
  p.u8(1).u8(2).u8(3).u8(2);
  // An adjacency starts with a byte whose lower six bits are the prefix length. 0xC0 | 32 must
  // show as /32, so the two upper bits may not leak into the number.
  p.u8(24).ip4(44, 1, 2, 0).u8(0xC0 | 32).ip4(44, 1, 2, 3);
  // Router 2: claims two links, the packet holds one and a byte.
  p.ip4(44, 0, 0, 2).be16(300).u8(9).u8(2);
  p.u8(4).u8(5).u8(6).u8(0).u8(0xEE);
  EXPECT_EQ(rspfText(p),
            "RSPF:version:3 type ROUTING UPDATE fragment 1 frag total 2 sync 4 #nodes 2 env_id 7\n"
            "     Reporting Router: 44.0.0.1 Seq 5 Subseq 0 #links 1\n"
            "          horizon 1 ERP factor 2 cost 3 #adjacencies 2\n"
            "               44.1.2.0/24 \n"
            "               44.1.2.3/32 \n"
            "     Reporting Router: 44.0.0.2 Seq 300 Subseq 9 #links 2\n"
            "          horizon 4 ERP factor 5 cost 6 #adjacencies 0\n");
}

TEST(Rspf, OtherTypesAndShortPackets) {
  build::Packet rrh;
  // The zero byte between the texts must come out as a dot. The fixed part of this type takes 11
  // bytes; the 10-byte packet further down is one short and gets the note.
  rrh.u8(3).u8(3).be16(0).be32(0).be16(0x12).u8(1).text("hello").u8(0).text("!");
  EXPECT_EQ(rspfText(rrh), "RSPF:version:3 type RRH seq:0x12 flags:1\nhello.!\n");
  EXPECT_EQ(rspfText({3, 9}), "RSPF:version:3 Unknown packet type 9\n");
  // A link needs more than its own four bytes, an adjacency more than four.
  build::Packet fourLeft;
  // The same packet is checked and then extended, so the order of these steps matters. At first
  // exactly four bytes follow the router, and its link is not shown.
  fourLeft.u8(3).u8(1).u8(1).u8(1).be16(0).u8(4).u8(1).be16(7);
  fourLeft.ip4(44, 0, 0, 1).be16(5).u8(0).u8(1).u8(1).u8(2).u8(3).u8(1);
  EXPECT_EQ(rspfText(fourLeft),
            "RSPF:version:3 type ROUTING UPDATE fragment 1 frag total 1 sync 4 #nodes 1 env_id 7\n"
            "     Reporting Router: 44.0.0.1 Seq 5 Subseq 0 #links 1\n");
  // With more bytes behind it the link now appears, but the adjacency, cut from five bytes to
  // four, does not.
  fourLeft.u8(24).ip4(44, 1, 2, 0).b.pop_back();  // four bytes of an adjacency
  EXPECT_EQ(rspfText(fourLeft),
            "RSPF:version:3 type ROUTING UPDATE fragment 1 frag total 1 sync 4 #nodes 1 env_id 7\n"
            "     Reporting Router: 44.0.0.1 Seq 5 Subseq 0 #links 1\n"
            "          horizon 1 ERP factor 2 cost 3 #adjacencies 1\n");
  EXPECT_EQ(rspfText({3, 1, 0, 0}), "RSPF:version:3 type ROUTING UPDATE bad header\n");
  EXPECT_EQ(rspfText({3, 3, 0, 0, 0, 0, 0, 0, 0, 1}), "RSPF:version:3 type RRH bad header\n");
  EXPECT_EQ(rspfText({3}), "RSPF:version:3 bad header\n");
  EXPECT_EQ(rspfText({}), "RSPF: bad header\n");
}

// Nested datagrams are decoded to any depth the frame holds; a frame full
// of them gives a line cut at its bound.
TEST(IpNesting, EveryLevelTheFrameHolds) {
  // Counts the decoded headers by their "IP:" mark. "prot IP" has no colon and does not count, but
  // "RIP:" would, so this suits only frames without RIP.
  const auto headers = [](const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find("IP:"); at != std::string::npos; at = text.find("IP:", at + 1)) ++n;
    return n;
  };
  Bytes tunnels;
  // Built from the inside out: each round puts a header around what is there, starting from
  // nothing. Forty headers take 800 bytes.
  for (int i = 0; i < 40; ++i) tunnels = ipv4(header(4), tunnels);
  const std::string text = ip(tunnels);
  EXPECT_EQ(headers(text), 41u);  // 40 and the empty innermost one
  EXPECT_TRUE(text.ends_with("prot IP\nIP: bad header\n")) << text;

  // ICMP errors returning ICMP errors, as deep as 3000 bytes go.
  Bytes errors;
  while (errors.size() + 28 <= 3000) errors = ipv4(header(1), build::icmp(3, 1, 0, 0, errors));
  // Each level costs 20 + 8 bytes, so the loop ends with 107 levels in 2996 bytes. Their text is
  // longer than a monitor line; it must stop at exactly the limit and still end in a carriage
  // return.
  const std::string full = ip(errors);
  EXPECT_GT(headers(full), 20u);
  EXPECT_EQ(full.size(), kMonitorLineMax);
  EXPECT_EQ(full.back(), '\r');
}

}  // namespace
}  // namespace kvx::net
