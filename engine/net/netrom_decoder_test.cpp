/*
 * Checks the exact text the NET/ROM decoder appends for routing broadcasts, polls and node
 * traffic, including packets that end early. Packets come from the builder, are cut or altered
 * where a case needs it, and go through the protocol decoders under pid 0xCF. The result is the
 * decoder's text alone, without the monitor header. Line ends are part of what is checked:
 * headings end in \r and route entries in \n.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/net/packet_builder.h"

namespace kvx::net {
namespace {

using build::Bytes;
using build::netrom;

std::string nr(const Bytes& payload) {
  return build::decodeToText(0xCF, payload);
}

// Works on its own copy. n should not exceed the size, as resize would then add zero bytes instead
// of cutting.
Bytes cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// Entry i gets its own call, alias and quality, so a test can tell which ones were shown. The
// quality 200 + i fits its byte up to i = 55.
std::vector<build::NetRomRoute> routes(int n) {
  std::vector<build::NetRomRoute> r;
  for (int i = 0; i < n; ++i)
    r.push_back({"QQ" + std::to_string(i) + "AB-" + std::to_string(i % 16),
                 "ND" + std::to_string(i), "QQ9ZZ", uint8_t(200 + i)});
  return r;
}

TEST(NetRom, BroadcastShowsAtMostElevenEntries) {
  // One route more than the decoder's limit of 11, so entry 11 must be missing while entry 10 is
  // still there.
  const std::string text = nr(build::netromBroadcast("HUB", routes(12)));
  EXPECT_EQ(text.substr(0, text.find('\r') + 1), "FF HUB    (NetRom Routing)\r");
  const std::string body = text.substr(text.find('\r') + 1);
  size_t lines = 0;
  // The heading has no \n, so this counts route entries alone.
  for (char c : body) lines += c == '\n';
  EXPECT_EQ(lines, 11u);
  EXPECT_EQ(body.substr(0, body.find('\n') + 1), "       QQ0AB  ND0              QQ9ZZ    200\n");
  EXPECT_NE(body.find("   QQ10AB-10  ND10             QQ9ZZ    210\n"), std::string::npos);
  EXPECT_EQ(body.find("QQ11AB"), std::string::npos);
}

// The decoder shows an entry's fields as far as they are whole: the alias needs 13 bytes of the
// entry and the neighbour 20. With 15 bytes left the line therefore stops after the alias.
TEST(NetRom, BroadcastEntryCutShort) {
  Bytes b = build::netromBroadcast("HUB", routes(2));
  b.resize(7 + 21 + 15);  // second entry: destination and alias only
  EXPECT_EQ(nr(b),
            "FF HUB    (NetRom Routing)\r       QQ0AB  ND0              QQ9ZZ    200\n"
            "     QQ1AB-1  ND1   \n");
  b.resize(7 + 21 + 7);  // seven bytes left: the destination alone
  EXPECT_EQ(nr(b),
            "FF HUB    (NetRom Routing)\r       QQ0AB  ND0              QQ9ZZ    200\n"
            "     QQ1AB-1\n");
  b.resize(7 + 21 + 6);  // six bytes left: no entry
  EXPECT_EQ(nr(b), "FF HUB    (NetRom Routing)\r       QQ0AB  ND0              QQ9ZZ    200\n");
  // Two alias bytes give a short alias without padding. The entries would start at 7, past the 3
  // bytes there are, so none is read.
  EXPECT_EQ(nr({0xFF, 'A', 'B'}), "FF AB (NetRom Routing)\r");
}

TEST(NetRom, Poll) {
  EXPECT_EQ(nr(build::Packet().u8(0xFE).field("HUB", 6)), "NetRom Poll: HUB   \n");
}

TEST(NetRom, TransportTexts) {
  // The last two bytes are the timeout, low byte first: 0x0384 is 900.
  const Bytes connectData = build::Packet().u8(4).call("QQ3EF").call("QQ4GH-2").u8(0x84).u8(0x03);
  Bytes connect36 = netrom("QQ1AB", "QQ2CD", 7, {3, 4, 0, 0}, 1, connectData);
  // The whole packet is 37 bytes, 20 of headers and 17 of data. At 36 half the timeout remains,
  // and it is left out without a complaint.
  connect36.resize(36);
  Bytes badCall = netrom("QQ1AB", "QQ2CD", 7, {1, 2, 0, 0}, 3);
  // A '.' as the third character of the origin makes that call unreadable, but the rest of the
  // packet must still be decoded.
  badCall[2] = '.' << 1;
  // The opcode's low four bits choose the text and its top three the flags: 0x25 is type 5 with
  // MORE, 0xE5 is type 5 with all three. 0x29 is type 9, whose text shows no flags. The cut to 16
  // bytes keeps the TTL at 14 but loses the opcode at 19; the cut to 10 ends inside the
  // destination, which takes bytes 7 to 13.
  const struct {
    const char* what;
    Bytes packet;
    const char* text;
  } cases[] = {
      {"connect request with timeout", netrom("QQ1AB", "QQ2CD", 7, {3, 4, 0, 0}, 1, connectData),
       "(NetRom:fm QQ1AB To QQ2CD ttl:7 Seq:3 Id:4 Wnd:4 QQ3EF@QQ4GH-2 timeout:900<SABM>)\r"},
      {"connect request, 36 bytes: no room for the timeout", connect36,
       "(NetRom:fm QQ1AB To QQ2CD ttl:7 Seq:3 Id:4 Wnd:4 QQ3EF@QQ4GH-2<SABM>)\r"},
      {"connect request without the node",
       netrom("QQ1AB", "QQ2CD", 7, {3, 4, 0, 0}, 1, build::Packet().u8(4).call("QQ3EF")),
       "(NetRom:fm QQ1AB To QQ2CD ttl:7 Seq:3 Id:4 Wnd:4 QQ3EF packet too short)\r"},
      {"connect acknowledge, choke", netrom("QQ1AB", "QQ2CD", 7, {1, 2, 3, 4}, 0x82, {4}),
       "(NetRom:fm QQ1AB To QQ2CD ttl:7 UrSeq:1 Id:2 MySeq:3 Id:4 Wnd:4 <SABM UA> [CHOKE])\r"},
      {"connect acknowledge without window", netrom("QQ1AB", "QQ2CD", 7, {1, 2, 3, 4}, 2),
       "(NetRom:fm QQ1AB To QQ2CD ttl:7 UrSeq:1 Id:2 MySeq:3 Id:4 packet too short)\r"},
      {"disconnect request", netrom("QQ1AB", "QQ2CD", 7, {1, 2, 0, 0}, 3),
       "(NetRom:fm QQ1AB To QQ2CD ttl:7 Seq:1 Id:2 <DISC>)\r"},
      {"disconnect acknowledge", netrom("QQ1AB", "QQ2CD", 7, {1, 2, 0, 0}, 4),
       "(NetRom:fm QQ1AB To QQ2CD ttl:7 Seq:1 Id:2 <DISC UA>)\r"},
      {"information, more follows",
       netrom("QQ1AB", "QQ2CD", 7, {1, 2, 3, 4}, 0x25, build::text("hello")),
       "(NetRom:fm QQ1AB To QQ2CD ttl:7 Seq:1 Id:2 S3 R4 <INFO> [MORE])\rhello\r"},
      {"information, every flag", netrom("QQ1AB", "QQ2CD", 7, {1, 2, 3, 4}, 0xE5),
       "(NetRom:fm QQ1AB To QQ2CD ttl:7 Seq:1 Id:2 S3 R4 <INFO> [CHOKE] [NAK] [MORE])\r"},
      {"information acknowledge, NAK", netrom("QQ1AB", "QQ2CD", 7, {1, 2, 3, 4}, 0x46),
       "(NetRom:fm QQ1AB To QQ2CD ttl:7 Seq:1 Id:2 R4 <I ACK> [NAK])\r"},
      {"unknown transport type", netrom("QQ1AB", "QQ2CD", 7, {1, 2, 3, 4}, 0x29),
       "(NetRom:fm QQ1AB To QQ2CD ttl:7 unknown transport type 9)\r"},
      {"other protocol family", netrom("QQ1AB", "QQ2CD", 7, {5, 3, 0, 0}, 0),
       "(NetRom:fm QQ1AB To QQ2CD ttl:7 protocol family 5, proto 3)\r"},
      {"invalid callsign", badCall, "(NetRom:fm [invalid] To QQ2CD ttl:7 Seq:1 Id:2 <DISC>)\r"},
      {"no opcode", cut(netrom("QQ1AB", "QQ2CD", 7, {1, 2, 3, 4}, 0), 16),
       "(NetRom:fm QQ1AB To QQ2CD ttl:7 packet too short)\r"},
      {"no destination", cut(netrom("QQ1AB", "QQ2CD", 7, {}, 0), 10),
       "(NetRom:fm QQ1AB To packet too short)\r"},
      {"three bytes", {1, 2, 3}, "(NetRom: packet too short)\r"},
      {"empty", {}, "(NetRom: packet too short)\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(nr(c.packet), c.text) << c.what;
}

// The builder's default protocol is 6, TCP, so ICMP has to be set for the inner packet to be read
// as such.
build::IpHeader icmpHeader() {
  build::IpHeader h;
  h.protocol = 1;
  return h;
}

TEST(NetRom, CarriesIp) {
  const Bytes datagram = build::ipv4(icmpHeader(), build::icmp(8, 0, 1, 1));
  // Opcode 0 with 12 in both of the first two transport fields hands everything from byte 20 on to
  // the IP decoder. Len 28 is the 20-byte IP header and 8 bytes of ICMP.
  EXPECT_EQ(nr(netrom("QQ1AB", "QQ2CD", 5, {12, 12, 0, 0}, 0, datagram)),
            "(NetRom:fm QQ1AB To QQ2CD ttl:5)\r"
            "IP:len:28 44.1.1.1->44.2.2.2 ihl:20 ttl:64 prot ICMP\n"
            "ICMP:type Echo Request id:1 seq:1\n");
}

}  // namespace
}  // namespace kvx::net
