// The application service layer, client side: the client table and its
// registrations, the topic list, frames without a link, the heard list and
// the refusals told. DDE conversations and socket connections use the same
// operations; only the delivery differs. The link side is in
// link_services.cpp.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/platform/text.h"
#include "common/protocol/byte_order.h"
#include "common/protocol/dde_records.h"
#include "common/protocol/socket_frame.h"
#include "engine/core/ax25_codec.h"
#include "engine/core/callsign.h"
#include "engine/core/shared_routines.h"
#include "engine/ports/serialport.h"
#include "engine/station/engine.h"

namespace kvx {

std::string KISS::tooLong(const std::string& what, size_t limit) {
  return what + " longer than a frame holds (at most " + std::to_string(limit) + " bytes)";
}

void KISS::refuse(const char* what) {
  std::fprintf(stderr, "kvxpe: refused: %s\n", what);
  std::fflush(stderr);
}

void KISS::tellRefusal(uint64_t clientKey, const std::string& who, Refusal r,
                       const std::string& about) {
  const std::string line = "refused: " + who + ": " + about + ": " + refusalText(r);
  uint32_t& said = refusalsSaid_[clientKey];
  const uint32_t bit = 1u << unsigned(r);
  if (!(said & bit)) {
    said |= bit;
    std::fprintf(stderr, "kvxpe: %s (said once for this client)\n", line.c_str());
    std::fflush(stderr);
  }
  lastNotice_ = line;
  if (noticeObserver_) noticeObserver_(line);
}

void KISS::tellOperator(const std::string& line) {
  std::fprintf(stderr, "kvxpe: %s\n", line.c_str());
  std::fflush(stderr);
  lastNotice_ = line;
  if (noticeObserver_) noticeObserver_(line);
}

void KISS::forgetRefusals(uint64_t clientKey) {
  refusalsSaid_.erase(clientKey);
}

// ---------------------------------------------------------------------------
// Clients

int KISS::addDdeClient(uint32_t conversation, uint32_t topicId) {
  return clients_.addDde(conversation, topicId);
}

int KISS::addSocketClient(int32_t socketIndex) {
  return clients_.addSocket(socketIndex);
}

Refusal KISS::registerDdeCallsign(const char* call, uint32_t conversation) {
  return clients_.registerDde(call, conversation);
}

Refusal KISS::registerSocket(const char* call, int32_t socketIndex) {
  return clients_.addSocketRegistration(call, socketIndex);
}

bool KISS::registerSocketCallsign(const char* call, int32_t socketIndex) {
  return clients_.registerSocket(call, socketIndex) == Refusal::None;
}

Refusal KISS::registerTopic(const char* name, uint32_t registrant) {
  return clients_.registerTopic(name, registrant);
}

void KISS::topicRefused(uint32_t topicId) {
  clients_.releaseTopicIfUnused(topicId);
}

ClientEvents* KISS::eventsFor(int clientIndex) {
  if (clientIndex < 0 || clientIndex >= clients_.count()) return nullptr;
  return wiring_.eventsFor(clients_.at(clientIndex));
}

void KISS::unregisterSocketCallsign(int32_t socketIndex, const char* call) {
  const std::optional<Callsign> cs = parseCallsign(call ? call : "");
  if (!cs || clients_.findSocketCall(socketIndex, cs->address) < 0) return;
  releaseLinks([socketIndex](const LinkEntry& e) {
    return e.owner.socket && e.owner.socketIndex == socketIndex;
  });
  for (int i; (i = clients_.findSocketCall(socketIndex, cs->address)) >= 0;) removeClient(i);
}

void KISS::releaseLinks(const std::function<bool(const LinkEntry&)>& owned) {
  for (size_t i = links_.count(); i-- > 0;) {
    LinkEntry& e = links_.at(i);
    if (!owned(e)) continue;
    // Nobody hears of it any more, and no other client can take it over.
    e.owner = LinkOwner{};
    e.asked.clear();
    const LinkStatus s = e.link->status();
    if (s == LinkStatus::Connected || s == LinkStatus::Connecting) {
      // As a disconnect request: the DISC goes out at the next tick, the
      // link goes when the other station answers or the retries run out.
      e.link->requestDisconnect();
    } else if (s != LinkStatus::Disconnecting) {
      removeLink(int(i));
    }
  }
}

void KISS::removeClient(int index) {
  if (index < 0 || index >= clients_.count()) return;
  if (ClientEvents* ev = eventsFor(index)) ev->clientRemoved(clients_.at(index));
  // The links' owner indexes follow the records that move down.
  for (size_t l = 0; l < links_.count(); ++l)
    if (links_.at(l).owner.client > index) --links_.at(l).owner.client;
  const uint32_t id = clients_.at(index).id;
  clients_.remove(index);
  // Topics it registered that no conversation took.
  clients_.releaseUnusedTopics(id);
  if (clients_.count() == 0) wiring_.clientsGone();
}

void KISS::removeDdeClient(uint32_t conversation) {
  const int index = clients_.findDde(conversation);
  if (index < 0) return;
  const uint32_t topic = clients_.at(index).topic;
  const uint32_t id = clients_.at(index).id;
  releaseLinks([id](const LinkEntry& e) { return e.owner.id == id; });
  removeClient(index);
  clients_.releaseTopicIfUnused(topic);
}

void KISS::removeSocketClient(int32_t socketIndex) {
  releaseLinks([socketIndex](const LinkEntry& e) {
    return e.owner.socket && e.owner.socketIndex == socketIndex;
  });
  for (int index; (index = clients_.findSocket(socketIndex)) >= 0;) removeClient(index);
}

// ---------------------------------------------------------------------------
// Frames without a link

Refusal KISS::transmitCheck(int port, size_t frameLen) const {
  const serialport* p = radioPort(port);
  if (!p) return Refusal::NoSuchPort;
  if (!p->isActive()) return Refusal::PortIdle;
  if (frameLen < ax25::kMinAddressedFrame) return Refusal::TooShort;
  // The longest frame whose echo and records show it whole.
  if (frameLen + 1 > kMaxSentFrame) return Refusal::TooLong;
  if (p->txQueue.count() >= kPortQueueBound) return Refusal::QueueFull;
  return Refusal::None;
}

Refusal KISS::transmitFrame(int port, const uint8_t* frame, size_t len) {
  const Refusal r = transmitCheck(port, len);
  if (r != Refusal::None) return r;
  serialport* p = radioPort(port);
  FrameBuffer* b = allocFrame();
  const uint8_t id = p->kissIdByte();
  appendBytes(b, &id, 1);
  appendBytes(b, frame, len);
  p->send(b);
  return Refusal::None;
}

namespace {

// The two callsigns of an unproto frame, checked.
bool unprotoCalls(const char* to, const char* from) {
  return parseCallsign(to ? to : "") && parseCallsign(from ? from : "");
}

constexpr size_t kUiHeader = 2 * ax25::kAddrLen + 2;  // addresses, control, PID

}  // namespace

Refusal KISS::sendUnproto(const char* to, const char* from, const uint8_t* text, size_t len,
                          int port) {
  if (const Refusal r = transmitCheck(port, kUiHeader + len); r != Refusal::None) return r;
  if (!unprotoCalls(to, from)) return Refusal::BadCallsign;
  serialport* p = radioPort(port);
  FrameBuffer* b = allocFrame();
  ax25::buildUnproto(b, p->kissIdByte(), to, from, text, len);
  p->send(b);
  return Refusal::None;
}

Refusal KISS::sendUnprotoVia(const char* to, const char* from, const uint8_t* data, size_t len,
                             int port) {
  if (!data || len < 1) return Refusal::BadDigipeaters;
  const size_t n = data[0];
  if (n > ax25::kMaxDigis || len < 1 + n * ax25::kCallField) return Refusal::BadDigipeaters;
  // Without digipeaters it is a plain unproto frame.
  if (n == 0) return sendUnproto(to, from, data + 1, len - 1, port);
  const size_t textLen = len - 1 - n * ax25::kCallField;
  const Refusal r = transmitCheck(port, kUiHeader + n * ax25::kAddrLen + textLen);
  if (r != Refusal::None) return r;
  if (!unprotoCalls(to, from)) return Refusal::BadCallsign;
  const char* digis = reinterpret_cast<const char*>(data + 1);
  for (size_t i = 0; i < n; ++i)
    if (!parseCallsignField(digis + i * ax25::kCallField, ax25::kCallField))
      return Refusal::BadDigipeaters;
  serialport* p = radioPort(port);
  FrameBuffer* b = allocFrame();
  ax25::buildUnprotoVia(b, p->kissIdByte(), to, from, digis, n, data + 1 + n * ax25::kCallField,
                        textLen);
  p->send(b);
  return Refusal::None;
}

Refusal KISS::sendRaw(const uint8_t* bytes, size_t len, int port) {
  // Deviation: a frame shorter than two addresses and a control byte is
  // refused; it would reach the TNC as a frame no station can read (one or
  // two bytes went out as C0 00 C0).
  if (!bytes || len < 1) return transmitCheck(port, 0);
  return transmitFrame(port, bytes + 1, len - 1);
}

// ---------------------------------------------------------------------------
// Queries

Refusal KISS::heardList(int port, const char* own) {
  const HeardTable* heard = heardTable(port);
  if (!heard) return Refusal::NoSuchPort;
  const int c = clients_.findByCall(own);
  if (c < 0) return Refusal::NotRegistered;
  if (ClientEvents* ev = eventsFor(c)) ev->heardList(clients_.at(c), port, *heard);
  return Refusal::None;
}

}  // namespace kvx
