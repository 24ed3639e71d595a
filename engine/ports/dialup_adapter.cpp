#include "engine/ports/dialup_adapter.h"

#include <cstring>

#include "common/platform/text.h"
#include "engine/core/ax25_codec.h"

namespace kvx {

namespace {

constexpr uint32_t kQstIp = (44u << 24) | 0x00FFFFFF;  // 44.255.255.255

}  // namespace

DIALUP::DIALUP(const DialupSettings& settings, AdapterLinks& links) : s_(settings), links_(links) {
  ax25::encodeCall(s_.myCall, myCall_.data());
  ax25::encodeCall(s_.server, server_.data());
  ax25::encodeCall("QST", qst_.data());
  ArpEntry qst;
  text::setField(qst.call, sizeof qst.call, "QST");
  qst.ip = kQstIp;
  qst.state = ArpEntry::kResolved;
  qst.port = uint8_t(s_.port);
  table_.push_back(qst);
}

ArpEntry* DIALUP::find(uint32_t ip) {
  for (ArpEntry& e : table_)
    if (e.ip == ip) return &e;
  return nullptr;
}

ArpEntry* DIALUP::add(uint32_t ip) {
  // A full table takes no more addresses: theirs go to the gateway.
  if (table_.size() >= kMaxArpEntries) return nullptr;
  ArpEntry e;
  e.ip = ip;
  e.state = kCountdown;
  e.port = uint8_t(s_.port);
  table_.push_back(e);
  return &table_.back();
}

bool DIALUP::send(int port, const ip::Ax25Address& to, uint8_t pid, const uint8_t* info, size_t n) {
  uint8_t id = 0;
  const size_t len =
      links_.kissId(port, id) ? ip::buildUiFrame(frame_, id, to, myCall_, pid, info, n) : 0;
  if (len == 0) {
    ++counters_.dropped;
    return false;
  }
  links_.toRadio(port, frame_, len);
  return true;
}

void DIALUP::sendArp(uint16_t operation, const ip::Ax25Address& to, const ip::Ax25Address& targetHw,
                     uint32_t targetIp, int port) {
  ip::Ax25Arp a = ip::ax25Arp(operation);
  std::memcpy(a.senderHardware, myCall_.data(), 7);
  dotted(s_.myIp, a.senderIp);
  std::memcpy(a.targetHardware, targetHw.data(), 7);
  dotted(targetIp, a.targetIp);
  send(port, to, ip::kPidArp, reinterpret_cast<const uint8_t*>(&a), sizeof a);
  ++(operation == ip::kArpRequest ? counters_.arpRequests : counters_.arpReplies);
}

void DIALUP::fromDriver(const uint8_t* d, size_t n) {
  std::lock_guard<std::mutex> g(m_);
  // Deviation: only whole IPv4 datagrams are carried. A shorter packet has
  // no destination to read, and PID 204 is IPv4: what else the computer
  // sends (IPv6 neighbour discovery, say) no station could take.
  if (n < 20 || (d[0] >> 4) != 4) {
    ++counters_.dropped;
    return;
  }
  const uint32_t dest = getBE32(d + 16);
  ip::Ax25Address to = server_;
  if ((dest >> 24) == 44 && dest != s_.serverIp) {
    ArpEntry* e = find(dest);
    if (!e) {
      if (add(dest)) {
        sendArp(ip::kArpRequest, qst_, ip::Ax25Address{}, dest, s_.port);
        ++counters_.dropped;
        return;
      }
    } else if (e->resolved()) {
      ax25::encodeCall(e->call, to.data());
    } else if (e->state > 0 && --e->state == 0) {
      // Deviation: a request that went unanswered through the countdown is
      // asked again (and the countdown starts over), so that one request
      // lost on the air does not send the address to the gateway for good.
      e->state = kCountdown;
      sendArp(ip::kArpRequest, qst_, ip::Ax25Address{}, dest, s_.port);
    }
  }
  if (send(s_.port, to, ip::kPidIp, d, n)) ++counters_.datagramsOut;
}

void DIALUP::fromRadio(const uint8_t* frame, size_t n) {
  std::lock_guard<std::mutex> g(m_);
  const ip::RadioFrame f = ip::parseRadioFrame(frame, n);
  // Deviation: only IP (PID 204) reaches the interface; text or link
  // frames addressed to MYCALL would reach the computer's IP stack as
  // garbage.
  if (!f.hasPid || f.pid != ip::kPidIp || f.infoLength == 0) return;
  if (ip::normalised(f.to) != myCall_) return;
  links_.toDriver(f.info, f.infoLength);
  ++counters_.datagramsIn;
}

void DIALUP::arpHeard(const ArpContext& arp, int port) {
  std::lock_guard<std::mutex> g(m_);
  if (arp.answer == ArpAnswer::None || s_.myIp == 0) return;
  ip::Ax25Address sender;
  const std::string call(text::field(arp.senderCall, sizeof arp.senderCall));
  // A sender whose address is no callsign cannot be answered or noted.
  if (!ip::addressOf(call, sender) || port < 0 || port > 255) return;
  const uint32_t senderIp = getBE32(arp.senderIp);
  if (arp.answer == ArpAnswer::Request) {
    sendArp(ip::kArpReply, sender, sender, senderIp, port);
    ArpEntry* e = find(senderIp);
    if (!e) e = add(senderIp);
    if (!e) return;
    text::setField(e->call, sizeof e->call, call);
    e->state = ArpEntry::kResolved;
    e->port = uint8_t(port);
    return;
  }
  for (ArpEntry& e : table_) {
    if (e.ip != senderIp) continue;
    text::setField(e.call, sizeof e.call, call);
    e.state = ArpEntry::kResolved;
    e.port = uint8_t(port);
  }
}

}  // namespace kvx
