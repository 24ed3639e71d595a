// Builds the packets the monitor decoders read, byte by byte, for tests,
// benchmarks and fuzz seeds: IP with ICMP, TCP and UDP, ARP, NET/ROM,
// FlexNet and X.25 layouts. Header only; nothing here is part of the
// engine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ax25_codec.h"
#include "engine/core/monitor_line.h"
#include "engine/net/protocol_decoders.h"

namespace kvx::net::build {

using Bytes = std::vector<uint8_t>;

struct Packet {
  Bytes b;
  Packet& u8(unsigned v) {
    b.push_back(uint8_t(v));
    return *this;
  }
  Packet& be16(unsigned v) { return u8(v >> 8).u8(v); }
  Packet& be32(uint32_t v) { return be16(v >> 16).be16(v & 0xFFFF); }
  Packet& bytes(const Bytes& v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  Packet& text(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // A callsign as a 7-byte AX.25 address.
  Packet& call(const std::string& c) {
    uint8_t a[ax25::kAddrLen];
    ax25::encodeCall(c, a);
    b.insert(b.end(), a, a + sizeof a);
    return *this;
  }
  // Exactly n characters, padded with spaces.
  Packet& field(const std::string& s, size_t n) {
    for (size_t i = 0; i < n; ++i) u8(i < s.size() ? uint8_t(s[i]) : ' ');
    return *this;
  }
  Packet& ip4(uint8_t a, uint8_t c, uint8_t d, uint8_t e) { return u8(a).u8(c).u8(d).u8(e); }
  operator Bytes() const { return b; }
};

inline uint32_t addr(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d;
}

struct IpHeader {
  uint8_t protocol = 6;
  uint32_t src = addr(44, 1, 1, 1), dst = addr(44, 2, 2, 2);
  uint8_t ttl = 64, tos = 0;
  uint16_t id = 1;
  uint16_t flagsOffset = 0;  // flags in the top three bits, offset in 8-byte units
  Bytes options;             // whole 32-bit words
  int totalLength = -1;      // -1: header plus payload
};

inline Bytes ipv4(const IpHeader& h, const Bytes& payload) {
  const size_t ihl = 20 + h.options.size();
  Packet p;
  p.u8(0x40 | uint8_t(ihl / 4)).u8(h.tos);
  p.be16(h.totalLength >= 0 ? unsigned(h.totalLength) : unsigned(ihl + payload.size()));
  p.be16(h.id).be16(h.flagsOffset).u8(h.ttl).u8(h.protocol).be16(0);
  p.be32(h.src).be32(h.dst).bytes(h.options).bytes(payload);
  return p;
}

struct TcpHeader {
  uint16_t src = 1024, dst = 23;
  uint32_t seq = 0x1000, ack = 0;
  uint8_t flags = 0x02;  // SYN
  uint16_t window = 2048, urgent = 0;
  Bytes options;  // padded to whole words by the caller
};

inline Bytes tcp(const TcpHeader& h, const Bytes& data = {}) {
  Packet p;
  p.be16(h.src).be16(h.dst).be32(h.seq).be32(h.ack);
  p.u8(uint8_t(((20 + h.options.size()) / 4) << 4)).u8(h.flags).be16(h.window).be16(0);
  p.be16(h.urgent).bytes(h.options).bytes(data);
  return p;
}

inline Bytes udp(uint16_t src, uint16_t dst, const Bytes& data, int length = -1) {
  Packet p;
  p.be16(src).be16(dst).be16(length >= 0 ? unsigned(length) : unsigned(8 + data.size())).be16(0);
  return p.bytes(data);
}

inline Bytes icmp(uint8_t type, uint8_t code, uint16_t id, uint16_t seq, const Bytes& body = {}) {
  return Packet().u8(type).u8(code).be16(0).be16(id).be16(seq).bytes(body);
}

struct RipEntry {
  uint32_t address, mask, metric;
  uint16_t family = 2;
};
inline Bytes rip(uint8_t command, uint8_t version, std::initializer_list<RipEntry> entries,
                 uint16_t domain = 0) {
  Packet p;
  p.u8(command).u8(version).be16(domain);
  for (const RipEntry& e : entries)
    p.be16(e.family).be16(0).be32(e.address).be32(e.mask).be32(0).be32(e.metric);
  return p;
}

// The 30-byte AX.25 ARP packet.
inline Bytes arp(uint16_t op, const std::string& senderCall, uint32_t senderIp,
                 const std::string& targetCall, uint32_t targetIp) {
  Packet p;
  p.be16(3).be16(0xCC).u8(7).u8(4).be16(op).call(senderCall).be32(senderIp);
  if (targetCall.empty())
    p.bytes(Bytes(7, 0));
  else
    p.call(targetCall);
  return p.be32(targetIp);
}

struct NetRomRoute {
  std::string dest, alias, neighbour;
  uint8_t quality;
};
inline Bytes netromBroadcast(const std::string& alias, const std::vector<NetRomRoute>& routes) {
  Packet p;
  p.u8(0xFF).field(alias, 6);
  for (const NetRomRoute& r : routes)
    p.call(r.dest).field(r.alias, 6).call(r.neighbour).u8(r.quality);
  return p;
}

// Network header and transport header of node traffic.
inline Bytes netrom(const std::string& origin, const std::string& dest, uint8_t ttl,
                    std::initializer_list<uint8_t> transport, uint8_t opcode,
                    const Bytes& data = {}) {
  Packet p;
  p.call(origin).call(dest).u8(ttl);
  for (uint8_t t : transport) p.u8(t);
  return p.u8(opcode).bytes(data);
}

// General format identifier with the channel group, channel, packet type.
inline Bytes x25(uint8_t gfi, uint8_t group, uint8_t channel, uint8_t type,
                 const Bytes& rest = {}) {
  return Packet().u8(uint8_t(gfi | (group & 0x0F))).u8(channel).u8(type).bytes(rest);
}

inline Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// The text a decoder appends for a payload. The payload is copied into a
// heap block of exactly its size, so that a read past its end is caught
// by the address sanitizer.
inline std::string decodeToText(uint8_t pid, const Bytes& payload, int format = 0,
                                ArpContext* arp = nullptr) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[payload.size() ? payload.size() : 1]);
  std::copy(payload.begin(), payload.end(), exact.get());
  auto line = std::make_unique<MonitorLine>();
  ArpContext none;
  ProtocolDecoders().decode(pid, payload.empty() ? nullptr : exact.get(), payload.size(), *line,
                            format, arp ? *arp : none);
  return std::string(line->view());
}

}  // namespace kvx::net::build
