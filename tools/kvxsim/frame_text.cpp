/*
 * Builds the line from left to right: addresses, frame kind, sequence numbers, P or F, command or
 * response, then the PID and text. The address field is parsed first because its size gives the
 * offset of the control byte, and each later read is placed from that offset. A frame whose
 * address field leaves no control byte returns early with only its length.
 */
#include "tools/kvxsim/frame_text.h"

#include <cstdio>

#include "engine/core/ax25_codec.h"

namespace kvx::sim {

namespace {

constexpr size_t kShownText = 80;

const char* kindName(ax25::FrameType t) {
  switch (t) {
    case ax25::FrameType::I:
      return "I";
    case ax25::FrameType::RR:
      return "RR";
    case ax25::FrameType::RNR:
      return "RNR";
    case ax25::FrameType::REJ:
      return "REJ";
    case ax25::FrameType::UI:
      return "UI";
    case ax25::FrameType::DM:
      return "DM";
    case ax25::FrameType::SABM:
      return "SABM";
    case ax25::FrameType::SABME:
      return "SABME";
    case ax25::FrameType::DISC:
      return "DISC";
    case ax25::FrameType::UA:
      return "UA";
    case ax25::FrameType::FRMR:
      return "FRMR";
    case ax25::FrameType::Unknown:
      break;
  }
  return "?";
}

}  // namespace

std::string describeFrame(const uint8_t* f, size_t n) {
  using namespace ax25;
  char bad[64];
  std::snprintf(bad, sizeof bad, "(bad frame, %zu bytes)", n);
  // The address field must end, within eight digipeaters, before a
  // control byte.
  const AddressField addr = AddressField::parse(f, n);
  if (!addr.hasControl()) return bad;
  const size_t ctl = addr.size();

  std::string s = decodeCall(addr.source()) + ">" + decodeCall(addr.destination());
  for (size_t d = 0; d < addr.digipeaterCount(); ++d) {
    s += "," + decodeCall(addr.digipeater(d));
    // Byte 6 of an address is its SSID byte; in a digipeater its top bit says the frame has
    // already been repeated there.
    if (addr.digipeater(d)[6] & kCHBit) s += "*";
  }
  Control c = decodeControl(f + ctl, n - ctl, false);
  const bool command = f[6] & kCHBit;  // the C bit of the destination
  s += " ";
  s += kindName(c.type);
  char buf[64];
  switch (c.type) {
    case FrameType::I:
      std::snprintf(buf, sizeof buf, " S%u R%u", c.ns, c.nr);
      s += buf;
      break;
    case FrameType::RR:
    case FrameType::RNR:
    case FrameType::REJ:
      std::snprintf(buf, sizeof buf, " R%u", c.nr);
      s += buf;
      break;
    case FrameType::Unknown:
      std::snprintf(buf, sizeof buf, " %02X", f[ctl]);
      s += buf;
      break;
    default:
      break;
  }
  // One bit serves as P in a command and F in a response, so the direction picks the letter.
  if (c.pf) s += command ? " P" : " F";
  s += command ? " cmd" : " res";
  if (c.type == FrameType::I || c.type == FrameType::UI) {
    size_t info = ctl + 2;  // control and PID
    // With two addresses ctl is 14 and info 16: a 15-byte frame has no PID and skips this, and a
    // 16-byte one shows [0] without text. The check also keeps n - info from wrapping.
    if (info <= n) {
      std::snprintf(buf, sizeof buf, " pid %02X [%zu]", f[ctl + 1], n - info);
      s += buf;
      if (info < n) {
        s += ": ";
        // The bracketed length stays the full one when the text is cut.
        for (size_t i = info; i < n && i - info < kShownText; ++i) {
          unsigned char ch = f[i];
          s += (ch < 0x20 || ch >= 0x7F) ? '.' : char(ch);
        }
      }
    }
  }
  return s;
}

}  // namespace kvx::sim
