// IP headers and ICMP messages.
#include <iterator>

#include "engine/net/ip_family.h"
#include "engine/net/protocol_decoders.h"

namespace kvx::net {

namespace ip {

namespace {

struct Protocol {
  uint8_t number;
  const char* text;
  void (*decode)(Bytes, DecodeOut&);
};
constexpr Protocol kProtocols[] = {
    {1, " prot ICMP\n", decodeIcmp}, {4, " prot IP\n", decodeIp},
    {94, " prot IP\n", decodeIp},    {6, " prot TCP\n", decodeTcp},
    {17, " prot UDP\n", decodeUdp},  {73, " prot RSPF\n", decodeRspf},
    {93, " prot AX25\n", nullptr},
};

struct Named {
  uint8_t value;
  const char* text;
};

// Every type, by name, for a message cut short before its fields.
constexpr Named kIcmpTypes[] = {
    {0, "Echo Reply"},         {3, "Unreachable"},
    {4, "Source Quench"},      {5, "Redirect"},
    {8, "Echo Request"},       {11, "Time Exceeded"},
    {12, "Parameter Problem"}, {13, "Timestamp Request"},
    {14, "Timestamp Reply"},   {15, "Information Request"},
    {16, "Information Reply"},
};
// The queries: their name, id and sequence, then the body as bytes.
constexpr Named kIcmpQueries[] = {
    {0, "Echo Reply"},       {8, "Echo Request"},         {13, "Timestamp Request"},
    {14, "Timestamp Reply"}, {15, "Information Request"}, {16, "Information Reply"},
};
constexpr const char* kUnreachableCodes[] = {
    "Network",
    "Host",
    "Protocol",
    "Port",
    "Fragmentation",
    "Source route",
    "Dest net unknown",
    "Dest host unknown",
    "Source host isolated",
    "Net prohibited",
    "Host prohibited",
    "Net TOS",
    "Host TOS",
    "Administratively Prohibited",
};
constexpr const char* kRedirectCodes[] = {"Network", "Host", "TOS & Network", "TOS & Host"};
constexpr const char* kTimeExceededCodes[] = {"Time-to-live", "Fragment reassembly"};

template <size_t N>
void appendCode(MonitorLine& line, const char* const (&names)[N], uint8_t code) {
  if (code < N)
    line.append(names[code]);
  else
    line.appendf("%d", code);
}

template <size_t N>
const char* nameOf(const Named (&table)[N], uint8_t value) {
  for (const Named& t : table)
    if (t.value == value) return t.text;
  return nullptr;
}

void returned(Bytes body, DecodeOut& out) {
  out.line.append("\nReturned ");
  decodeIp(body, out);
}

}  // namespace

// IP inside IP (a tunnel, the datagram an ICMP error returns) is decoded to
// any depth: every level takes a header of at least 20 bytes from the
// frame, so a frame of at most 3000 bytes bounds the recursion.
void decodeIp(Bytes b, DecodeOut& out) {
  MonitorLine& line = out.line;
  line.append("IP:");
  const size_t ihl = size_t(b.u8(0) & 0x0F) * 4;
  if (!b.has(0) || ihl < 20) {
    line.append(" bad header\n");
    return;
  }
  // The fields the bytes hold; a header cut short ends with the note.
  if (b.has(2, 2)) line.appendf("len:%d", b.be16(2));
  if (b.has(12, 8)) {
    line.append(' ');
    appendDotted(line, b, 12);
    line.append("->");
    appendDotted(line, b, 16);
  }
  line.appendf(" ihl:%d", int(ihl));
  if (b.has(8)) line.appendf(" ttl:%d", b.u8(8));
  if (b.has(1) && b.u8(1) != 0) line.appendf(" tos:%d", b.u8(1));
  const unsigned offset = (b.be16(6) & 0x1FFFu) * 8;
  const uint8_t flags = b.u8(6);
  if (b.has(4, 4)) {
    if (offset != 0 || (flags & 0x20)) line.appendf(" id:%d offs:%u", b.be16(4), offset);
    if (flags & 0x40) line.append(" DF");
    if (flags & 0x20) line.append(" MF");
    if (flags & 0x80) line.append(" CE");
  }
  if (!b.has(0, ihl)) {
    line.append(" bad header\n");
    return;
  }
  // The payload runs to the end of the frame; the length field is shown,
  // not trusted.
  const Bytes payload = b.from(ihl);
  if (offset != 0) {
    // A later fragment: its transport header is in the first one.
    line.append('\n');
    out.dump(payload);
    return;
  }
  const uint8_t protocol = b.u8(9);
  for (const Protocol& pr : kProtocols) {
    if (pr.number != protocol) continue;
    line.append(pr.text);
    if (pr.decode) pr.decode(payload, out);
    return;
  }
  line.appendf(" prot %d\n", protocol);
  out.dump(payload);
}

void decodeIcmp(Bytes b, DecodeOut& out) {
  MonitorLine& line = out.line;
  line.append("ICMP:type ");
  const uint8_t type = b.u8(0);
  if (!b.has(0, 8)) {
    if (b.has(0)) {
      if (const char* name = nameOf(kIcmpTypes, type))
        line.append(name);
      else
        line.appendf("%d", type);
    }
    appendNote(line, " bad header\n");
    return;
  }
  const uint8_t code = b.u8(1);
  const int id = b.be16(4), seq = b.be16(6);
  const Bytes body = b.from(8);

  if (const char* query = nameOf(kIcmpQueries, type)) {
    line.appendf("%s id:%d seq:%d\n", query, id, seq);
    out.dump(body);
    return;
  }
  switch (type) {
    case 3:
      line.append("Unreachable code ");
      appendCode(line, kUnreachableCodes, code);
      returned(body, out);
      return;
    case 4:
      line.append("Source Quench");
      returned(body, out);
      return;
    case 5:
      line.append("Redirect code ");
      appendCode(line, kRedirectCodes, code);
      line.append(" new gateway ");
      appendDotted(line, b, 4);
      returned(body, out);
      return;
    case 11:
      line.append("Time Exceeded code Time Exceeded \ncode ");
      appendCode(line, kTimeExceededCodes, code);
      returned(body, out);
      return;
    case 12:
      line.appendf("Parameter Problem pointer %d", b.u8(4));
      returned(body, out);
      return;
    default:
      line.appendf("%d\n", type);
      out.dump(body);
      return;
  }
}

int prefixLength(uint32_t mask) {
  int ones = 0;
  while (ones < 32 && (mask & (0x80000000u >> ones))) ++ones;
  const uint32_t rest = ones == 32 ? 0 : (mask << ones);
  return rest == 0 ? ones : 0;
}

}  // namespace ip

void decodeIp(const uint8_t* p, size_t n, MonitorLine& line, int format) {
  DecodeOut out{line, format};
  ip::decodeIp(Bytes{p, n}, out);
}

}  // namespace kvx::net
