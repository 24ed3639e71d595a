// The application service layer, link side: links made and removed on the
// clients' behalf, their data, the outstanding counts, and the notices and
// connected data to the links' owners.
//
// A link belongs to the client that made it (or, for a link a station
// opened, to the client registered with the called callsign): a request on
// it is carried out only for that client, and a link whose client went away
// belongs to nobody.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/platform/text.h"
#include "common/protocol/dde_records.h"
#include "common/protocol/socket_frame.h"
#include "engine/core/ax25_codec.h"
#include "engine/core/ax25_link.h"
#include "engine/core/callsign.h"
#include "engine/core/shared_routines.h"
#include "engine/ports/serialport.h"
#include "engine/station/engine.h"

namespace kvx {

// ---------------------------------------------------------------------------
// Links

int KISS::findLink(const char* own, const char* remote, int port) const {
  uint8_t o[7], r[7];
  ax25::encodeCall(own, o);
  ax25::encodeCall(remote, r);
  return links_.find(o, r, port);
}

namespace {

// Makes the link object and its entry for client c; gives the index, or
// -1 when the table is full.
int makeLink(KISS& k, const char* own, const uint8_t* remote, int port, uint8_t pid, int c,
             const LinkSettings& settings) {
  if (k.linkTable().full()) return -1;
  serialport* p = k.radioPort(port);
  if (!p) return -1;
  auto link = std::make_unique<AX25CLASS>();
  link->Create(own, p->params, p->txQueue, p->kissIdByte(),
               LinkTiming::of(p->params, p->params.AUTO != 0, settings), pid);
  link->setRemote(remote);
  const ClientRecord& client = k.clients().at(c);
  LinkOwner owner;
  owner.id = client.id;
  owner.topic = client.topic;
  owner.client = c;
  owner.socket = client.socket;
  owner.socketIndex = client.socketIndex;
  return k.linkTable().add(std::move(link), port, owner);
}

// Whether link entry e belongs to client record c.
bool owns(const LinkEntry& e, const ClientRecord& c) {
  if (c.socket) return e.owner.socket && e.owner.socketIndex == c.socketIndex;
  return !e.owner.socket && e.owner.id == c.id;
}

}  // namespace

Refusal KISS::linkRequest(const char* own, const char* remote, int port, int32_t socket,
                          int& client, int& link) const {
  client = link = -1;
  const std::optional<Callsign> o = parseCallsign(own ? own : "");
  const std::optional<Callsign> r = parseCallsign(remote ? remote : "");
  if (!o || !r) return Refusal::BadCallsign;
  if (!radioPort(port)) return Refusal::NoSuchPort;
  link = links_.find(o->address, r->address, port);
  // A socket connection drives the links it made, under whichever
  // callsign it holds now.
  if (socket >= 0 && link >= 0) {
    const LinkOwner& owner = links_.at(size_t(link)).owner;
    if (owner.socket && owner.socketIndex == socket && owner.client >= 0) {
      client = owner.client;
      return Refusal::None;
    }
  }
  client = socket >= 0 ? clients_.findSocketCall(socket, o->address)
                       : clients_.findByAddress(o->address);
  if (client < 0) return Refusal::NotRegistered;
  if (link >= 0 && !owns(links_.at(size_t(link)), clients_.at(client))) return Refusal::NotOwner;
  return Refusal::None;
}

Refusal KISS::connect(const char* own, const char* remote, int port, uint8_t pid, int32_t socket) {
  int c, l;
  if (const Refusal r = linkRequest(own, remote, port, socket, c, l); r != Refusal::None) return r;
  if (l >= 0) {
    notifyOwnCall(c, port, nullptr);
    return Refusal::None;
  }
  if (!radioPort(port)->isActive()) return Refusal::PortIdle;
  const Callsign rc = *parseCallsign(remote);
  l = makeLink(*this, clients_.at(c).callsign, rc.address, port, pid, c, linkSettings_);
  if (l < 0) {
    notifyOwnCall(c, port, nullptr);
    return Refusal::LinksFull;
  }
  // The owner asked for this link: it knows of it, and hears of its end.
  links_.at(size_t(l)).announced = true;
  links_.at(size_t(l)).link->requestConnect();
  return Refusal::None;
}

Refusal KISS::connectVia(const char* own, const char* remote, int port, const uint8_t* digis,
                         size_t len, int32_t socket) {
  if (!digis || len < 1) return Refusal::BadDigipeaters;
  const size_t n = digis[0];
  if (n > ax25::kMaxDigis || len < 1 + n * ax25::kCallField) return Refusal::BadDigipeaters;
  uint8_t path[ax25::kMaxDigis * 7];
  for (size_t i = 0; i < n; ++i) {
    const auto d = parseCallsignField(
        reinterpret_cast<const char*>(digis + 1 + i * ax25::kCallField), ax25::kCallField);
    if (!d) return Refusal::BadDigipeaters;
    ax25::encodeCall(d->text, path + 7 * i);
  }
  int c, l;
  if (const Refusal r = linkRequest(own, remote, port, socket, c, l); r != Refusal::None) return r;
  if (l >= 0) return Refusal::None;
  if (!radioPort(port)->isActive()) return Refusal::PortIdle;
  const Callsign rc = *parseCallsign(remote);
  l = makeLink(*this, clients_.at(c).callsign, rc.address, port, ax25::kPidText, c, linkSettings_);
  if (l < 0) {
    notifyOwnCall(c, port, nullptr);
    return Refusal::LinksFull;
  }
  AX25CLASS& link = *links_.at(size_t(l)).link;
  link.setDigipeaters(path, n, 7);
  links_.at(size_t(l)).announced = true;
  link.requestConnect();
  return Refusal::None;
}

int KISS::linkForIncomingFrame(const uint8_t* frame, size_t len, int port, const std::string& via) {
  if (len < ax25::kMinFrame) return -1;
  const int c = clients_.findByAddress(frame + 1);
  if (c < 0) return -1;
  uint8_t r[7];
  ax25::copyAddress(frame + 8, r);
  const int l = makeLink(*this, clients_.at(c).callsign, r, port, ax25::kPidText, c, linkSettings_);
  if (l < 0) {
    refuse("a station's call: the link table is full (200 links)");
    return -1;
  }
  AX25CLASS& link = *links_.at(size_t(l)).link;
  if (!via.empty()) {
    // The heard path reversed: the last digipeater first.
    std::vector<std::string> calls;
    size_t start = 0;
    for (;;) {
      const size_t comma = via.find(',', start);
      calls.push_back(
          via.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    uint8_t path[ax25::kMaxDigis * 7];
    size_t n = 0;
    for (auto it = calls.rbegin(); it != calls.rend() && n < ax25::kMaxDigis; ++it, ++n)
      ax25::encodeCall(it->c_str(), path + 7 * n);
    link.setDigipeaters(path, n, 7);
  }
  link.armForIncoming();
  return l;
}

Refusal KISS::disconnect(const char* own, const char* remote, int port, int32_t socket) {
  int c, l;
  if (const Refusal r = linkRequest(own, remote, port, socket, c, l); r != Refusal::None) return r;
  if (l < 0) {
    notifyOwnCall(c, port, remote);
    return Refusal::None;
  }
  AX25CLASS& link = *links_.at(size_t(l)).link;
  if (link.status() != LinkStatus::Disconnecting) {
    link.requestDisconnect();
    return Refusal::None;
  }
  notifyLinkOwner(l, Notice::RetryOut);
  removeLink(l);
  return Refusal::None;
}

Refusal KISS::sendData(const char* own, const char* remote, int port, const uint8_t* data,
                       size_t len, int32_t socket) {
  int c, l;
  if (const Refusal r = linkRequest(own, remote, port, socket, c, l); r != Refusal::None) return r;
  if (l < 0) return Refusal::None;  // no such link: nothing happens
  if (len > kFrameCapacity) return Refusal::TooLong;
  LinkEntry& e = links_.at(size_t(l));
  if (e.link->outstanding() >= kLinkQueueBound) return Refusal::LinkQueueFull;
  size_t all = 0;
  for (size_t i = 0; i < links_.count(); ++i) all += links_.at(i).link->outstanding();
  if (all >= kLinksQueueBound) return Refusal::LinkQueueFull;
  const size_t before = e.link->outstanding();
  e.link->queueData(data, len);
  const size_t pieces = e.link->outstanding() - before;
  if (pieces) e.asked.push_back(uint16_t(pieces));
  return Refusal::None;
}

void KISS::removeLink(int index) {
  if (index < 0 || size_t(index) >= links_.count()) return;
  links_.remove(size_t(index));
}

// ---------------------------------------------------------------------------
// Outstanding frames

namespace {

// The owner's data requests not yet wholly acknowledged: the newest
// requests whose pieces make up what the link still holds. The older ones
// are forgotten.
size_t requestsWaiting(LinkEntry& e) {
  const size_t left = e.link->outstanding();
  size_t pieces = 0, requests = 0;
  for (auto it = e.asked.rbegin(); it != e.asked.rend() && pieces < left; ++it) {
    pieces += *it;
    ++requests;
  }
  while (e.asked.size() > requests) e.asked.pop_front();
  // Payloads that no request of the owner's accounts for count one each.
  return requests + (left > pieces ? left - pieces : 0);
}

}  // namespace

Refusal KISS::outstanding(const char* own, const char* remote, int port, bool statusForm,
                          int32_t socket) {
  int c, l;
  if (const Refusal r = linkRequest(own, remote, port, socket, c, l); r != Refusal::None) return r;
  if (l < 0) return Refusal::None;
  LinkEntry& rec = links_.at(size_t(l));
  // The status form goes to local clients only.
  if (statusForm && rec.owner.socket) return Refusal::None;
  ClientEvents* ev = eventsFor(rec.owner.client);
  if (!ev) return Refusal::None;
  char remoteCall[ax25::kCallField];
  ax25::decodeCall(rec.remote, remoteCall);
  ev->outstanding(clients_.at(rec.owner.client),
                  {port, statusForm, own, remote, remoteCall, requestsWaiting(rec)});
  return Refusal::None;
}

// ---------------------------------------------------------------------------
// Notices and connected data

namespace {

constexpr const char* noticeText(Notice n) {
  switch (n) {
    case Notice::ConnectedIn:
      return "*** CONNECTED To Station %s\r";
    case Notice::ConnectedOut:
      return "*** CONNECTED With Station %s\r";
    case Notice::Disconnected:
      return "*** DISCONNECTED From Station %s\r";
    case Notice::RetryOut:
      return "*** DISCONNECTED RETRYOUT With %s\r";
    case Notice::OwnCall:
      return "*** DISCONNECTED With Station %s\r";
  }
  return "";
}

}  // namespace

void KISS::notifyLinkOwner(int linkIndex, Notice n) {
  if (linkIndex < 0 || size_t(linkIndex) >= links_.count()) return;
  const LinkEntry& rec = links_.at(size_t(linkIndex));
  if (n == Notice::Disconnected || n == Notice::RetryOut) {
    // Deviation: stray frames after the end of a connection (a UA to our
    // last SABM, the peer's DISC again after our UA was lost) made links
    // of their own that ended with one more notice each.
    if (links_.endAlreadyTold(rec)) return;
    if (rec.announced) links_.noteEnd(rec);
  }
  ClientEvents* ev = eventsFor(rec.owner.client);
  if (!ev) return;
  char remote[ax25::kCallField];
  ax25::decodeCall(rec.remote, remote);
  char text[96];
  const int len = std::snprintf(text, sizeof text, noticeText(n), remote);
  ev->notice(clients_.at(rec.owner.client), {rec.port, n, {text, size_t(len)}, remote, ""});
}

void KISS::notifyOwnCall(int clientIndex, int port, const char* remote) {
  ClientEvents* ev = eventsFor(clientIndex);
  if (!ev) return;
  const ClientRecord& c = clients_.at(clientIndex);
  char own[11];
  text::setField(own, sizeof own, text::field(c.callsign, 10));
  char text[96];
  const int len = std::snprintf(text, sizeof text, noticeText(Notice::OwnCall), own);
  ev->notice(c, {port, Notice::OwnCall, {text, size_t(len)}, own, remote ? remote : ""});
}

void KISS::deliverConnectedData(int linkIndex, const uint8_t* data, size_t len) {
  if (linkIndex < 0 || size_t(linkIndex) >= links_.count()) return;
  const LinkEntry& rec = links_.at(size_t(linkIndex));
  ClientEvents* ev = eventsFor(rec.owner.client);
  if (!ev) return;
  char remote[ax25::kCallField], own[ax25::kCallField];
  ax25::decodeCall(rec.remote, remote);
  ax25::decodeCall(rec.own, own);
  ev->connectedData(clients_.at(rec.owner.client), {rec.port, remote, own, data, len});
}

}  // namespace kvx
