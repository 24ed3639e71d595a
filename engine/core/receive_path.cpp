// The received-frame path: every frame heard or sent becomes a raw-frame
// record, a heard-table entry, possibly a frame for a link, a byte count
// and one monitor line.
#include <cstring>
#include <ctime>
#include <string>

#include "common/platform/text.h"
#include "common/protocol/dde_records.h"
#include "engine/core/ax25_codec.h"
#include "engine/core/engine.h"
#include "engine/core/engine_host.h"
#include "engine/core/monitor_decoders.h"
#include "engine/core/shared_routines.h"
#include "engine/ports/ip_adapter.h"
#include "engine/ports/serialport.h"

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

void KISS::processFrame(const uint8_t* F, size_t L, int p, bool E) {
  // 1. Too short to be a frame.
  if (L < ax25::kMinFrame) return;
  // 2. The time stamp.
  const std::time_t now = std::time_t(host_.now());
  std::tm t{};
  if (GMT)
    gmtime_r(&now, &t);
  else
    localtime_r(&now, &t);
  // 3. The two calls.
  ax25::decodeCall(F + 1, toCall);
  ax25::decodeCall(F + 8, fromCall);
  // 4. Frames the device marks with TNC ports 2 to 4 belong to other engine
  // ports. An echo already carries the port that sent it.
  if (!E) {
    if (serialport* rp = radioPort(p)) {
      if (F[0] == 0x10)
        p = rp->secondPort;
      else if (F[0] == 0x20)
        p = rp->thirdPort;
      else if (F[0] == 0x30)
        p = rp->forthPort;
    }
  }
  // 5. The raw-frame record.
  if (rawAdvise) {
    protocol::writeRawFrameRecord(rawRecord, uint8_t(p), F, L);
    for (EngineObserver* o : observers_) o->rawPublished(rawRecord, kRecordSize);
  }
  // 6. The address path. An address field without its end bit, or longer
  // than eight digipeaters, shows what is there and no control field.
  const ax25::AddressField addr = ax25::AddressField::parse(F + 1, L - 1);
  const size_t digis = addr.digipeaterCount();
  const bool addressComplete = addr.complete();
  std::string via;
  for (size_t k = 0; k < digis; ++k) {
    const uint8_t* a = addr.digipeater(k);
    if (k) via += ',';
    char call[ax25::kCallField];
    ax25::decodeCall(a, call);
    via += call;
    if (a[6] & ax25::kCHBit) via += '*';
  }
  const size_t stars = countChar(via, '*');
  if (stars > 1) {
    // Keep only the last "*".
    std::string kept;
    size_t seen = 0;
    for (char c : via) {
      if (c == '*' && ++seen < stars) continue;
      kept += c;
    }
    via.swap(kept);
  }
  const bool lastRepeated = addr.lastRepeated();
  const bool dama = !(addr.last()[6] & ax25::kReserved5);  // bit 5 clear: under a DAMA master
  // 7. The address part of the line.
  line.clear();
  if (digis)
    line.appendf("%2.d:Fm %s To %s Via %s ", p + 1, fromCall, toCall, via.c_str());
  else
    line.appendf("%2.d:Fm %s To %s ", p + 1, fromCall, toCall);
  // 8. Heard table, adapters, links, byte count.
  if (p < 250) {
    serialport* port = radioPort(p);
    if (port && !E) {
      updateHeard(
          port, fromCall,
          localToEpoch(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec));
      // Frames heard direct go to the IP adapter (the dial-up adapter takes
      // those of its own radio port only).
      if (addressComplete && digis == 0)
        if (IpAdapter* a = ipAdapter()) a->heardDirect(F, L, p);
      if (addressComplete && findClientByCall(toCall) >= 0) {
        if (digis == 0)
          dispatchToLink(F, L, p, std::string(), dama);
        else if (lastRepeated)
          dispatchToLink(F, L, p, via, dama);
      }
    }
    if (port) port->byteCount += uint32_t(L);
  }
  // 9. No control field.
  const size_t cpos = 1 + addr.size();
  if (!addr.hasControl()) {
    line.append('\r');
    lineKind = E ? 'T' : 'S';
    publish(p);
    return;
  }
  // 10. The control field and the PID.
  const bool extended = !(F[14] & ax25::kReserved6);
  const ax25::Control c = ax25::decodeControl(F + cpos, L - cpos, extended);
  const size_t pidPos = cpos + c.size;
  const uint8_t pid = pidPos < L ? F[pidPos] : 0;
  // 11. The frame description.
  describe(line, c, pid, lineKind);
  // 12. Markers.
  if (dama) line.append(" [DAMA]");
  if (extended) line.append(" [EAX25]");
  // 13. Length of what follows the PID.
  const size_t infoPos = pidPos + 1;
  const size_t n = L > infoPos ? L - infoPos : 0;
  if (n > 0) line.appendf(" Len=%zu ", n);
  // 14. Time.
  appendTimeStamp(line, t);
  // 15. The payload.
  if (L <= 18) {
    if (E) lineKind = 'T';
    publish(p);
    return;
  }
  // The ARP decoder compares with the dial-up adapter's address; a
  // request for it is the adapter's to answer, a reply its to note.
  ArpContext arp;
  IpAdapter* adapter = ipAdapter();
  if (adapter) arp.ownIp = adapter->arpAddress();
  const bool decoded =
      decoders_ && decoders_->decode(pid, F + infoPos, n, line, monitorFormat, arp);
  if (adapter && !E && p < 250 && arp.answer != ArpAnswer::None) adapter->arpHeard(arp, p);
  if (!decoded) {
    if (n >= 1) {
      appendMonitorPayload(line, F + infoPos, n, monitorFormat);
      line.append('\r');
    }
    if (E) lineKind = 'T';
  }
  publish(p);
}

