// TCP segments (ports, sequence, flags, window, maximum segment size) and
// UDP datagrams.
#include "engine/net/ip_family.h"

namespace kvx::net::ip {

namespace {

constexpr size_t kTcpHeader = 20;
constexpr size_t kUdpHeader = 8;
constexpr uint16_t kRipPort = 520;

constexpr uint8_t kAck = 16, kUrg = 32;

struct Flag {
  uint8_t bit;
  const char* text;
};
constexpr Flag kTcpFlags[] = {{64, " CE"}, {32, " URG"}, {16, " ACK"}, {8, " PSH"},
                              {4, " RST"}, {2, " SYN"},  {1, " FIN"}};

// The maximum segment size from the options between byte 20 and the end of
// the header, 0 when none is given.
unsigned maximumSegmentSize(Bytes b, size_t headerLen) {
  unsigned mss = 0;
  size_t i = kTcpHeader;
  while (i < headerLen) {
    const uint8_t kind = b.u8(i);
    if (kind == 0) break;
    if (kind == 1) {
      ++i;
      continue;
    }
    if (i + 1 >= headerLen) break;
    size_t len = b.u8(i + 1);
    if (kind == 2 && len == 4 && i + 4 <= headerLen) mss = b.be16(i + 2);
    // A length below 2 would never move on.
    if (len < 2) len = 2;
    i += len;
  }
  return mss;
}

}  // namespace

void decodeTcp(Bytes b, DecodeOut& out) {
  MonitorLine& line = out.line;
  line.append("TCP:");
  // The fields the bytes hold; a header cut short ends with the note.
  if (b.has(0, 2)) line.appendf("%d->", b.be16(0));
  if (b.has(2, 2)) line.appendf("%d", b.be16(2));
  if (b.has(4, 4)) line.appendf(" Seq:x%x", b.be32(4));
  const uint8_t flags = b.u8(13);
  if (b.has(13)) {
    if ((flags & kAck) && b.has(8, 4)) line.appendf(" Ack:x%x", b.be32(8));
    for (const Flag& f : kTcpFlags)
      if (flags & f.bit) line.append(f.text);
  }
  if (b.has(14, 2)) line.appendf(" Wnd:%d", b.be16(14));
  if (b.has(18, 2) && (flags & kUrg)) line.appendf(" UP:x%x", b.be16(18));
  if (!b.has(0, kTcpHeader)) {
    line.append(" bad header\n");
    return;
  }
  const size_t headerLen = size_t(b.u8(12) >> 4) * 4;
  if (headerLen > kTcpHeader && b.has(0, headerLen)) {
    if (const unsigned mss = maximumSegmentSize(b, headerLen)) line.appendf(" MSS:%u", mss);
  }
  // A data offset below the fixed header is bogus; the fixed header was
  // read all the same, so the data cannot start inside it.
  const Bytes data = b.from(headerLen > kTcpHeader ? headerLen : kTcpHeader);
  if (data.n > 0) {
    line.appendf(" Data:%zu\n", data.n);
    out.dump(data);
  } else {
    line.append('\n');
  }
}

void decodeUdp(Bytes b, DecodeOut& out) {
  MonitorLine& line = out.line;
  line.append("UDP:");
  const unsigned length = b.be16(4);
  if (b.has(4, 2)) line.appendf("len:%u ", length);
  if (b.has(0, 2)) line.appendf("%d->", b.be16(0));
  if (b.has(2, 2)) line.appendf("%d", b.be16(2));
  if (!b.has(0, kUdpHeader)) {
    line.append(" bad header\n");
    return;
  }
  // Deviation: an empty datagram ends its line after the ports; left open,
  // the next monitor line would be glued to it.
  if (length < 9) {
    line.append('\n');
    return;
  }
  const Bytes data = b.from(kUdpHeader);
  if (b.be16(2) == kRipPort) {
    line.append('\n');
    decodeRip(data, out);
    return;
  }
  line.appendf(" Data:%zu\n", data.n);
  out.dump(data);
}

}  // namespace kvx::net::ip
