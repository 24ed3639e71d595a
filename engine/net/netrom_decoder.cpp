// NET/ROM: routing broadcasts, polls, and the network and transport
// headers of node traffic, with IP carried inside.
#include "engine/net/decoder_support.h"
#include "engine/net/ip_family.h"
#include "engine/net/protocol_decoders.h"

namespace kvx::net {

namespace {

constexpr uint8_t kBroadcast = 0xFF, kPoll = 0xFE;
constexpr size_t kAliasLen = 6;
constexpr size_t kRouteEntry = 21;
constexpr size_t kMaxRoutes = 11;

// Network header: origin, destination, time to live; then the transport
// header: four fields and the opcode with its flags; then data.
constexpr size_t kOrigin = 0, kDestination = 7, kTtl = 14, kTransport = 15, kOpcode = 19,
                 kData = 20;
// Connect requests: window, user, node and, optionally, the timeout.
constexpr size_t kWindow = 20, kUser = 21, kNode = 28, kTimeout = 35;

constexpr uint8_t kFamilyIp = 12;
constexpr const char* kTooShort = " packet too short)\r";

struct Flag {
  uint8_t bit;
  const char* text;
};
constexpr Flag kFlags[] = {{0x80, " [CHOKE]"}, {0x40, " [NAK]"}, {0x20, " [MORE]"}};

void appendFlags(MonitorLine& line, uint8_t opcodeByte) {
  for (const Flag& f : kFlags)
    if (opcodeByte & f.bit) line.append(f.text);
  line.append(")\r");
}

void routingBroadcast(Bytes b, MonitorLine& line) {
  char alias[kAliasLen + 1];
  textField(b, 1, kAliasLen, alias);
  line.appendf("FF %s (NetRom Routing)\r", alias);
  size_t pos = 1 + kAliasLen;
  char dest[kAddrTextSize], neighbour[kAddrTextSize];
  for (size_t k = 0; k < kMaxRoutes && pos < b.n && b.n - pos > 6; ++k, pos += kRouteEntry) {
    ax25AddressText(b, pos, dest);
    if (b.has(pos, kRouteEntry)) {
      textField(b, pos + 7, kAliasLen, alias);
      ax25AddressText(b, pos + 13, neighbour);
      line.appendf("%12s%8s    %12s    %3u\n", dest, alias, neighbour, b.u8(pos + 20));
      continue;
    }
    // An entry cut short shows the fields it holds.
    line.appendf("%12s", dest);
    if (b.has(pos + 7, kAliasLen)) {
      textField(b, pos + 7, kAliasLen, alias);
      line.appendf("%8s", alias);
    }
    if (b.has(pos + 13, ax25::kAddrLen)) {
      ax25AddressText(b, pos + 13, neighbour);
      line.appendf("    %12s", neighbour);
    }
    line.append('\n');
    break;
  }
}

// Connect request: sequence, window, user and node, and the timeout when
// the packet carries one.
void connectRequest(Bytes b, MonitorLine& line) {
  char call[kAddrTextSize];
  line.appendf(" Seq:%d Id:%d", b.u8(kTransport), b.u8(kTransport + 1));
  if (b.has(kWindow)) line.appendf(" Wnd:%d", b.u8(kWindow));
  if (b.has(kUser, ax25::kAddrLen)) {
    ax25AddressText(b, kUser, call);
    line.appendf(" %s", call);
  }
  if (!b.has(kNode, ax25::kAddrLen)) {
    line.append(kTooShort);
    return;
  }
  ax25AddressText(b, kNode, call);
  line.appendf("@%s", call);
  if (b.has(kTimeout, 2)) line.appendf(" timeout:%d", b.le16(kTimeout));
  line.append("<SABM>)\r");
}

void transport(Bytes b, DecodeOut& out) {
  MonitorLine& line = out.line;
  char call[kAddrTextSize];
  line.append("(NetRom:");
  if (!b.has(kOrigin, ax25::kAddrLen)) {
    line.append(kTooShort);
    return;
  }
  ax25AddressText(b, kOrigin, call);
  line.appendf("fm %s To ", call);
  if (!b.has(kDestination, ax25::kAddrLen)) {
    appendNote(line, kTooShort);
    return;
  }
  ax25AddressText(b, kDestination, call);
  line.append(call);
  if (b.has(kTtl)) line.appendf(" ttl:%d", b.u8(kTtl));
  if (!b.has(kOpcode)) {
    line.append(kTooShort);
    return;
  }
  const uint8_t t0 = b.u8(kTransport), t1 = b.u8(kTransport + 1), t2 = b.u8(kTransport + 2),
                t3 = b.u8(kTransport + 3), opcodeByte = b.u8(kOpcode);
  switch (opcodeByte & 0x0F) {
    case 0:
      if (t0 == kFamilyIp && t1 == kFamilyIp) {
        line.append(")\r");
        ip::decodeIp(b.from(kData), out);
      } else {
        // Deviation: set apart from the TTL and ending its line, like every
        // other transport text, so the next monitor line is not glued on.
        line.appendf(" protocol family %x, proto %x)\r", t0, t1);
      }
      return;
    case 1:
      connectRequest(b, line);
      return;
    case 2:
      line.appendf(" UrSeq:%d Id:%d MySeq:%d Id:%d", t0, t1, t2, t3);
      if (!b.has(kWindow)) {
        line.append(kTooShort);
        return;
      }
      line.appendf(" Wnd:%d <SABM UA>", b.u8(kWindow));
      appendFlags(line, opcodeByte);
      return;
    case 3:
      line.appendf(" Seq:%d Id:%d <DISC>)\r", t0, t1);
      return;
    case 4:
      line.appendf(" Seq:%d Id:%d <DISC UA>)\r", t0, t1);
      return;
    case 5:
      line.appendf(" Seq:%d Id:%d S%d R%d <INFO>", t0, t1, t2, t3);
      appendFlags(line, opcodeByte);
      out.dump(b.from(kData));
      return;
    case 6:
      line.appendf(" Seq:%d Id:%d R%d <I ACK>", t0, t1, t3);
      appendFlags(line, opcodeByte);
      return;
    default:
      line.appendf(" unknown transport type %d)\r", opcodeByte & 0x0F);
      return;
  }
}

}  // namespace

void decodeNetRom(const uint8_t* p, size_t n, MonitorLine& line, int format) {
  const Bytes b{p, n};
  DecodeOut out{line, format};
  if (b.has(0) && b.u8(0) == kBroadcast) {
    routingBroadcast(b, line);
  } else if (b.has(0) && b.u8(0) == kPoll) {
    char alias[kAliasLen + 1];
    textField(b, 1, kAliasLen, alias);
    line.appendf("NetRom Poll: %s\n", alias);
  } else {
    transport(b, out);
  }
}

}  // namespace kvx::net