void KISS::publish(int port) {
  // 16. The monitor record, then the observers (DDE, sockets, console).
  const size_t n = line.size();
  protocol::writeMonitorRecord(monitorRecord, uint8_t(port), lineKind, line.data(), n);
  MonitorEvent ev{port, lineKind, fromCall, toCall, line.data(), n};
  for (EngineObserver* o : observers_) o->monitorPublished(ev);
}

namespace {

// Deviation: an entry is this station's when its callsign is c, or c with
// an SSID ("QQ4XY-1" for QQ4XY), so the plain call takes over the entry of
// its SSID form. Matching every entry that merely begins with c let
// QQ4XY overwrite the entry of QQ4XYZ, another station.
bool sameStation(const char* entry, const char* c, size_t len) {
  if (std::strncmp(entry, c, len) != 0) return false;
  const char* rest = entry + len;
  if (*rest == 0) return true;
  if (*rest++ != '-' || *rest == 0) return false;
  for (; *rest; ++rest)
    if (*rest < '0' || *rest > '9') return false;
  return true;
}

}  // namespace

void KISS::updateHeard(serialport* port, const char* c, int64_t t) {
  const size_t len = std::strlen(c);
  // 1. Only callsign-like texts.
  if (len < 3 || len > 9) return;
  const unsigned char c0 = static_cast<unsigned char>(c[0]);
  if (!((c0 >= '0' && c0 <= '9') || (c0 >= 'A' && c0 <= 'Z') || (c0 >= 'a' && c0 <= 'z'))) return;
  // 2. The entry of this station or the first empty one, noting the oldest
  // on the way.
  HeardEntry* hit = nullptr;
  HeardEntry* oldest = &port->heard[0];
  for (HeardEntry& h : port->heard) {
    if (h.lastHeard < oldest->lastHeard) oldest = &h;
    if (sameStation(h.call, c, len) || h.call[0] == ' ') {
      hit = &h;
      break;
    }
  }
  // 3. A full table gives up the station heard longest ago.
  if (!hit) {
    hit = oldest;
    hit->firstHeard = uint32_t(t);
  }
  // 4. Store.
  text::setField(hit->call, sizeof hit->call, c);
  hit->lastHeard = uint32_t(t);
  if (hit->firstHeard == 0) hit->firstHeard = uint32_t(t);
}

}  // namespace kvx
