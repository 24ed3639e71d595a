/*
 * Carries frames between the computer's Ethernet interface and the radio ports, translating
 * addresses and ARP packets both ways. fromDriver hands ARP to arpFromDriver and checks IP itself;
 * both paths end in toPorts, which builds a UI frame for each usable port. fromRadio goes the
 * other way and picks ipToDriver or arpToDriver by PID. The two entry points hold m_ for the whole
 * conversion, and the private methods rely on that because they share frame_ and counters_. The
 * mutex is not recursive, so a private method must not call an entry point.
 */
#include "engine/ports/ether_adapter.h"

#include <algorithm>
#include <cstring>

#include "engine/core/ax25_codec.h"

namespace kvx {

ETHER::ETHER(const EtherSettings& settings, std::vector<Route> routes, AdapterLinks& links)
    : s_(settings), routes_(std::move(routes)), links_(links) {
  ax25::encodeCall(s_.myCall, myCall_.data());
  // Needs myCall_ already encoded, since the address is derived from it.
  own_ = ip::macOf(myCall_, s_.allPorts ? 0 : s_.port);
}

void ETHER::toPorts(int target, const ip::Ax25Address& to, const ip::Ax25Address& from, uint8_t pid,
                    const uint8_t* info, size_t n) {
  int first = target, last = target;
  if (target == ip::kAllPorts) {
    if (s_.allPorts) {
      first = 0;
      last = links_.radioPorts() - 1;
    } else {
      first = last = s_.port;
    }
  }
  // Only ports that exist: a route of routes.bin may name any number.
  first = std::max(first, 0);
  // With four radio ports, target 9 gives first 9 and last 3, so the loop does not run and the
  // frame counts as one drop.
  last = std::min(last, links_.radioPorts() - 1);
  bool sent = false;
  for (int p = first; p <= last; ++p) {
    uint8_t id = 0;
    if (!links_.kissId(p, id)) continue;
    const size_t len = ip::buildUiFrame(frame_, id, to, from, pid, info, n);
    // Only id differs from port to port, so a frame that cannot be built for one is not tried on
    // the rest.
    if (len == 0) break;
    links_.toRadio(p, frame_, len);
    ++counters_.framesOut;
    sent = true;
  }
  // One drop for the whole call, and only when no port took the frame; idle ports passed over do
  // not count.
  if (!sent) ++counters_.dropped;
}

void ETHER::fromDriver(const uint8_t* p, size_t n) {
  std::lock_guard<std::mutex> g(m_);
  ip::EtherHeader h;
  if (n < sizeof h) {
    ++counters_.dropped;
    return;
  }
  std::memcpy(&h, p, sizeof h);
  const uint16_t type = getBE16(h.type);
  if (type == ip::kEtherArp) return arpFromDriver(h, p + sizeof h, n - sizeof h);
  ip::MacAddress dst, src;
  std::memcpy(dst.data(), h.destination, 6);
  std::memcpy(src.data(), h.source, 6);
  const ip::Station to = ip::stationOf(dst), from = ip::stationOf(src);
  // Other types (IPv6 among them) have no AX.25 form; an address that no
  // callsign maps to has no station to send to or from.
  if (type != ip::kEtherIp || !to.valid || !from.valid) {
    ++counters_.dropped;
    return;
  }
  toPorts(to.port, to.address, from.address, ip::kPidIp, p + sizeof h, n - sizeof h);
}

void ETHER::arpFromDriver(const ip::EtherHeader& h, const uint8_t* p, size_t n) {
  ip::EtherArp e;
  if (n < sizeof e) {
    ++counters_.dropped;
    return;
  }
  std::memcpy(&e, p, sizeof e);
  // Deviation: only IPv4 over Ethernet is converted; a packet whose lengths
  // say otherwise does not have the layout the conversion reads.
  if (e.hardwareLength != 6 || e.protocolLength != 4 || getBE16(e.protocol) != ip::kEtherIp) {
    ++counters_.dropped;
    return;
  }
  const uint16_t op = getBE16(e.operation);
  ip::MacAddress mac;
  std::memcpy(mac.data(), e.senderHardware, 6);
  const ip::Station sender = ip::stationOf(mac);
  std::memcpy(mac.data(), e.targetHardware, 6);
  const ip::Station target = ip::stationOf(mac);
  std::memcpy(mac.data(), h.destination, 6);
  const ip::Station to = ip::stationOf(mac);
  std::memcpy(mac.data(), h.source, 6);
  const ip::Station from = ip::stationOf(mac);
  // The target's hardware address matters only in a reply: a request is sent precisely because
  // that address is still unknown.
  if (!sender.valid || !to.valid || !from.valid || (op == ip::kArpReply && !target.valid)) {
    ++counters_.dropped;
    return;
  }
  ip::Ax25Arp a = ip::ax25Arp(op);
  std::memcpy(a.senderHardware, sender.address.data(), 7);
  std::memcpy(a.senderIp, e.senderIp, 4);
  if (op == ip::kArpReply) std::memcpy(a.targetHardware, target.address.data(), 7);
  std::memcpy(a.targetIp, e.targetIp, 4);
  int port = ip::kAllPorts;
  if (op == ip::kArpReply) {
    port = target.port;
  } else {
    // A negative result means no route; port then stays kAllPorts, and toPorts chooses between the
    // configured port and all of them.
    const int routed = routePort(routes_, e.targetIp);
    if (routed >= 0) port = routed;
  }
  toPorts(port, to.address, from.address, ip::kPidArp, reinterpret_cast<const uint8_t*>(&a),
          sizeof a);
}

void ETHER::fromRadio(const uint8_t* frame, size_t n, int port) {
  std::lock_guard<std::mutex> g(m_);
  const ip::RadioFrame f = ip::parseRadioFrame(frame, n);
  if (!f.hasPid || port < 0 || port > 15) return;
  if (f.pid == ip::kPidIp) ipToDriver(f, port);
  if (f.pid == ip::kPidArp) arpToDriver(f, port);
}

void ETHER::ipToDriver(const ip::RadioFrame& f, int port) {
  const bool forMe = ip::normalised(f.to) == myCall_;
  if (!s_.passAll && !forMe) return;
  // The payload must leave room for the 14-byte Ethernet header in frame_, so at most 2986 of its
  // 3000 bytes are available.
  if (f.infoLength == 0 || f.infoLength + sizeof(ip::EtherHeader) > sizeof frame_) {
    ++counters_.dropped;
    return;
  }
  ip::EtherHeader h;
  // Frames for MYCALL get own_ whatever port they were heard on; mapping the callsign with that
  // port could give an address the interface does not have.
  const ip::MacAddress dst = forMe ? own_ : ip::macOf(ip::normalised(f.to), port);
  // The source address carries the port the station was heard on, so the computer's answer to it
  // leaves on the same port through fromDriver.
  const ip::MacAddress src = ip::macOf(ip::normalised(f.from), port);
  std::memcpy(h.destination, dst.data(), 6);
  std::memcpy(h.source, src.data(), 6);
  putBE16(h.type, ip::kEtherIp);
  std::memcpy(frame_, &h, sizeof h);
  std::memcpy(frame_ + sizeof h, f.info, f.infoLength);
  links_.toDriver(frame_, sizeof h + f.infoLength);
  ++counters_.framesIn;
}

void ETHER::arpToDriver(const ip::RadioFrame& f, int port) {
  ip::Ax25Arp a;
  if (f.infoLength < sizeof a) {
    ++counters_.dropped;
    return;
  }
  std::memcpy(&a, f.info, sizeof a);
  // Deviation: a packet whose type or lengths are not those of AX.25 ARP
  // for IP (a station lying about them) is not converted.
  if (getBE16(a.hardwareType) != 3 || getBE16(a.protocol) != ip::kPidIp || a.hardwareLength != 7 ||
      a.protocolLength != 4) {
    ++counters_.dropped;
    return;
  }
  const uint16_t op = getBE16(a.operation);
  ip::EtherArp e = ip::etherArp(op);
  // The computer's ARP cache learns this address, port included, which is how later IP frames to
  // the station find their radio port.
  const ip::MacAddress sender = ip::macOf(ip::normalised(a.senderHardware), port);
  std::memcpy(e.senderHardware, sender.data(), 6);
  std::memcpy(e.senderIp, a.senderIp, 4);
  if (op == ip::kArpReply) {
    const ip::MacAddress target = ip::macOf(ip::normalised(a.targetHardware), port);
    std::memcpy(e.targetHardware, target.data(), 6);
  }
  std::memcpy(e.targetIp, a.targetIp, 4);
  ip::EtherHeader h;
  const ip::MacAddress src = ip::macOf(ip::normalised(f.from), port);
  // Requests and replies alike go to the interface's own address, whoever they were sent to on the
  // air; PASSALL plays no part here.
  std::memcpy(h.destination, own_.data(), 6);
  std::memcpy(h.source, src.data(), 6);
  putBE16(h.type, ip::kEtherArp);
  std::memcpy(frame_, &h, sizeof h);
  std::memcpy(frame_ + sizeof h, &e, sizeof e);
  links_.toDriver(frame_, sizeof h + sizeof e);
  ++counters_.framesIn;
}

}  // namespace kvx
