// FlexNet: link setup, polls, routing entries with their delays and
// tokens, route queries.
#include "engine/net/decoder_support.h"
#include "engine/net/protocol_decoders.h"

namespace kvx::net {

namespace {

constexpr size_t kRoutingEntry = 10;  // six call characters, two SSIDs, a digit, a separator
constexpr const char* kTooShort = " packet too short)\n";

bool startsEntry(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

void routing(Bytes b, MonitorLine& line) {
  line.append(" Routing\n");
  size_t i = 1;
  while (i < b.n) {
    const uint8_t c = b.u8(i);
    if (startsEntry(c)) {
      if (!b.has(i, kRoutingEntry)) {
        line.append(kTooShort);
        return;
      }
      char call[7];
      textField(b, i, 6, call);
      line.appendf("  %s %2d-%2d ", call, b.u8(i + 6) - '0', b.u8(i + 7) - '0');
      size_t pos = i + 8;
      int delay = 0;
      readDecimal(b, pos, delay);  // no digits: the link has no delay, it is down
      if (delay == 0)
        line.append("link down)\n");
      else
        line.appendf("delay: %d)\n", delay);
      i = pos + 1;  // the separator
    } else {
      if (c == '+')
        line.append("  Request token)\n");
      else if (c == '-')
        line.append("  Release token)\n");
      else if (c != '\r')
        line.appendf("  invalid char: %02x)\n", c);
      ++i;
    }
    // A line that is full shows nothing more; no need to walk on.
    if (line.truncated()) return;
  }
}

}  // namespace

void decodeFlexNet(const uint8_t* p, size_t n, MonitorLine& line) {
  const Bytes b{p, n};
  line.append("(FlexNet:");
  if (n == 0) {
    line.append(" bad packet)\n");
    return;
  }
  switch (b.u8(0)) {
    case '0':
      if (b.has(1))
        line.appendf(" Link setup - max SSID %d)\n", b.u8(1) & 0x0F);
      else
        line.append(" bad packet)\n");
      return;
    case '1': {
      line.append(" Poll response -");
      size_t pos = 1;
      int delay = 0;
      if (readDecimal(b, pos, delay))
        line.appendf(" delay: %d)\n", delay);
      else
        line.append(kTooShort);
      return;
    }
    case '2':
      line.append(" Poll)\n");
      return;
    case '3':
      routing(b, line);
      return;
    case '6':
    case '7': {
      const bool response = b.u8(0) == '7';
      line.append(response ? " Route query response" : " Route query");
      if (!b.has(1)) {
        line.append(kTooShort);
        return;
      }
      size_t pos = 2;
      int qso = 0;
      readDecimal(b, pos, qso);
      line.appendf(" - hop count: %d QSO number: %d\n", b.u8(1) - 32, qso);
      line.append(" response  data)\n");
      return;
    }
    default:
      line.append(" unknown packet type)\n");
      return;
  }
}

}  // namespace kvx::net
