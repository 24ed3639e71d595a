#include "engine/core/monitor_line_builder.h"

#include "engine/core/ax25_codec.h"
#include "engine/core/monitor_decoders.h"
#include "engine/core/shared_routines.h"

namespace kvx {

namespace {

// Appends the frame description of a control field and sets the line kind.
void describe(MonitorLine& line, const ax25::Control& c, uint8_t pid, char& kind) {
  using ax25::FrameType;
  switch (c.type) {
    case FrameType::I:
      line.appendf("<I%s R%d S%d pid=%X", c.pf ? " P" : "", c.nr, c.ns, pid);
      kind = 'I';
      return;
    case FrameType::RR:
      line.appendf("<RR%s R%d ", c.pf ? " P/F" : "", c.nr);
      break;
    case FrameType::RNR:
      line.appendf("<RNR%s R%d ", c.pf ? " P/F" : "", c.nr);
      break;
    case FrameType::REJ:
      line.appendf("<REJ%s R%d ", c.pf ? " P/F" : "", c.nr);
      break;
    case FrameType::UI:
      line.appendf("<UI%s pid=%X", c.pf ? " P/F" : "", pid);
      kind = 'U';
      return;
    case FrameType::DM:
      line.appendf("<DM%s ", c.pf ? " F" : "");
      break;
    case FrameType::SABM:
      line.appendf("<SABM%s", c.pf ? " P" : "");
      break;
    case FrameType::SABME:
      line.appendf("<SABME%s", c.pf ? " P" : "");
      break;
    case FrameType::DISC:
      line.appendf("<DISC%s", c.pf ? " P" : "");
      break;
    case FrameType::UA:
      line.appendf("<UA%s ", c.pf ? " F" : "");
      break;
    case FrameType::FRMR:
      line.appendf("<FRMR%s pid=%X", c.pf ? " F" : "", pid);
      break;
    case FrameType::Unknown:
      // A control value outside the table: the line keeps only its
      // address part, markers, length and time.
      break;
  }
  kind = 'S';
}

}  // namespace

FrameAddress readFrameAddress(const uint8_t* F, size_t L) {
  FrameAddress a;
  ax25::decodeCall(F + 1, a.toCall);
  ax25::decodeCall(F + 8, a.fromCall);
  // An address field without its end bit, or longer than eight
  // digipeaters, shows what is there.
  const ax25::AddressField addr = ax25::AddressField::parse(F + 1, L - 1);
  a.digipeaters = addr.digipeaterCount();
  a.complete = addr.complete();
  for (size_t k = 0; k < a.digipeaters; ++k) {
    const uint8_t* d = addr.digipeater(k);
    if (k) a.via += ',';
    char call[ax25::kCallField];
    ax25::decodeCall(d, call);
    a.via += call;
    if (d[6] & ax25::kCHBit) a.via += '*';
  }
  const size_t stars = countChar(a.via, '*');
  if (stars > 1) {
    // Keep only the last "*".
    std::string kept;
    size_t seen = 0;
    for (char c : a.via) {
      if (c == '*' && ++seen < stars) continue;
      kept += c;
    }
    a.via.swap(kept);
  }
  a.lastRepeated = addr.lastRepeated();
  a.dama = !(addr.last()[6] & ax25::kReserved5);
  return a;
}

char buildMonitorLine(const uint8_t* F, size_t L, int p, bool E, const FrameAddress& a,
                      const std::tm& t, int format, MonitorDecoders* decoders, ArpContext& arp,
                      MonitorLine& line) {
  line.clear();
  if (a.digipeaters)
    line.appendf("%2.d:Fm %s To %s Via %s ", p + 1, a.fromCall, a.toCall, a.via.c_str());
  else
    line.appendf("%2.d:Fm %s To %s ", p + 1, a.fromCall, a.toCall);
  // No control field.
  const size_t cpos = 1 + (2 + a.digipeaters) * ax25::kAddrLen;
  if (!a.complete || cpos >= L) {
    line.append('\r');
    return E ? 'T' : 'S';
  }
  // The control field (extended when bit 6 of the source's SSID byte is
  // clear) and the PID.
  const bool extended = !(F[14] & ax25::kReserved6);
  const ax25::Control c = ax25::decodeControl(F + cpos, L - cpos, extended);
  const size_t pidPos = cpos + c.size;
  const uint8_t pid = pidPos < L ? F[pidPos] : 0;
  char kind = 'S';
  describe(line, c, pid, kind);
  if (a.dama) line.append(" [DAMA]");
  if (extended) line.append(" [EAX25]");
  // The length of what follows the PID, the time.
  const size_t infoPos = pidPos + 1;
  const size_t n = L > infoPos ? L - infoPos : 0;
  if (n > 0) line.appendf(" Len=%zu ", n);
  appendTimeStamp(line, t);
  // The payload.
  if (L <= 18) return E ? 'T' : kind;
  if (!decoders || !decoders->decode(pid, F + infoPos, n, line, format, arp)) {
    if (n >= 1) {
      appendMonitorPayload(line, F + infoPos, n, format);
      line.append('\r');
    }
    if (E) kind = 'T';
  }
  return kind;
}

}  // namespace kvx
