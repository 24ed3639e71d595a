// The IP routing protocols heard on packet radio: RIP (versions 1, 2 and
// the compact version 98) and RSPF.
#include <cstdio>

#include "engine/net/ip_family.h"

namespace kvx::net::ip {

namespace {

constexpr size_t kRipHeader = 4;
constexpr size_t kRipEntry = 20;
// Four address bytes, a prefix length and a metric.
constexpr size_t kRip98Entry = 6;
constexpr int kRipPerLine = 3;
constexpr uint16_t kFamilyIp = 2;

constexpr size_t kRspfUpdateHeader = 10;
constexpr size_t kRspfRrhHeader = 11;
// A router is address (4), sequence (2), subsequence (1) and link count (1); a link is horizon,
// ERP factor, cost and adjacency count; an adjacency is a prefix byte, then an address.
constexpr size_t kRspfRouter = 8, kRspfLink = 4, kRspfAdjacency = 5;

// Three entries to a line, and a line end after a last short line.
void endRipLine(MonitorLine& line, int shown, bool last) {
  // With 7 entries the breaks come after 3 and 6, and the last call adds one since 7 % 3 is 1.
  // With 6 or none the last call adds nothing, so no blank line appears.
  if (last ? shown % kRipPerLine != 0 : shown % kRipPerLine == 0) line.append('\n');
}

void dotted(char* out, size_t size, Bytes b, size_t off) {
  std::snprintf(out, size, "%u.%u.%u.%u", b.u8(off), b.u8(off + 1), b.u8(off + 2), b.u8(off + 3));
}

void rspfUpdate(Bytes b, MonitorLine& line) {
  line.append("type ROUTING UPDATE ");
  if (!b.has(0, kRspfUpdateHeader)) {
    appendNote(line, " bad header\n");
    return;
  }
  const unsigned sync = b.u8(6), nodes = b.u8(7);
  line.appendf("fragment %u frag total %u sync %u #nodes %u env_id %u\n", b.u8(2), b.u8(3), sync,
               nodes, b.be16(8));
  // The first router record starts 6 bytes past the sync value: sync 4 gives 10, right behind the
  // fixed header. A sync pointing beyond the packet fails the first has() check and lists no
  // routers.
  size_t pos = sync + 6;
  char addr[16];
  // The counts come from the sender, so each of the three loops also checks the bytes left and
  // stops at whichever runs out first.
  for (unsigned node = 0; node < nodes && b.has(pos, kRspfRouter); ++node) {
    dotted(addr, sizeof addr, b, pos);
    const unsigned links = b.u8(pos + 7);
    line.appendf("     Reporting Router: %s Seq %u Subseq %u #links %u\n", addr, b.be16(pos + 4),
                 b.u8(pos + 6), links);
    // All three levels advance the same pos, because records nest without lengths of their own. A
    // router with one link and two adjacencies takes 8 + 4 + 10 = 22 bytes, and the next router is
    // read from there.
    pos += kRspfRouter;
    // A link record needs one byte beyond its own four.
    for (unsigned link = 0; link < links && b.has(pos, kRspfLink + 1); ++link) {
      const unsigned adjacencies = b.u8(pos + 3);
      line.appendf("          horizon %u ERP factor %u cost %u #adjacencies %u\n", b.u8(pos),
                   b.u8(pos + 1), b.u8(pos + 2), adjacencies);
      pos += kRspfLink;
      for (unsigned a = 0; a < adjacencies && b.has(pos, kRspfAdjacency); ++a) {
        dotted(addr, sizeof addr, b, pos + 1);
        // Only the low six bits are the prefix length: 0x58 prints as /24.
        line.appendf("               %s/%d \n", addr, b.u8(pos) & 0x3F);
        pos += kRspfAdjacency;
      }
    }
  }
}

void rspfRouterHello(Bytes b, MonitorLine& line) {
  line.append("type RRH ");
  if (!b.has(0, kRspfRrhHeader)) {
    appendNote(line, " bad header\n");
    return;
  }
  line.appendf("seq:%#04x flags:%d\n", b.be16(8), b.u8(10));
  // The rest is the sender's text; a NUL would end the line for every
  // client that reads it as a string.
  const Bytes text = b.from(kRspfRrhHeader);
  char chunk[256];
  size_t k = 0;
  // Text goes out in blocks of up to 256 bytes: 300 bytes make one append of 256 and a final one
  // of 44.
  for (size_t i = 0; i < text.n; ++i) {
    chunk[k++] = text.p[i] ? char(text.p[i]) : '.';
    if (k == sizeof chunk) {
      line.append(chunk, k);
      k = 0;
    }
  }
  line.append(chunk, k);
  line.append('\n');
}

}  // namespace

void decodeRip(Bytes b, DecodeOut& out) {
  MonitorLine& line = out.line;
  line.append("RIP:");
  // The command is shown even when the rest of the header is cut off, so this test comes before
  // the full header check.
  if (b.has(0)) {
    const uint8_t cmd = b.u8(0);
    if (cmd == 1)
      line.append("REQUEST");
    else if (cmd == 2)
      line.append("RESPONSE");
    else
      line.appendf("cmd:%u", cmd);
  }
  if (!b.has(0, kRipHeader)) {
    line.append(" bad header\n");
    return;
  }
  const unsigned version = b.u8(1);
  const Bytes entries = b.from(kRipHeader);
  char text[32];
  int shown = 0;
  if (version == 98) {
    line.appendf(" vers:%u entries:%zu\n", version, entries.n / kRip98Entry);
    // Only whole entries are read: 14 bytes give two entries, and the last 2 bytes are ignored.
    for (size_t off = 0; off + kRip98Entry <= entries.n; off += kRip98Entry) {
      std::snprintf(text, sizeof text, "%u.%u.%u.%u/%-2u", entries.u8(off), entries.u8(off + 1),
                    entries.u8(off + 2), entries.u8(off + 3), entries.u8(off + 4));
      line.appendf("%-16s %-3u ", text, entries.u8(off + 5));
      endRipLine(line, ++shown, false);
    }
  } else {
    line.appendf(" vers:%u entries:%zu domain:%u:\n", version, entries.n / kRipEntry, b.be16(2));
    for (size_t off = 0; off + kRipEntry <= entries.n; off += kRipEntry) {
      // Skipped entries still count in the entries figure printed above, but not in shown, so the
      // printed ones stay three to a line.
      if (entries.be16(off) != kFamilyIp) continue;
      const unsigned a = entries.u8(off + 4), c = entries.u8(off + 5), d = entries.u8(off + 6),
                     e = entries.u8(off + 7);
      // Version 1 entries carry no mask, so the prefix is printed as unknown instead of being
      // derived from bytes 8 to 11.
      if (version < 2)
        std::snprintf(text, sizeof text, "%u.%u.%u.%u/??", a, c, d, e);
      else
        std::snprintf(text, sizeof text, "%u.%u.%u.%u/%-4d", a, c, d, e,
                      prefixLength(entries.be32(off + 8)));
      line.appendf("%-20s%-3u", text, entries.be32(off + 16));
      endRipLine(line, ++shown, false);
    }
  }
  endRipLine(line, shown, true);
}

// The version is only printed; the type byte alone selects the layout. Both type decoders get the
// whole packet, so their offsets count from the version byte.
void decodeRspf(Bytes b, DecodeOut& out) {
  MonitorLine& line = out.line;
  line.append("RSPF:");
  if (b.has(0)) line.appendf("version:%u ", b.u8(0));
  if (!b.has(1)) {
    appendNote(line, " bad header\n");
    return;
  }
  switch (b.u8(1)) {
    case 1:
      rspfUpdate(b, line);
      break;
    case 3:
      rspfRouterHello(b, line);
      break;
    default:
      line.appendf("Unknown packet type %d\n", b.u8(1));
      break;
  }
}

}  // namespace kvx::net::ip
