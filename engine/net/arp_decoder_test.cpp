/*
 * Runs hand-built ARP packets through the monitor decoder and checks its two results: the text of
 * the line, and the ArpContext that tells whether this station was asked or answered. A test sets
 * ownIp first, decodes through arpText, then reads the answer and the sender from the same
 * context. Packets that match come first, then shifted address fields, packets that must not
 * match, and odd or damaged headers.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/net/packet_builder.h"

namespace kvx::net {
namespace {

using build::addr;
using build::Bytes;

const uint32_t kOwnIp = addr(44, 9, 9, 9);

std::string arpText(const Bytes& packet, ArpContext& ctx) {
  return build::decodeToText(0xCD, packet, 0, &ctx);
}

// The 30 bytes are 8 of header and two pairs of a 7-byte callsign and a 4-byte IP address. The
// empty target callsign is left out of the text, as its first byte is 0.
TEST(Arp, RequestForThisStationGivesTheRequester) {
  ArpContext ctx;
  ctx.ownIp = kOwnIp;
  EXPECT_EQ(arpText(build::arp(1, "QQ1ABC-3", addr(44, 1, 2, 3), "", kOwnIp), ctx),
            "ARP: len 30 hwtype AX25 prot IP op REQUEST\n"
            "sender IPaddr 44.1.2.3 hwaddr QQ1ABC-3\n"
            "target IPaddr 44.9.9.9\n");
  EXPECT_EQ(ctx.answer, ArpAnswer::Request);
  EXPECT_STREQ(ctx.senderCall, "QQ1ABC-3");
  // The sender's address is copied in packet order, so it is compared byte by byte and not as a
  // number.
  const uint8_t ip[4] = {44, 1, 2, 3};
  EXPECT_EQ(std::memcmp(ctx.senderIp, ip, 4), 0);
}

TEST(Arp, ReplyForThisStation) {
  ArpContext ctx;
  ctx.ownIp = kOwnIp;
  EXPECT_EQ(arpText(build::arp(2, "QQ2XY-15", addr(44, 5, 6, 7), "QQ9ZZ", kOwnIp), ctx),
            "ARP: len 30 hwtype AX25 prot IP op REPLY\n"
            "sender IPaddr 44.5.6.7 hwaddr QQ2XY-15\n"
            "target IPaddr 44.9.9.9 hwaddr QQ9ZZ\n");
  EXPECT_EQ(ctx.answer, ArpAnswer::Reply);
  EXPECT_STREQ(ctx.senderCall, "QQ2XY-15");
}

// decodeArp tests only for operation 2 and takes the rest as a request. Operation 9 lies past its
// table of names and still counts as one.
TEST(Arp, EveryOperationButAReplyAsksForThisStation) {
  const struct {
    uint16_t op;
    ArpAnswer answer;
  } cases[] = {{1, ArpAnswer::Request},
               {2, ArpAnswer::Reply},
               {3, ArpAnswer::Request},
               {4, ArpAnswer::Request},
               {9, ArpAnswer::Request}};
  for (const auto& c : cases) {
    // A fresh context for each case, so an answer or callsign left by the case before cannot
    // satisfy the checks.
    ArpContext ctx;
    ctx.ownIp = kOwnIp;
    arpText(build::arp(c.op, "QQ1ABC-3", addr(44, 1, 2, 3), "", kOwnIp), ctx);
    EXPECT_EQ(ctx.answer, c.answer) << "op " << c.op;
    EXPECT_STREQ(ctx.senderCall, "QQ1ABC-3") << "op " << c.op;
  }
}

// The callsigns start at 8 and 20 and the IP addresses at 15 and 27, which makes 32 bytes. The
// 0xEE bytes fill the fifth place of each protocol address and must not show in the text.
TEST(Arp, AddressesLieWhereTheProtocolLengthPutsThem) {
  // Protocol addresses of 5 bytes: the target hardware address starts one
  // byte later than with 4, and the target IP address two bytes later.
  const Bytes packet = build::Packet()
                           .be16(3)
                           .be16(0xCC)
                           .u8(7)
                           .u8(5)
                           .be16(1)
                           .call("QQ1ABC")
                           .ip4(44, 1, 2, 3)
                           .u8(0xEE)
                           .call("QQ2XY")
                           .ip4(44, 9, 9, 9)
                           .u8(0xEE);
  ArpContext ctx;
  ctx.ownIp = kOwnIp;
  EXPECT_EQ(arpText(packet, ctx),
            "ARP: len 32 hwtype AX25 prot IP op REQUEST\n"
            "sender IPaddr 44.1.2.3 hwaddr QQ1ABC\n"
            "target IPaddr 44.9.9.9 hwaddr QQ2XY\n");
  EXPECT_EQ(ctx.answer, ArpAnswer::Request);
}

// Each case fails one condition of the match: the target differs, ownIp is 0 although the target
// equals it, or the protocol is not IP although the target bytes hold this station's address.
TEST(Arp, NoMatch) {
  struct {
    const char* what;
    uint32_t own;
    Bytes packet;
  } cases[] = {
      {"another station's address", kOwnIp,
       build::arp(1, "QQ1ABC", addr(44, 1, 2, 3), "", kOwnIp + 1)},
      {"no address of our own, target 0.0.0.0", 0,
       build::arp(1, "QQ1ABC", addr(44, 1, 2, 3), "", 0)},
      {"our address, but not IP", kOwnIp,
       build::Packet()
           .be16(3)
           .be16(0x800)
           .u8(7)
           .u8(4)
           .be16(1)
           .call("QQ1ABC")
           .be32(1)
           .bytes(Bytes(7, 0))
           .be32(kOwnIp)},
  };
  for (auto& c : cases) {
    ArpContext ctx;
    ctx.ownIp = c.own;
    ctx.answer = ArpAnswer::Reply;  // left over from an earlier packet
    arpText(c.packet, ctx);
    // decodeArp clears the answer before its first check, so the old Reply must be gone however
    // early it returns.
    EXPECT_EQ(ctx.answer, ArpAnswer::None) << c.what;
  }
}

TEST(Arp, FieldVariants) {
  Bytes otherProto = build::arp(3, "QQ1ABC", addr(1, 2, 3, 4), "", 0);
  otherProto[2] = 0x08;  // protocol 0x8cc
  Bytes hwlen = build::arp(4, "QQ1ABC", addr(1, 2, 3, 4), "", 0);
  // The sender IP is now read from byte 14, the last of the callsign, hence 96.1.2.3. The target
  // callsign starts at byte 18, the 4 that ends the sender's address; shifted right it is no
  // letter or digit, hence [invalid].
  hwlen[4] = 6;  // the addresses move, the text still takes 7 bytes
  Bytes invalid = build::arp(9, "QQ1ABC", addr(1, 2, 3, 4), "QQ2", 0);
  // Byte 10 is the third character of the sender's callsign. Characters are stored shifted left by
  // one, and a single bad one makes the whole address [invalid].
  invalid[10] = '*' << 1;
  Bytes cut = build::arp(1, "QQ1ABC", addr(1, 2, 3, 4), "", 0);
  // The sender's fields end at byte 18 and are still shown; the target IP would need bytes 26 to
  // 29.
  cut.resize(20);
  // 15 bytes are one short of the minimum, so not even the hardware type is read. With both
  // lengths 200 the sender IP would start at 208 in a packet of 18 bytes.
  const struct {
    const char* what;
    Bytes packet;
    const char* text;
  } cases[] = {
      {"protocol not IP, reverse request", otherProto,
       "ARP: len 30 hwtype AX25 prot 0x8cc prlen 4 op REVERSE REQUEST\n"
       "sender hwaddr QQ1ABC\ntarget\n"},
      {"hardware length not 7, reverse reply", hwlen,
       "ARP: len 30 hwtype AX25 hwlen 6 prot IP op REVERSE REPLY\n"
       "sender IPaddr 96.1.2.3 hwaddr QQ1ABC\ntarget IPaddr 0.0.0.0 hwaddr [invalid]\n"},
      {"unknown operation, invalid callsign", invalid,
       "ARP: len 30 hwtype AX25 prot IP op 9\n"
       "sender IPaddr 1.2.3.4 hwaddr [invalid]\ntarget IPaddr 0.0.0.0 hwaddr QQ2\n"},
      {"15 bytes", Bytes(15, 0), "ARP: len 15 bad packet\n"},
      {"empty", {}, "ARP: len 0 bad packet\n"},
      {"not AX.25 hardware",
       build::Packet().be16(1).be16(0x800).u8(6).u8(4).be16(1).bytes(Bytes(20, 0)),
       "ARP: len 28 1 non-AX25 ARP packet\n"},
      {"cut before the target", cut,
       "ARP: len 20 hwtype AX25 prot IP op REQUEST\nsender IPaddr 1.2.3.4 hwaddr QQ1ABC\n"
       "target bad packet\n"},
      {"lengths pointing past the packet",
       build::Packet().be16(3).be16(0xCC).u8(200).u8(200).be16(1).bytes(Bytes(10, 0)),
       "ARP: len 18 hwtype AX25 hwlen 200 prot IP op REQUEST\nsender bad packet\n"},
  };
  for (const auto& c : cases) {
    ArpContext ctx;
    EXPECT_EQ(arpText(c.packet, ctx), c.text) << c.what;
    EXPECT_EQ(ctx.answer, ArpAnswer::None) << c.what;
  }
}

}  // namespace
}  // namespace kvx::net
