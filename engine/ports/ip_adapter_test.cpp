/*
 * Checks the mapping between callsigns and Ethernet addresses, the two IP adapters that use it,
 * the route table and the settings readers. Links plays both ends of an adapter: it records what
 * is sent to a radio port or to the interface, so a case feeds bytes in through fromDriver,
 * fromRadio or hearArp and compares the records byte by byte. The records pile up, which is why
 * cases clear them between steps. Expected ARP packets are put together here field by field, so
 * the comparison does not depend on ip::ax25Arp and ip::etherArp.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "engine/core/ax25_codec.h"
#include "engine/net/protocol_decoders.h"
#include "engine/ports/dialup_adapter.h"
#include "engine/ports/ether_adapter.h"
#include "engine/ports/route_table.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

using Bytes = std::vector<uint8_t>;
using ip::Ax25Address;
using ip::MacAddress;

Ax25Address addr(const char* call) {
  Ax25Address a;
  ax25::encodeCall(call, a.data());
  return a;
}

// Reads two digits at a time and skips blanks and colons between pairs, so "0001 0800" gives four
// bytes. A single digit left at the end is ignored, because the loop needs two characters.
Bytes hex(const std::string& s) {
  Bytes b;
  for (size_t i = 0; i + 1 < s.size();) {
    if (s[i] == ' ' || s[i] == ':') {
      ++i;
      continue;
    }
    b.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return b;
}

// The text must hold at most six bytes, since the copy is bounded by the text and not by the
// array. Fewer leave zeros at the end.
MacAddress mac(const std::string& s) {
  Bytes b = hex(s);
  MacAddress m{};
  std::copy(b.begin(), b.end(), m.begin());
  return m;
}

// The radio ports and the interface of an adapter under test.
struct Links : AdapterLinks {
  int ports = 3;
  // A port is idle as soon as it has a key here; the value stored with it is not read.
  std::map<int, bool> idle;
  int radioPorts() const override { return ports; }
  bool kissId(int port, uint8_t& id) const override {
    if (port < 0 || port >= ports || idle.count(port)) return false;
    id = uint8_t(port * 16);  // a different id per port, to see it used
    return true;
  }
  void toRadio(int port, const uint8_t* f, size_t n) override {
    // The bytes are copied, so a record stays valid after the adapter reuses or frees its buffer.
    radio.push_back({port, Bytes(f, f + n)});
  }
  void toDriver(const uint8_t* p, size_t n) override { driver.emplace_back(p, p + n); }
  std::vector<std::pair<int, Bytes>> radio;
  std::vector<Bytes> driver;
};

// A UI frame as heard: KISS byte, addresses, control, PID, information.
Bytes uiFrame(const char* to, const char* from, uint8_t pid, const Bytes& info,
              bool direct = true) {
  uint8_t buf[3000];
  size_t n = ip::buildUiFrame(buf, 0, addr(to), addr(from), pid, info.data(), info.size());
  Bytes f(buf, buf + n);
  // Byte 14 is the SSID byte of the source. With its end bit clear the address field does not stop
  // there, which is how a frame with digipeaters looks.
  if (!direct) f[14] &= 0xFE;
  return f;
}

// An IPv4 header (20 bytes) to dest, and some payload.
Bytes datagram(const std::string& dest, size_t payload = 4) {
  // The default payload of 4 makes 24 bytes, the length that the dial-up cases pass to fromDriver
  // as a plain number.
  Bytes d(20 + payload, 0x55);
  // Version 4 and a header of five 32-bit words, so 20 bytes. Total length and checksum keep the
  // filler 0x55, so these datagrams suit only code that does not check them.
  d[0] = 0x45;
  d[9] = 1;
  Bytes a = {44, 1, 1, 1};
  std::copy(a.begin(), a.end(), d.begin() + 12);
  unsigned o[4];
  std::sscanf(dest.c_str(), "%u.%u.%u.%u", &o[0], &o[1], &o[2], &o[3]);
  for (int i = 0; i < 4; ++i) d[size_t(16 + i)] = uint8_t(o[i]);
  return d;
}

// A null target leaves the target hardware address zero, as in a request, where it is the thing
// being asked for.
Bytes ax25Arp(uint16_t op, const char* sender, const Bytes& senderIp, const char* target,
              const Bytes& targetIp) {
  ip::Ax25Arp a{};
  putBE16(a.hardwareType, 3);
  putBE16(a.protocol, 204);
  a.hardwareLength = 7;
  a.protocolLength = 4;
  putBE16(a.operation, op);
  std::memcpy(a.senderHardware, addr(sender).data(), 7);
  std::memcpy(a.senderIp, senderIp.data(), 4);
  if (target) std::memcpy(a.targetHardware, addr(target).data(), 7);
  std::memcpy(a.targetIp, targetIp.data(), 4);
  // The struct is made of bytes only and its size is asserted to be 30, so it has no padding and
  // its memory is the packet as sent.
  const auto* p = reinterpret_cast<const uint8_t*>(&a);
  return Bytes(p, p + sizeof a);
}

TEST(IpFrames, CallsignsAndEthernetAddressesMapBothWays) {
  struct Row {
    const char* call;
    int port;
    const char* mac;
  } rows[] = {
      // The first two characters as they stand; "0", "K", "V", "X" at
      // positions 1, 21, 32 and 34; SSID 8 in bit 1 of the last byte.
      {"QQ0KVX-8", 0, "a2:a2:04:54:80:8a"},   {"QQ0KVX-8", 5, "a2:a2:05:54:81:8a"},
      {"QQ0KVX-15", 15, "a2:a2:07:57:83:8b"}, {"QQ1AB", 2, "a2:a2:08:2d:30:00"},
      {"K1A", 0, "96:62:2c:00:00:00"},        {"QST", 0, "ff:ff:ff:ff:ff:ff"},
  };
  for (const Row& r : rows) {
    // For "QQ0KVX-8" on port 5, "Q" shifted left is a2 twice. "0" gives 1*4 plus port bit 0, 05;
    // "K" gives 21*4, 54; "V" gives 32*4 plus port bit 2, 81; "X" gives 34*4 plus 2 for SSID bit
    // 3, 8a.
    EXPECT_EQ(ip::macOf(addr(r.call), r.port), mac(r.mac)) << r.call;
    ip::Station s = ip::stationOf(mac(r.mac));
    EXPECT_TRUE(s.valid) << r.call;
    // The broadcast address has no room for a port, so "QST" sent on port 0 comes back as port 255
    // and cannot be compared with the row.
    if (std::string(r.call) == "QST") {
      EXPECT_EQ(s.port, 255);
      EXPECT_EQ(s.address, addr("QST"));
      continue;
    }
    EXPECT_EQ(s.address, addr(r.call)) << r.call;
    EXPECT_EQ(s.port, r.port) << r.call;
  }
  // Any group address is everyone on every port; addresses the mapping
  // never makes are no station.
  ip::Station g = ip::stationOf(mac("33:33:00:00:00:01"));
  EXPECT_TRUE(g.valid);
  EXPECT_EQ(g.port, 255);
  EXPECT_EQ(g.address, addr("QST"));
  // In order: fc gives position 63, past the last one, 36; 02 is a shifted character that is
  // neither letter nor digit; a3 has bit 0 set, which no shifted character has.
  for (const char* bad : {"a2:a2:fc:00:00:00", "02:00:00:00:00:01", "a2:a3:04:00:00:00"})
    EXPECT_FALSE(ip::stationOf(mac(bad)).valid) << bad;
  // The SSID byte of a received address may carry C, H and end bits: the
  // mapping sees the SSID only.
  Ax25Address heard = addr("QQ0KVX-8");
  // Sets the top bit and the end bit, as a frame off the air may have them. The result must be the
  // same as for the plain address.
  heard[6] |= 0x81;
  EXPECT_EQ(ip::macOf(heard, 0), mac("a2:a2:04:54:80:8a"));
}

class Dialup : public testing::Test {
 protected:
  Dialup() {
    s.myCall = "QQ0KVX-8";
    s.server = "QQ1SRV-8";
    // The first number of the dotted form is in the highest byte, unlike the byte arrays in the
    // packets, which are in dotted order.
    s.myIp = (44u << 24) | (154u << 16) | (128u << 8) | 130u;  // 44.154.128.130
    s.serverIp = (44u << 24) | (1u << 16) | 1;                 // 44.1.0.1
    s.port = 1;
    dialup = std::make_unique<DIALUP>(s, links);
  }
  // What the ARP decoder makes of a frame heard on port, handed on as the
  // received-frame path does.
  void hearArp(const Bytes& frame, int port) {
    MonitorLine line;
    ArpContext arp;
    arp.ownIp = dialup->ownIp();
    // 17 bytes come before the ARP packet: KISS byte, two addresses of 7, control and PID. The
    // frame must be at least that long, or the subtraction wraps. The own IP address is filled in
    // before the decoder runs.
    net::decodeArp(frame.data() + 17, frame.size() - 17, line, arp);
    dialup->arpHeard(arp, port);
  }
  std::string destOf(const Bytes& f) { return ax25::decodeCall(f.data() + 1); }

  DialupSettings s;
  Links links;
  // Declared after links, so it is destroyed first and the adapter never outlives the ports it
  // sends to.
  std::unique_ptr<DIALUP> dialup;
};

TEST_F(Dialup, DatagramsGoToTheGatewayOrToTheStationArpFound) {
  struct Row {
    const char* dest;
    const char* via;
  } rows[] = {{"192.168.1.1", "QQ1SRV-8"}, {"44.1.0.1", "QQ1SRV-8"}, {"44.255.255.255", "QST"}};
  for (const Row& r : rows) {
    links.radio.clear();
    dialup->fromDriver(datagram(r.dest).data(), 24);
    ASSERT_EQ(links.radio.size(), 1u) << r.dest;
    const Bytes& f = links.radio[0].second;
    EXPECT_EQ(links.radio[0].first, 1) << r.dest;
    EXPECT_EQ(f[0], 16) << r.dest;  // the port's KISS id
    EXPECT_EQ(destOf(f), r.via) << r.dest;
    EXPECT_EQ(ax25::decodeCall(f.data() + 8), "QQ0KVX-8");
    // 0x60 are the reserved bits and SSID 8 shifted left adds 0x10, so "QQ1SRV-8" ends in 0x70 and
    // "QST" in 0x60. The source below has the end bit on top, 0x71.
    EXPECT_EQ(f[7], std::string(r.via) == "QST" ? 0x60 : 0x70) << "SSID, reserved bits, C clear";
    EXPECT_EQ(f[14], 0x71) << "source SSID 8, reserved bits, end bit";
    EXPECT_EQ(f[15], 0x03);
    EXPECT_EQ(f[16], 0xCC);
    EXPECT_EQ(Bytes(f.begin() + 17, f.end()), datagram(r.dest)) << r.dest;
  }

  // 44.1.2.3 is unknown: the datagram waits for ARP (it is dropped) and a
  // request goes to QST.
  links.radio.clear();
  dialup->fromDriver(datagram("44.1.2.3").data(), 24);
  ASSERT_EQ(links.radio.size(), 1u);
  EXPECT_EQ(destOf(links.radio[0].second), "QST");
  EXPECT_EQ(links.radio[0].second[16], 0xCD);
  EXPECT_EQ(Bytes(links.radio[0].second.begin() + 17, links.radio[0].second.end()),
            ax25Arp(1, "QQ0KVX-8", {44, 154, 128, 130}, nullptr, {44, 1, 2, 3}));
  // Until an answer comes, its datagrams go to the gateway.
  dialup->fromDriver(datagram("44.1.2.3").data(), 24);
  EXPECT_EQ(destOf(links.radio.back().second), "QQ1SRV-8");

  // The station answers on port 2; from then on its datagrams go to it.
  hearArp(uiFrame("QQ0KVX-8", "QQ7ABC-3", 0xCD,
                  ax25Arp(2, "QQ7ABC-3", {44, 1, 2, 3}, "QQ0KVX-8", {44, 154, 128, 130})),
          2);
  dialup->fromDriver(datagram("44.1.2.3").data(), 24);
  EXPECT_EQ(destOf(links.radio.back().second), "QQ7ABC-3");
  // The answer was heard on port 2, yet the datagram leaves on port 1 from the settings: ARP
  // changes the callsign here, not the port.
  EXPECT_EQ(links.radio.back().first, 1) << "dial-up traffic stays on its port";
}

TEST_F(Dialup, AnUnansweredRequestIsAskedAgainAfterItsCountdown) {
  // The loop includes its upper bound, so it sends 2 * kCountdown + 1 datagrams: one that starts
  // the search and two full countdowns after it.
  for (int i = 0; i <= 2 * DIALUP::kCountdown; ++i)
    dialup->fromDriver(datagram("44.9.9.9").data(), 24);
  int requests = 0, toGateway = 0;
  for (const auto& [port, f] : links.radio) {
    if (f[16] == 0xCD) ++requests;
    if (f[16] == 0xCC && destOf(f) == "QQ1SRV-8") ++toGateway;
  }
  // The first datagram asks; every sixth after it asks again.
  EXPECT_EQ(requests, 3);
  // Only the first datagram is lost to its request. Each later one goes to the gateway, also the
  // two that trigger a new request, so the radio sees two frames more than there were datagrams.
  EXPECT_EQ(toGateway, 2 * DIALUP::kCountdown);
}

TEST_F(Dialup, RequestsForMyAddressAreAnsweredAndTheRequesterNoted) {
  hearArp(uiFrame("QST", "QQ5XY-1", 0xCD,
                  ax25Arp(1, "QQ5XY-1", {44, 2, 3, 4}, nullptr, {44, 154, 128, 130})),
          0);
  ASSERT_EQ(links.radio.size(), 1u);
  const Bytes& reply = links.radio[0].second;
  EXPECT_EQ(links.radio[0].first, 0) << "answered on the port it was heard on";
  EXPECT_EQ(destOf(reply), "QQ5XY-1");
  EXPECT_EQ(reply[16], 0xCD);
  EXPECT_EQ(Bytes(reply.begin() + 17, reply.end()),
            ax25Arp(2, "QQ0KVX-8", {44, 154, 128, 130}, "QQ5XY-1", {44, 2, 3, 4}));
  // One entry stands before the requester, which is therefore found at index 1. Its address came
  // with the request, so the datagram below needs no ARP request of its own.
  ASSERT_EQ(dialup->arpTable().size(), 2u);
  const ArpEntry& e = dialup->arpTable()[1];
  EXPECT_STREQ(e.call, "QQ5XY-1");
  EXPECT_TRUE(e.resolved());
  EXPECT_EQ(e.port, 0);
  dialup->fromDriver(datagram("44.2.3.4").data(), 24);
  EXPECT_EQ(destOf(links.radio.back().second), "QQ5XY-1");

  // Requests for someone else, and a sender that is no callsign, are left.
  links.radio.clear();
  hearArp(
      uiFrame("QST", "QQ5XY-1", 0xCD, ax25Arp(1, "QQ5XY-1", {44, 2, 3, 4}, nullptr, {44, 7, 7, 7})),
      0);
  Bytes bogus = ax25Arp(1, "QQ5XY-1", {44, 2, 3, 4}, nullptr, {44, 154, 128, 130});
  // Byte 8 is the first character of the sender's hardware address inside the ARP packet. The
  // frame's own source remains a proper callsign and the request asks for this station's address,
  // so only the ARP field can be the reason for silence.
  bogus[8] = '*' << 1;
  hearArp(uiFrame("QST", "QQ5XY-1", 0xCD, bogus), 0);
  EXPECT_TRUE(links.radio.empty());
}

TEST_F(Dialup, WhatCannotBeCarriedIsDropped) {
  Bytes v6 = datagram("44.1.0.1");
  v6[0] = 0x60;
  Bytes shortOne = datagram("192.168.1.1");
  shortOne.resize(19);
  struct Case {
    const char* what;
    Bytes d;
  } cases[] = {
      {"shorter than an IPv4 header", shortOne},
      {"IPv6", v6},
      {"longer than a frame buffer takes", datagram("192.168.1.1", 2984)},
      {"nothing", {}},
  };
  for (const Case& c : cases) dialup->fromDriver(c.d.data(), c.d.size());
  EXPECT_TRUE(links.radio.empty());
  // Each case counts as one drop, also the empty one.
  EXPECT_EQ(dialup->counters().dropped, 4u);
  // With no radio port to send on (or an idle one) nothing goes either.
  links.idle[1] = true;
  dialup->fromDriver(datagram("192.168.1.1").data(), 24);
  EXPECT_TRUE(links.radio.empty());
  EXPECT_EQ(dialup->counters().dropped, 5u);
}

TEST_F(Dialup, IpHeardForMyCallGoesToTheInterface) {
  const Bytes d = datagram("44.154.128.130");
  struct Row {
    const char* what;
    Bytes frame;
    bool delivered;
  } rows[] = {
      {"IP for MYCALL", uiFrame("QQ0KVX-8", "QQ1SRV-8", 0xCC, d), true},
      {"IP for another station", uiFrame("QQ0KVX-9", "QQ1SRV-8", 0xCC, d), false},
      {"text for MYCALL", uiFrame("QQ0KVX-8", "QQ1SRV-8", 0xF0, d), false},
      {"ARP for MYCALL", uiFrame("QQ0KVX-8", "QQ1SRV-8", 0xCD, d), false},
      {"IP with no datagram", uiFrame("QQ0KVX-8", "QQ1SRV-8", 0xCC, {}), false},
      {"cut before its PID", Bytes(16, 0x40), false},
  };
  for (const Row& r : rows) {
    links.driver.clear();
    dialup->fromRadio(r.frame.data(), r.frame.size());
    EXPECT_EQ(links.driver.size(), r.delivered ? 1u : 0u) << r.what;
    if (r.delivered) {
      EXPECT_EQ(links.driver[0], d) << r.what;
    }
  }
}

class Ether : public testing::Test {
 protected:
  // port is counted as in the settings file: 0 means all ports, 1 is radio port 0, 2 is radio port
  // 1. Each call builds a new adapter with fresh counters, but links keeps its records, so the
  // caller clears them.
  void make(int port, bool passAll = true, std::vector<Route> routes = {}) {
    s.myCall = "QQ0KVX-8";
    s.allPorts = port == 0;
    s.port = port == 0 ? 0 : port - 1;
    s.passAll = passAll;
    ether = std::make_unique<ETHER>(s, std::move(routes), links);
  }
  Bytes ethernet(const MacAddress& dst, const MacAddress& src, uint16_t type, const Bytes& body) {
    Bytes f(dst.begin(), dst.end());
    f.insert(f.end(), src.begin(), src.end());
    f.push_back(uint8_t(type >> 8));
    f.push_back(uint8_t(type));
    f.insert(f.end(), body.begin(), body.end());
    return f;
  }
  Bytes etherArp(uint16_t op, const MacAddress& sha, const Bytes& spa, const MacAddress& tha,
                 const Bytes& tpa) {
    // Hardware type 1, protocol 0x0800 and the lengths 6 and 4; with the operation and the
    // addresses the packet comes to 28 bytes.
    Bytes b = hex("0001 0800 06 04");
    b.push_back(uint8_t(op >> 8));
    b.push_back(uint8_t(op));
    b.insert(b.end(), sha.begin(), sha.end());
    b.insert(b.end(), spa.begin(), spa.end());
    b.insert(b.end(), tha.begin(), tha.end());
    b.insert(b.end(), tpa.begin(), tpa.end());
    return b;
  }
  std::vector<int> portsSent() const {
    std::vector<int> p;
    for (const auto& r : links.radio) p.push_back(r.first);
    return p;
  }

  EtherSettings s;
  Links links;
  std::unique_ptr<ETHER> ether;
  // The interface's own address is always made with port 0, whichever port is in use.
  const MacAddress me = ip::macOf(addr("QQ0KVX-8"), 0);
  const MacAddress broadcast = mac("ff:ff:ff:ff:ff:ff");
};

TEST_F(Ether, IpFromTheInterfaceGoesOnThePortOfItsDestination) {
  make(0);
  EXPECT_EQ(ether->ownAddress(), mac("a2:a2:04:54:80:8a"));
  const Bytes payload = datagram("44.1.2.3");
  // The port travels inside the destination address: this one was made with port 2, so the frame
  // must leave on port 2 alone, with KISS id 2 * 16 = 32.
  ether->fromDriver(ethernet(ip::macOf(addr("QQ7ABC-3"), 2), me, 0x0800, payload).data(),
                    14 + payload.size());
  ASSERT_EQ(portsSent(), std::vector<int>{2});
  const Bytes& f = links.radio[0].second;
  EXPECT_EQ(f[0], 32);
  EXPECT_EQ(ax25::decodeCall(f.data() + 1), "QQ7ABC-3");
  EXPECT_EQ(ax25::decodeCall(f.data() + 8), "QQ0KVX-8");
  EXPECT_EQ(f[16], 0xCC);
  EXPECT_EQ(Bytes(f.begin() + 17, f.end()), payload);

  // A broadcast goes on every port in all-ports mode, else on the
  // configured one.
  links.radio.clear();
  const Bytes b = ethernet(broadcast, me, 0x0800, payload);
  ether->fromDriver(b.data(), b.size());
  EXPECT_EQ(portsSent(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(ax25::decodeCall(links.radio[0].second.data() + 1), "QST");
  // Key 2 is radio port 1, so the same broadcast now goes out once.
  make(2);
  links.radio.clear();
  ether->fromDriver(b.data(), b.size());
  EXPECT_EQ(portsSent(), std::vector<int>{1});
}

TEST_F(Ether, ArpRequestsFollowTheRouteTableAndRepliesTheirTarget) {
  std::vector<Route> routes(4);
  routes[0] = {{0, 0, 0, 0}, 1};  // deleted: never matches
  routes[1] = {{44, 1, 2, 3}, 2};
  routes[2] = {{44, 1, 2, 3}, 0};           // the first match counts
  routes[3] = {{44, 7, 7, 7}, 0x7FFFFFFF};  // a port no station has
  const Bytes request =
      etherArp(1, me, {44, 154, 128, 130}, mac("00:00:00:00:00:00"), {44, 1, 2, 3});
  const Bytes unlisted =
      etherArp(1, me, {44, 154, 128, 130}, mac("00:00:00:00:00:00"), {44, 9, 9, 9});
  const Bytes nowhere =
      etherArp(1, me, {44, 154, 128, 130}, mac("00:00:00:00:00:00"), {44, 7, 7, 7});
  struct Case {
    int portKey;
    Bytes arp;
    std::vector<int> ports;
  } cases[] = {
      {0, request, {2}},  {3, request, {2}},  {0, unlisted, {0, 1, 2}},
      {3, unlisted, {2}}, {1, unlisted, {0}}, {0, nowhere, {}},
  };
  for (const Case& c : cases) {
    make(c.portKey, true, routes);
    links.radio.clear();
    const Bytes f = ethernet(broadcast, me, 0x0806, c.arp);
    ether->fromDriver(f.data(), f.size());
    EXPECT_EQ(portsSent(), c.ports) << c.portKey;
  }
  make(0, true, routes);
  links.radio.clear();
  const Bytes f = ethernet(broadcast, me, 0x0806, request);
  ether->fromDriver(f.data(), f.size());
  ASSERT_EQ(links.radio.size(), 1u);
  const Bytes& a = links.radio[0].second;
  EXPECT_EQ(ax25::decodeCall(a.data() + 1), "QST");
  EXPECT_EQ(a[16], 0xCD);
  EXPECT_EQ(Bytes(a.begin() + 17, a.end()),
            ax25Arp(1, "QQ0KVX-8", {44, 154, 128, 130}, nullptr, {44, 1, 2, 3}));

  // A reply goes to the port of its target's address.
  links.radio.clear();
  const MacAddress target = ip::macOf(addr("QQ7ABC-3"), 1);
  const Bytes reply = etherArp(2, me, {44, 154, 128, 130}, target, {44, 1, 2, 3});
  const Bytes r = ethernet(target, me, 0x0806, reply);
  ether->fromDriver(r.data(), r.size());
  ASSERT_EQ(portsSent(), std::vector<int>{1});
  const Bytes& ra = links.radio[0].second;
  EXPECT_EQ(ax25::decodeCall(ra.data() + 1), "QQ7ABC-3");
  EXPECT_EQ(Bytes(ra.begin() + 17, ra.end()),
            ax25Arp(2, "QQ0KVX-8", {44, 154, 128, 130}, "QQ7ABC-3", {44, 1, 2, 3}));
}

TEST_F(Ether, FramesFromTheRadioReachTheInterface) {
  const Bytes d = datagram("44.154.128.130");
  struct Row {
    const char* what;
    bool passAll;
    Bytes frame;
    int port;
  };
  const Row rows[] = {
      {"IP for MYCALL", false, uiFrame("QQ0KVX-8", "QQ1SRV-8", 0xCC, d), 1},
      {"IP for another, PASSALL", true, uiFrame("QQ3ZZ", "QQ1SRV-8", 0xCC, d), 1},
      {"IP for another, no PASSALL", false, uiFrame("QQ3ZZ", "QQ1SRV-8", 0xCC, d), 1},
      {"via a digipeater", true, uiFrame("QQ0KVX-8", "QQ1SRV-8", 0xCC, d, false), 1},
      {"text", true, uiFrame("QQ0KVX-8", "QQ1SRV-8", 0xF0, d), 1},
  };
  // What the interface gets for each row: MYCALL is the interface's own
  // address; others are mapped with the port they were heard on.
  const std::vector<Bytes> expect = {
      ethernet(me, ip::macOf(addr("QQ1SRV-8"), 1), 0x0800, d),
      ethernet(ip::macOf(addr("QQ3ZZ"), 1), ip::macOf(addr("QQ1SRV-8"), 1), 0x0800, d),
      {},
      {},
      {},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    make(0, rows[i].passAll);
    links.driver.clear();
    ether->fromRadio(rows[i].frame.data(), rows[i].frame.size(), rows[i].port);
    if (expect[i].empty()) {
      EXPECT_TRUE(links.driver.empty()) << rows[i].what;
    } else {
      ASSERT_EQ(links.driver.size(), 1u) << rows[i].what;
      EXPECT_EQ(links.driver[0], expect[i]) << rows[i].what;
    }
  }

  // ARP from the radio becomes Ethernet ARP for the interface, whatever
  // PASSALL says.
  make(0, false);
  links.driver.clear();
  const Bytes arp = uiFrame("QQ0KVX-8", "QQ7ABC-3", 0xCD,
                            ax25Arp(2, "QQ7ABC-3", {44, 1, 2, 3}, "QQ0KVX-8", {44, 154, 128, 130}));
  ether->fromRadio(arp.data(), arp.size(), 2);
  ASSERT_EQ(links.driver.size(), 1u);
  const MacAddress peer = ip::macOf(addr("QQ7ABC-3"), 2);
  EXPECT_EQ(links.driver[0],
            ethernet(me, peer, 0x0806,
                     etherArp(2, peer, {44, 1, 2, 3}, ip::macOf(addr("QQ0KVX-8"), 2),
                              {44, 154, 128, 130})));
}

TEST_F(Ether, LyingLengthsAndStrangeFramesAreDropped) {
  make(0);
  const Bytes good = etherArp(1, me, {44, 154, 128, 130}, mac("00:00:00:00:00:00"), {44, 1, 2, 3});
  Bytes wrongLengths = good;
  // Byte 4 is the hardware length, which must be 6. The packet still has its full 28 bytes, so a
  // check of the size alone would let it pass.
  wrongLengths[4] = 16;
  Bytes notIp = good;
  // The protocol field becomes 0x8600 instead of 0x0800.
  notIp[2] = 0x86;
  const Bytes v6 = ethernet(broadcast, me, 0x86DD, datagram("1.2.3.4"));
  const Bytes badSource =
      ethernet(broadcast, mac("02:00:00:00:00:01"), 0x0800, datagram("1.2.3.4"));
  struct Case {
    const char* what;
    Bytes frame;
  } cases[] = {
      {"shorter than a header", Bytes(13, 0xFF)},
      {"ARP cut short", ethernet(broadcast, me, 0x0806, Bytes(good.begin(), good.begin() + 27))},
      {"ARP with other lengths", ethernet(broadcast, me, 0x0806, wrongLengths)},
      {"ARP for another protocol", ethernet(broadcast, me, 0x0806, notIp)},
      {"IPv6", v6},
      {"from an address that is no station", badSource},
  };
  for (const Case& c : cases) ether->fromDriver(c.frame.data(), c.frame.size());
  EXPECT_TRUE(links.radio.empty());
  // Each frame must count exactly once, so an early return that forgets the counter is noticed as
  // well.
  EXPECT_EQ(ether->counters().dropped, std::size(cases));

  Bytes radioArp = ax25Arp(1, "QQ7ABC", {44, 1, 2, 3}, nullptr, {44, 154, 128, 130});
  struct Radio {
    const char* what;
    Bytes info;
  } radio[] = {
      {"ARP cut short", Bytes(radioArp.begin(), radioArp.begin() + 29)},
      {"ARP with a lying hardware length",
       [&] {
         Bytes b = radioArp;
         b[4] = 200;
         return b;
       }()},
      {"ARP of another hardware type",
       [&] {
         Bytes b = radioArp;
         // The low byte of the hardware type: 3 for AX.25 becomes 1, the number for Ethernet.
         b[1] = 1;
         return b;
       }()},
  };
  for (const Radio& r : radio) {
    const Bytes f = uiFrame("QST", "QQ7ABC", 0xCD, r.info);
    ether->fromRadio(f.data(), f.size(), 0);
  }
  EXPECT_TRUE(links.driver.empty());
}

TEST(RouteTable, RecordsInFileOrderWithDeletedOnesAndNoHalfRecord) {
  // Records of 8 bytes: four address bytes in dotted order, then the port as a 32-bit number with
  // its lowest byte first. The 26 bytes here are three records and two bytes left over, which are
  // ignored.
  const Bytes file = hex("2c010203 02000000 00000000 01000000 2c010203 00000000 0a00");
  const std::vector<Route> r = parseRoutes(std::string(file.begin(), file.end()));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].port, 2);
  EXPECT_TRUE(r[1].deleted());
  EXPECT_EQ(r[2].port, 0);
  const uint8_t listed[4] = {44, 1, 2, 3}, zero[4] = {0, 0, 0, 0}, other[4] = {44, 1, 2, 4};
  // The third record has the same address with port 0, but the first match decides.
  EXPECT_EQ(routePort(r, listed), 2);
  EXPECT_EQ(routePort(r, zero), -1);
  EXPECT_EQ(routePort(r, other), -1);
  EXPECT_EQ(parseRoutes(std::string(7, '\x2c')).size(), 0u);
  const Bytes negative = hex("2c010203 ffffffff");
  EXPECT_EQ(parseRoutes(std::string(negative.begin(), negative.end()))[0].port, -1);

  test::TempDir dir;
  // Without a file the table is empty, which is not an error.
  EXPECT_TRUE(loadRoutes(dir.path()).empty());
  dir.write("ROUTES.BIN", std::string(file.begin(), file.end()));
  EXPECT_EQ(loadRoutes(dir.path()).size(), 3u);
}

TEST(AdapterSettings, PortsResolveAsTheFilesSay) {
  test::TempDir dir;
  struct Row {
    int key, radioPorts;
    int dialupPort;
    bool allPorts;
    int etherPort;
  } rows[] = {
      {0, 3, 0, true, 0},   {2, 3, 2, false, 1},    {3, 3, 0, false, 2},     {4, 3, 0, false, 0},
      {-1, 3, 0, false, 0}, {0, 0, 255, true, 255}, {2, 0, 255, false, 255},
  };
  for (const Row& r : rows) {
    dir.write("kvxdialup.ini", "[DIALUP]\nPORT=" + std::to_string(r.key) + "\n");
    dir.write("kvxtcpip.ini", "[ETHER]\nPORT=" + std::to_string(r.key) + "\n");
    DialupSettings d = readDialupSettings(dir.file("kvxdialup.ini"), r.radioPorts);
    EtherSettings e = readEtherSettings(dir.file("kvxtcpip.ini"), r.radioPorts);
    EXPECT_EQ(d.port, r.dialupPort) << r.key << "/" << r.radioPorts;
    EXPECT_EQ(e.allPorts, r.allPorts) << r.key << "/" << r.radioPorts;
    EXPECT_EQ(e.port, r.etherPort) << r.key << "/" << r.radioPorts;
  }
  // 748322946 is 44*2^24 + 154*2^16 + 128*2^8 + 130. The callsign is written in small letters and
  // must come back in capitals.
  dir.write("kvxdialup.ini", "[DIALUP]\nMYCALL=qq0kvx-8\nMYIP=748322946\n");
  DialupSettings d = readDialupSettings(dir.file("kvxdialup.ini"), 1);
  EXPECT_EQ(d.myCall, "QQ0KVX-8");
  EXPECT_EQ(dottedText(d.myIp), "44.154.128.130");
  EXPECT_EQ(d.server, "QQ1SRV-8");
  EXPECT_EQ(d.interface, "kvx0");
  // No such file was written, so these are the defaults.
  EtherSettings e = readEtherSettings(dir.file("nothing.ini"), 1);
  EXPECT_TRUE(e.passAll);
  EXPECT_EQ(e.myCall, "QQ0KVX-8");
  EXPECT_EQ(e.mtu, 1514);
}

}  // namespace
}  // namespace kvx
