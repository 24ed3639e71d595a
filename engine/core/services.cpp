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
#include "engine/core/engine.h"
#include "engine/core/shared_routines.h"
#include "engine/ports/serialport.h"

namespace kvx {

namespace {

// The doubled backslash puts the two characters "\n" into the text, the form used in language
// files; lookupMessage turns them into a real line break.
constexpr const char* kAlreadyApp =
    "There is Already an Application with that Call !\\nPSE change the Call!\\n The Application "
    "will not Have AX25 Access!";

// A callsign text of a record field: up to 9 characters and a NUL.
bool fitsCallField(const char* call) {
  // A null pointer does not fit, but an empty text does, which is why registerFor tests for an
  // empty callsign separately.
  return call && std::strlen(call) <= 9;
}

}  // namespace

// The send operations below return nothing, so this line on stderr is the only sign that a frame
// was dropped.
void KISS::refuse(const char* what) {
  std::fprintf(stderr, "kvxpe: refused: %s\n", what);
  std::fflush(stderr);
}

// ---------------------------------------------------------------------------
// Client registry

int KISS::addDdeClient(uint32_t conversation, uint32_t topicId) {
  // Clients fill the table from the front without gaps, so clientCount is both the number in use
  // and the next free slot. The index returned changes when a client before it is removed.
  if (clientCount >= kMaxClients) {
    messageBox("The engine serves at most 100 clients; this one is refused.", kEngineTitle,
               MB_OK | MB_ICONSTOP);
    return -1;
  }
  ClientRecord& c = clients[size_t(clientCount)];
  c = ClientRecord{};
  c.conversation = conversation;
  c.topic = topicId;
  c.socket = 0;
  // The values of the other kind of client are set to ones that cannot be mistaken: a DDE client
  // has socket index -1, a socket client has kNoTopic.
  c.socketIndex = -1;
  return clientCount++;
}

int KISS::addSocketClient(int32_t socketIndex) {
  if (clientCount >= kMaxClients) {
    messageBox("The engine serves at most 100 clients; this one is refused.", kEngineTitle,
               MB_OK | MB_ICONSTOP);
    return -1;
  }
  ClientRecord& c = clients[size_t(clientCount)];
  c = ClientRecord{};
  c.conversation = 0;
  c.topic = kNoTopic;
  c.socket = 1;
  c.socketIndex = socketIndex;
  return clientCount++;
}

namespace {

// Gives a callsign to every client record that match accepts, after checking that no client holds
// it. The result is false when the callsign is refused and also when no record matches, in which
// case no message appears.
template <typename Match>
bool registerFor(KISS& k, const char* call, Match match) {
  const std::string already = message("KISSMSG", "ALREADYAPP", kAlreadyApp);
  if (!fitsCallField(call) || call[0] == 0) {
    messageBox("A callsign of at most 9 characters is needed; \"" + std::string(call ? call : "") +
                   "\" is refused.",
               kEngineTitle, MB_OK | MB_ICONSTOP);
    return false;
  }
  // The search covers the whole table and ignores case, so a client that asks again for the
  // callsign it already has is refused too. One holder per callsign matters because received
  // frames are assigned to a client by this same lookup.
  if (k.findClientByCall(call) >= 0) {
    // The answer is not read: OK and Cancel both leave the callsign refused.
    messageBox(already, kEngineTitle, MB_OKCANCEL | MB_ICONSTOP);
    return false;
  }
  bool any = false;
  for (int i = 0; i < k.clientCount; ++i) {
    ClientRecord& c = k.clients[size_t(i)];
    if (match(c)) {
      text::setField(c.callsign, sizeof c.callsign, call);
      any = true;
    }
  }
  return any;
}

}  // namespace

bool KISS::registerDdeCallsign(const char* call, uint32_t conversation) {
  return registerFor(*this, call, [conversation](const ClientRecord& c) {
    // The socket flag must be tested as well, because socket clients carry conversation 0 in the
    // same field.
    return !c.socket && c.conversation == conversation;
  });
}

bool KISS::registerSocketCallsign(const char* call, int32_t socketIndex) {
  return registerFor(*this, call, [socketIndex](const ClientRecord& c) {
    return c.socket && c.socketIndex == socketIndex;
  });
}

void KISS::unregisterSocketCallsign(int32_t socketIndex, const char* call) {
  for (int i = 0; i < clientCount;) {
    ClientRecord& c = clients[size_t(i)];
    // At most the 10 bytes of the field are compared, and case counts here, unlike in
    // findClientByCall.
    if (c.socket && c.socketIndex == socketIndex && std::strncmp(c.callsign, call, 10) == 0) {
      removeLinksOfSocket(socketIndex);
      // removeClient moves the next record into slot i, so i advances only when nothing was
      // removed; otherwise that record would be skipped.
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

// Closes the gap in the client table and corrects the client indexes kept by the links. The links
// of the removed client are the caller's to drop first, since its index passes to the client that
// follows.
void KISS::removeClient(int index) {
  if (index < 0 || index >= clientCount) return;
  clearQueue(clients[size_t(index)].recordQueue);
  // Later clients move down one place, so their links must follow. When client 2 of 0 to 4 goes,
  // client 4 becomes 3, and a link with owner 4 is set to 3.
  for (size_t l = 0; l < links_.count(); ++l)
    if (links_.at(l).owner.client > index) --links_.at(l).owner.client;
  for (int i = index; i + 1 < clientCount; ++i) {
    clients[size_t(i)] = clients[size_t(i) + 1];
  }
  --clientCount;
  // The last slot still holds a copy of the record that moved down, so it is reset.
  clients[size_t(clientCount)] = ClientRecord{};
  // Without clients nobody takes monitor or raw records; with rawAdvise at 0, processFrame no
  // longer builds the raw ones.
  if (clientCount == 0) monitorAdvise = rawAdvise = 0;
}

// Removes the first DDE client of this conversation together with its topic and the links opened
// under that topic. An unknown conversation changes nothing.
void KISS::removeDdeClient(uint32_t conversation) {
  int index = -1;
  for (int i = 0; i < clientCount; ++i)
    if (!clients[size_t(i)].socket && clients[size_t(i)].conversation == conversation) {
      index = i;
      break;
    }
  if (index < 0) return;
  ClientRecord& c = clients[size_t(index)];
  clearQueue(c.recordQueue);
  const uint32_t topic = c.topic;
  // The monitor topic is shared and stays in the list, and a client with kNoTopic has none to give
  // back.
  if (topic != kHumanTopicId && topic != kNoTopic) {
    links_.removeIf(
        [topic](const LinkEntry& e) { return !e.owner.socket && e.owner.topic == topic; });
    // The search starts at 1 because entry 0 is permanent. Moving the later entries down keeps the
    // list without gaps for findTopic and topicAt.
    for (int t = 1; t < topicCount; ++t) {
      if (topics[size_t(t)].id != topic) continue;
      for (int u = t; u + 1 < topicCount; ++u) topics[size_t(u)] = topics[size_t(u) + 1];
      --topicCount;
      topics[size_t(topicCount)] = TopicEntry{};
      break;
    }
  }
  // This comes last, because it overwrites the record that c refers to.
  removeClient(index);
}

void KISS::removeSocketClient(int32_t socketIndex) {
  // A socket may own several client records. The search starts afresh after each removal, since
  // the indexes have moved, and ends when none is left.
  for (;;) {
    int index = -1;
    for (int i = 0; i < clientCount; ++i)
      if (clients[size_t(i)].socket && clients[size_t(i)].socketIndex == socketIndex) {
        index = i;
        break;
      }
    if (index < 0) return;
    removeLinksOfSocket(socketIndex);
    removeClient(index);
  }
}

// Gives the index of the first client with this callsign, ignoring case, or -1. The field is read
// with its width of 10 as the limit.
int KISS::findClientByCall(const char* call) const {
  for (int i = 0; i < clientCount; ++i)
    if (text::equalsNoCase(text::field(clients[size_t(i)].callsign, 10), call)) return i;
  return -1;
}

bool KISS::registerTopic(const char* name) {
  if (topicCount >= kMaxTopics) {
    messageBox("The engine keeps at most 50 topics; \"" + std::string(name) + "\" is refused.",
               kEngineTitle, MB_OK | MB_ICONSTOP);
    return false;
  }
  // An empty name, or the monitor conversation's own topic, cannot be a
  // client's topic (topic 0 is never given back).
  if (!name || !*name || text::equalsNoCase(name, kHumanTopic)) {
    messageBox(message("KISSMSG", "RGISTERF", "Registration failed."), kEngineTitle,
               MB_OK | MB_ICONSTOP);
    return false;
  }
  // Ids come from a counter that grows with each registration, so a topic keeps its id when
  // removeDdeClient shifts its place in the list.
  topics[size_t(topicCount)] = {name, nextTopicId_++};
  ++topicCount;
  return true;
}

// Names are compared without case. Should two topics share a name, the one registered earlier is
// found.
uint32_t KISS::findTopic(const char* name) const {
  for (int t = 0; t < topicCount; ++t)
    if (text::equalsNoCase(topics[size_t(t)].name, name)) return topics[size_t(t)].id;
  return kNoTopic;
}

const TopicEntry* KISS::topicAt(int index) const {
  return (index >= 0 && index < topicCount) ? &topics[size_t(index)] : nullptr;
}

// ---------------------------------------------------------------------------
// Frames without a link

void KISS::sendUnproto(const char* to, const char* from, const uint8_t* text, size_t len,
                       int port) {
  serialport* p = radioPort(port);
  if (!p) return;
  // The 17 bytes are the KISS id, two addresses of 7 bytes, the control byte and the PID: 1 + 14 +
  // 1 + 1.
  if (len > kFrameCapacity - 17) {
    refuse("unproto text longer than a frame");
    return;
  }
  FrameBuffer* b = allocFrame();
  ax25::buildUnproto(b, p->kissIdByte(), to, from, text, len);
  p->send(b);
}

// The data starts with the number of digipeaters, then holds one callsign field of kCallField
// bytes for each, then the text. With two digipeaters the text starts at 1 + 2 * kCallField.
void KISS::sendUnprotoVia(const char* to, const char* from, const uint8_t* data, size_t len,
                          int port) {
  serialport* p = radioPort(port);
  if (!p || !data || len < 1) return;
  const size_t n = data[0];
  // This check must precede the subtraction for textLen, which is unsigned and would wrap to a
  // huge length if the list ran past the data.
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
  // Room is reserved for the full eight digipeaters, 56 bytes, even when fewer are named.
  if (textLen > kFrameCapacity - 17 - 7 * ax25::kMaxDigis) {
    refuse("unproto text longer than a frame");
    return;
  }
  FrameBuffer* b = allocFrame();
  ax25::buildUnprotoVia(b, p->kissIdByte(), to, from, reinterpret_cast<const char*>(data + 1), n,
                        data + 1 + n * ax25::kCallField, textLen);
  p->send(b);
}

void KISS::sendRaw(const uint8_t* bytes, size_t len, int port) {
  serialport* p = radioPort(port);
  // An unknown port and empty input are dropped silently; only excess length is reported.
  if (!p || !bytes || len < 1) return;
  if (len > kFrameCapacity) {
    refuse("raw frame longer than 3000 bytes");
    return;
  }
  FrameBuffer* b = allocFrame();
  ax25::buildRaw(b, p->kissIdByte(), bytes, len);
  p->send(b);
}

// ---------------------------------------------------------------------------
// Queries

void KISS::heardListDde(int port, const char* own) {
  serialport* p = radioPort(port);
  const int ci = findClientByCall(own);
  if (!p || ci < 0) return;
  for (const HeardEntry& h : p->heard) {
    ClientRecord& c = clients[size_t(ci)];
    FrameBuffer* b = allocFrame();
    uint8_t rec[sizeof(protocol::HeardRecord)];
    appendBytes(b, rec,
                protocol::writeHeardRecord(rec, uint8_t(port), h.call, h.firstHeard, h.lastHeard));
    // Records have a fixed size, so the rest is zeroed; otherwise old buffer contents could go out
    // with it.
    std::memset(b->data + b->length, 0, kRecordSize - b->length);
    b->length = uint16_t(kRecordSize);
    enqueue(c.recordQueue, b);
    if (!delivery_->postAdvise(c.topic, protocol::Item::Heard)) {
      messageBox("Error Communication Server", "Communications", MB_OK | MB_ICONINFORMATION);
      // A failed advise empties the whole queue, including records that were waiting from before.
      clearQueue(clients[size_t(ci)].recordQueue);
    }
  }
}

// Sends the same table straight to a socket, one frame per entry, unused ones included. The times
// are written byte by byte as little-endian, whatever the host's order.
void KISS::heardListSocket(int port, int32_t socketIndex) {
  serialport* p = radioPort(port);
  if (!p) return;
  for (const HeardEntry& h : p->heard) {
    protocol::SocketHeardEntry e;
    std::memcpy(e.call, h.call, sizeof e.call);
    putLE32(e.firstHeard, h.firstHeard);
    putLE32(e.lastHeard, h.lastHeard);
    delivery_->sendSocketFrame(socketIndex, uint8_t(port), protocol::kSockHeard, "", "",
                               reinterpret_cast<const uint8_t*>(&e), sizeof e);
  }
}

}  // namespace kvx
