// The received-frame path: every frame heard or sent becomes a raw frame
// for whoever wants it, a heard-table entry, possibly a frame for a link, a
// byte count and one monitor line.
#include <cstring>
#include <ctime>
#include <string>

#include "engine/core/ax25_codec.h"
#include "engine/core/monitor_decoders.h"
#include "engine/core/monitor_line_builder.h"
#include "engine/core/shared_routines.h"
#include "engine/ports/ip_adapter.h"
#include "engine/ports/serialport.h"
#include "engine/station/engine.h"
#include "engine/station/engine_host.h"

namespace kvx {

void KISS::processFrame(const uint8_t* F, size_t L, int p, bool E) {
  if (L < ax25::kMinFrame) return;  // too short to be a frame
  const std::time_t now = std::time_t(host_.now());
  std::tm t{};
  if (gmt_)
    gmtime_r(&now, &t);
  else
    localtime_r(&now, &t);
  const FrameAddress a = readFrameAddress(F, L);
  // Frames the device marks with TNC ports 2 to 4 belong to other engine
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
  if (monitor_.wantsRawFrames()) monitor_.publishRaw({p, F, L, E});
  // A radio port's heard table, its links and its byte count (the adapter
  // ports use 255).
  if (p < 250) {
    serialport* port = radioPort(p);
    if (port && !E) {
      port->heard.update(a.fromCall, localToEpoch(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                                                  t.tm_hour, t.tm_min, t.tm_sec));
      // Frames heard direct go to the IP adapter (the dial-up adapter takes
      // those of its own radio port only).
      if (a.complete && a.digipeaters == 0)
        if (IpAdapter* ip = ipAdapter()) ip->heardDirect(F, L, p);
      // A link whose client went away still hears the other station, so
      // that the DISC it sent is answered and the link ends.
      if (a.complete &&
          (clients_.findByCall(a.toCall) >= 0 || findLink(a.toCall, a.fromCall, p) >= 0)) {
        if (a.digipeaters == 0)
          dispatchToLink(F, L, p, std::string(), a.dama);
        else if (a.lastRepeated)
          dispatchToLink(F, L, p, a.via, a.dama);
      }
    }
    if (port) port->byteCount += uint32_t(L);
  }
  // The ARP decoder compares with the dial-up adapter's address; a request
  // for it is the adapter's to answer, a reply its to note.
  ArpContext arp;
  IpAdapter* adapter = ipAdapter();
  if (adapter) arp.ownIp = adapter->arpAddress();
  const char kind =
      buildMonitorLine(F, L, p, E, a, t, monitorFormat_, wiring_.decoders(), arp, line_);
  if (adapter && !E && p < 250 && arp.answer != ArpAnswer::None) adapter->arpHeard(arp, p);
  monitor_.publish({p, kind, a.fromCall, a.toCall, line_.data(), line_.size()});
}

}  // namespace kvx
