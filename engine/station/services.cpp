// The application service layer, client side: the client table and its
// registrations, the topic list, frames without a link and the heard list.
// DDE conversations and socket connections use the same operations; only
// the delivery differs. The link side is in link_services.cpp.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/platform/message_box.h"
#include "common/platform/text.h"
#include "common/protocol/byte_order.h"
#include "common/protocol/dde_records.h"
#include "common/protocol/socket_frame.h"
#include "engine/core/ax25_codec.h"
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

// ---------------------------------------------------------------------------
// Clients

int KISS::addDdeClient(uint32_t conversation, uint32_t topicId) {
  return clients_.addDde(conversation, topicId);
}

int KISS::addSocketClient(int32_t socketIndex) {
  return clients_.addSocket(socketIndex);
}

bool KISS::registerDdeCallsign(const char* call, uint32_t conversation) {
  return clients_.registerDde(call, conversation);
}

bool KISS::registerSocketCallsign(const char* call, int32_t socketIndex) {
  return clients_.registerSocket(call, socketIndex);
}

bool KISS::registerTopic(const char* name) {
  return clients_.registerTopic(name);
}

ClientEvents* KISS::eventsFor(int clientIndex) {
  if (clientIndex < 0 || clientIndex >= clients_.count()) return nullptr;
  return wiring_.eventsFor(clients_.at(clientIndex));
}

void KISS::unregisterSocketCallsign(int32_t socketIndex, const char* call) {
  for (int i = 0; i < clients_.count();) {
    const ClientRecord& c = clients_.at(i);
    if (c.socket && c.socketIndex == socketIndex && std::strncmp(c.callsign, call, 10) == 0) {
      removeLinksOfSocket(socketIndex);
      removeClient(i);
    } else {
      ++i;
    }
  }
}

void KISS::removeLinksOfSocket(int32_t socketIndex) {
  links_.removeIf([socketIndex](const LinkEntry& e) {
    return e.owner.socket && e.owner.socketIndex == socketIndex;
  });
}

void KISS::removeClient(int index) {
  if (index < 0 || index >= clients_.count()) return;
  if (ClientEvents* ev = eventsFor(index)) ev->clientRemoved(clients_.at(index));
  // The links' owner indexes follow the records that move down.
  for (size_t l = 0; l < links_.count(); ++l)
    if (links_.at(l).owner.client > index) --links_.at(l).owner.client;
  clients_.remove(index);
  if (clients_.count() == 0) wiring_.clientsGone();
}

void KISS::removeDdeClient(uint32_t conversation) {
  const int index = clients_.findDde(conversation);
  if (index < 0) return;
  const uint32_t topic = clients_.at(index).topic;
  if (topic != kHumanTopicId && topic != kNoTopic) {
    links_.removeIf(
        [topic](const LinkEntry& e) { return !e.owner.socket && e.owner.topic == topic; });
    clients_.removeTopic(topic);
  }
  removeClient(index);
}

void KISS::removeSocketClient(int32_t socketIndex) {
  for (int index; (index = clients_.findSocket(socketIndex)) >= 0;) {
    removeLinksOfSocket(socketIndex);
    removeClient(index);
  }
}

// ---------------------------------------------------------------------------
// Frames without a link

void KISS::sendUnproto(const char* to, const char* from, const uint8_t* text, size_t len,
                       int port) {
  serialport* p = radioPort(port);
  if (!p) return;
  // Deviation: a frame longer than its echo and records hold is refused,
  // where it used to go out whole and be shown cut, as if shorter.
  if (17 + len > kMaxSentFrame) {
    refuse(tooLong("unproto text", kMaxSentFrame - 17).c_str());
    return;
  }
  FrameBuffer* b = allocFrame();
  ax25::buildUnproto(b, p->kissIdByte(), to, from, text, len);
  p->send(b);
}

void KISS::sendUnprotoVia(const char* to, const char* from, const uint8_t* data, size_t len,
                          int port) {
  serialport* p = radioPort(port);
  if (!p || !data || len < 1) return;
  const size_t n = data[0];
  if (n > ax25::kMaxDigis || len < 1 + n * ax25::kCallField) {
    refuse("unproto via: digipeater list longer than 8 or than the data");
    return;
  }
  // Without digipeaters it is a plain unproto frame.
  if (n == 0) {
    sendUnproto(to, from, data + 1, len - 1, port);
    return;
  }
  const size_t textLen = len - 1 - n * ax25::kCallField;
  if (17 + 7 * n + textLen > kMaxSentFrame) {
    refuse(tooLong("unproto text with " + std::to_string(n) + " digipeaters",
                   kMaxSentFrame - 17 - 7 * n)
               .c_str());
    return;
  }
  FrameBuffer* b = allocFrame();
  ax25::buildUnprotoVia(b, p->kissIdByte(), to, from, reinterpret_cast<const char*>(data + 1), n,
                        data + 1 + n * ax25::kCallField, textLen);
  p->send(b);
}

void KISS::sendRaw(const uint8_t* bytes, size_t len, int port) {
  serialport* p = radioPort(port);
  if (!p || !bytes || len < 1) return;
  if (len > kMaxSentFrame) {
    refuse(tooLong("raw frame", kMaxSentFrame).c_str());
    return;
  }
  FrameBuffer* b = allocFrame();
  ax25::buildRaw(b, p->kissIdByte(), bytes, len);
  p->send(b);
}

// ---------------------------------------------------------------------------
// Queries

void KISS::heardList(int port, const char* own) {
  const HeardTable* heard = heardTable(port);
  const int c = clients_.findByCall(own);
  if (!heard || c < 0) return;
  if (ClientEvents* ev = eventsFor(c)) ev->heardList(clients_.at(c), port, *heard);
}

}  // namespace kvx
