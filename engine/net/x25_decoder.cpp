// X.25 packet layer: logical channel, packet type, causes of clearing,
// resetting and restarting, data and flow-control packets.
#include <iterator>

#include "engine/net/decoder_support.h"
#include "engine/net/protocol_decoders.h"

namespace kvx::net {

namespace {

struct Cause {
  uint8_t value;
  const char* text;
};

// A value has meaning only within its own table: 1 is Number Busy here, Local Procedure Error in
// kRestarting, and not listed in kResetting.
constexpr Cause kClearing[] = {
    {1, "Number Busy"},
    {3, "Invalid Facility Requested"},
    {5, "Network Congestion"},
    {9, "Out Of Order"},
    {11, "Access Barred"},
    {13, "Not Obtainable"},
    {17, "Remote Procedure Error"},
    {19, "Local Procedure Error"},
    {21, "RPOA Out Of Order"},
    {25, "Reverse Charging Acceptance Not Subscribed"},
    {33, "Incompatible Destination"},
    {41, "Fast Select Acceptance Not Subscribed"},
    {57, "Destination Absent"},
};
constexpr Cause kResetting[] = {
    {3, "Remote Procedure Error"},
    {5, "Local Procedure Error"},
    {7, "Network Congestion"},
    {17, "Incompatible Destination"},
};
constexpr Cause kRestarting[] = {
    {1, "Local Procedure Error"},
    {3, "Network Congestion"},
    {7, "Network Operational"},
};

struct CauseTable {
  const Cause* begin;
  const Cause* end;
};

// Packets that carry a cause in byte 3 and a diagnostic in byte 4.
struct CausePacket {
  uint8_t type;
  const char* name;
  CauseTable causes;
};
constexpr CausePacket kCausePackets[] = {
    {19, "CLEAR REQUEST", {std::begin(kClearing), std::end(kClearing)}},
    {27, "RESET REQUEST", {std::begin(kResetting), std::end(kResetting)}},
    {251, "RESTART REQUEST", {std::begin(kRestarting), std::end(kRestarting)}},
};

// Packets shown by their name alone.
struct NamedPacket {
  uint8_t type;
  const char* text;
};
constexpr NamedPacket kNamedPackets[] = {
    {15, "CALL ACCEPTED\n"},         {23, "CLEAR CONFIRMATION\n"},
    {31, "RESET CONFIRMATION\n"},    {39, "INTERRUPT CONFIRMATION\n"},
    {243, "REGISTRATION REQUEST\n"}, {247, "REGISTRATION CONFIRMATION\n"},
    {255, "RESTART CONFIRMATION\n"},
};

// Zero and values with the top bit set are tested first and never reach the table, so 0x85 gives
// DTE Originated. The rest must match an entry exactly: a clear request with cause 2 shows Unknown
// 02.
void appendCause(MonitorLine& line, uint8_t cause, CauseTable table) {
  if (cause == 0 || (cause & 0x80)) {
    line.append("DTE Originated");
    return;
  }
  for (const Cause* c = table.begin; c != table.end; ++c) {
    if (c->value == cause) {
      line.append(c->text);
      return;
    }
  }
  line.appendf("Unknown %02X", cause);
}

// A group of address bytes as hexadecimal digits (only the bytes present).
void appendHexGroup(MonitorLine& line, Bytes b, size_t off, size_t len) {
  const Bytes g = b.slice(off, len);
  for (size_t i = 0; i < g.n; ++i) line.appendf("%02X", g.p[i]);
}

}  // namespace

void decodeX25(const uint8_t* p, size_t n, MonitorLine& line, int format) {
  const Bytes b{p, n};
  DecodeOut out{line, format};
  line.append("X.25: ");
  // Twelve bits of channel number: the low half of byte 0, then byte 1. 0x12 0x10 gives 2 * 256 +
  // 16, shown as 210.
  if (b.has(1)) line.appendf("LCI %3.3X : ", (b.u8(0) & 0x0F) * 256 + b.u8(1));
  if (!b.has(2)) {
    // No packet type: nothing to go by but the bytes themselves.
    line.append("UNKNOWN\n");
    out.dump(b);
    return;
  }
  const uint8_t type = b.u8(2);

  // Whole-byte matches come before the bit tests below. These types are all odd, so none hides a
  // data packet, but left to the last switch CALL ACCEPTED (15) would show as UNKNOWN.
  for (const NamedPacket& np : kNamedPackets) {
    if (np.type == type) {
      line.append(np.text);
      return;
    }
  }
  for (const CausePacket& cp : kCausePackets) {
    if (cp.type != type) continue;
    line.append(cp.name);
    // A packet may end after its type or after its cause; the line then stops there and still gets
    // its newline.
    if (b.has(3)) {
      line.append(" - Cause ");
      appendCause(line, b.u8(3), cp.causes);
    }
    if (b.has(4)) line.appendf(" - Diag %d", b.u8(4));
    line.append('\n');
    return;
  }

  switch (type) {
    case 11:
      line.append("CALL REQUEST - ");
      // The called address comes first in the packet (bytes 4 to 8) and the calling one second (9
      // to 13), but the line reads caller -> called, so the later group is shown first.
      appendHexGroup(line, b, 9, 5);
      line.append(" -> ");
      appendHexGroup(line, b, 4, 5);
      line.append('\n');
      out.dump(b.from(14));
      return;
    case 35:
      line.append("INTERRUPT\n");
      out.dump(b.from(3));
      return;
    case 241:
      line.append("DIAGNOSTIC");
      if (b.has(3)) line.appendf(" - Diag %d", b.u8(3));
      line.append('\n');
      return;
    default:
      break;
  }

  const int nr = (type >> 5) & 7;
  if ((type & 1) == 0) {
    // Type 0x74 shows as R3 S2 M: 3 in the top three bits, M in bit 4, 2 in bits 1 to 3. Q and D
    // sit in byte 0. The space before the flags stays even when none is set.
    line.appendf("DATA R%d S%d %s%s%s\n", nr, (type >> 1) & 7, (b.u8(0) & 0x80) ? "Q" : "",
                 (b.u8(0) & 0x40) ? "D" : "", (type & 0x10) ? "M" : "");
    out.dump(b.from(3));
    return;
  }
  // The mask drops the receive number: 0xA1 leaves 1 and shows as RR R5.
  switch (type & 0x1F) {
    case 1:
      line.appendf("RR R%d\n", nr);
      return;
    case 5:
      line.appendf("RNR R%d\n", nr);
      return;
    case 9:
      line.appendf("REJ R%d\n", nr);
      return;
    default:
      line.append("UNKNOWN\n");
      out.dump(b);
      return;
  }
}

}  // namespace kvx::net
