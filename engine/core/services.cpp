// The application service layer: the client table and its registrations,
// links made and removed on the clients' behalf, frames without a link,
// queries, and notices and data to the clients. DDE conversations and
// socket connections use the same operations; only the delivery differs.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/platform/message_box.h"
#include "common/platform/text.h"
#include "engine/core/ax25_codec.h"
#include "engine/core/ax25_link.h"
#include "engine/core/engine.h"
#include "engine/core/shared_routines.h"
#include "engine/ports/serialport.h"

namespace kvx {

namespace {

using LinkGuard = std::lock_guard<std::recursive_mutex>;

constexpr const char* kAlreadyApp =
    "There is Already an Application with that Call !\\nPSE change the Call!\\n The Application "
    "will not Have AX25 Access!";

// A callsign text of a record field: up to 9 characters and a NUL.
bool fitsCallField(const char* call) { return call && std::strlen(call) <= 9; }

// The socket frame data limit: 3000 bytes with the 26-byte header.
constexpr size_t kSocketDataMax = 3000 - 26;

}  // namespace

void KISS::refuse(const char* what) {
  std::fprintf(stderr, "kvxpe: refused: %s\n", what);
  std::fflush(stderr);
}

// ---------------------------------------------------------------------------
// Client registry

int KISS::addDdeClient(uint32_t conversation, uint32_t topicId) {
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

template <typename Match>
bool registerFor(KISS& k, const char* call, Match match) {
  const std::string already = message("KISSMSG", "ALREADYAPP", kAlreadyApp);
  if (!fitsCallField(call) || call[0] == 0) {
    messageBox("A callsign of at most 9 characters is needed; \"" + std::string(call ? call : "") +
                   "\" is refused.",
               kEngineTitle, MB_OK | MB_ICONSTOP);
    return false;
  }
  if (k.findClientByCall(call) >= 0) {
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
    if (c.socket && c.socketIndex == socketIndex && std::strncmp(c.callsign, call, 10) == 0) {
      {
        LinkGuard g(linkLock);
        for (int l = linkCount - 1; l >= 0; --l)
          if (links[size_t(l)].ownerSocket && links[size_t(l)].ownerSocketIndex == socketIndex)
            removeLink(l);
      }
      removeClient(i);
    } else {
      ++i;
    }
  }
}

void KISS::removeClient(int index) {
  if (index < 0 || index >= clientCount) return;
  clearQueue(clients[size_t(index)].recordQueue);
  {
    LinkGuard g(linkLock);
    for (int l = 0; l < linkCount; ++l)
      if (links[size_t(l)].ownerClient > index) --links[size_t(l)].ownerClient;
  }
  for (int i = index; i + 1 < clientCount; ++i) {
    clients[size_t(i)] = clients[size_t(i) + 1];
  }
  --clientCount;
  clients[size_t(clientCount)] = ClientRecord{};
  if (clientCount == 0) monitorAdvise = rawAdvise = 0;
}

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
  if (topic != kHumanTopicId && topic != kNoTopic) {
    {
      LinkGuard g(linkLock);
      for (int l = linkCount - 1; l >= 0; --l)
        if (!links[size_t(l)].ownerSocket && links[size_t(l)].ownerTopic == topic) removeLink(l);
    }
    for (int t = 1; t < topicCount; ++t) {
      if (topics[size_t(t)].id != topic) continue;
      for (int u = t; u + 1 < topicCount; ++u) topics[size_t(u)] = topics[size_t(u) + 1];
      --topicCount;
      topics[size_t(topicCount)] = TopicEntry{};
      break;
    }
  }
  removeClient(index);
}

void KISS::removeSocketClient(int32_t socketIndex) {
  for (;;) {
    int index = -1;
    for (int i = 0; i < clientCount; ++i)
      if (clients[size_t(i)].socket && clients[size_t(i)].socketIndex == socketIndex) {
        index = i;
        break;
      }
    if (index < 0) return;
    {
      LinkGuard g(linkLock);
      for (int l = linkCount - 1; l >= 0; --l)
        if (links[size_t(l)].ownerSocket && links[size_t(l)].ownerSocketIndex == socketIndex)
          removeLink(l);
    }
    removeClient(index);
  }
}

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
  if (!name || !*name) {
    messageBox(message("KISSMSG", "RGISTERF", "Registration failed."), kEngineTitle,
               MB_OK | MB_ICONSTOP);
    return false;
  }
  topics[size_t(topicCount)] = {name, nextTopicId_++};
  ++topicCount;
  return true;
}

uint32_t KISS::findTopic(const char* name) const {
  for (int t = 0; t < topicCount; ++t)
    if (text::equalsNoCase(topics[size_t(t)].name, name)) return topics[size_t(t)].id;
  return kNoTopic;
}

const TopicEntry* KISS::topicAt(int index) const {
  return (index >= 0 && index < topicCount) ? &topics[size_t(index)] : nullptr;
}

// ---------------------------------------------------------------------------
// Links

int KISS::findLink(const char* own, const char* remote, int port) const {
  uint8_t o[7], r[7];
  ax25::encodeCall(own, o);
  ax25::encodeCall(remote, r);
  for (int l = 0; l < linkCount; ++l) {
    const LinkRecord& rec = links[size_t(l)];
    if (rec.port == port && ax25::sameAddress(rec.own, o) && ax25::sameAddress(rec.remote, r))
      return l;
  }
  return -1;
}

namespace {

// Makes the link object and its record for client c; gives the index, or
// -1 when the table is full.
int makeLink(KISS& k, const char* own, const uint8_t* remote, int port, uint8_t pid, int c,
             uint32_t id) {
  if (k.linkCount >= kMaxLinks) return -1;
  serialport* p = k.radioPort(port);
  if (!p) return -1;
  auto* link = new AX25CLASS;
  link->Create(own, p->params, p->txQueue, p->kissIdByte(), p->params.AUTO != 0, pid,
               k.mainSettingsPath());
  link->setRemote(remote);
  LinkRecord& rec = k.links[size_t(k.linkCount)];
  rec = LinkRecord{};
  rec.link = link;
  rec.id = id;
  std::memcpy(rec.remote, remote, 7);
  ax25::encodeCall(own, rec.own);
  rec.port = port;
  const ClientRecord& owner = k.clients[size_t(c)];
  rec.ownerTopic = owner.topic;
  rec.ownerClient = c;
  rec.ownerSocket = owner.socket;
  rec.ownerSocketIndex = owner.socketIndex;
  return k.linkCount++;
}

}  // namespace

void KISS::connect(const char* own, const char* remote, int port, uint8_t pid) {
  const int c = findClientByCall(own);
  if (c < 0 || !radioPort(port)) return;
  LinkGuard g(linkLock);
  if (findLink(own, remote, port) >= 0) {
    notifyOwnCall(c, port, nullptr);
    return;
  }
  uint8_t r[7];
  ax25::encodeCall(remote, r);
  const int l = makeLink(*this, own, r, port, pid, c, nextLinkId_++);
  if (l < 0) {
    refuse("link table full (200 links)");
    notifyOwnCall(c, port, nullptr);
    return;
  }
  AX25CLASS* link = links[size_t(l)].link;
  link->setStatus(kLinkConnecting);
  link->requestConnect();
}

void KISS::connectVia(const char* own, const char* remote, int port, const uint8_t* digis,
                      size_t len) {
  if (!digis || len < 1) return;
  const size_t n = digis[0];
  if (n > ax25::kMaxDigis || len < 1 + n * ax25::kCallField) {
    refuse("connect via: digipeater list longer than 8 or than the data");
    return;
  }
  const int c = findClientByCall(own);
  if (c < 0 || !radioPort(port)) return;
  LinkGuard g(linkLock);
  if (findLink(own, remote, port) >= 0) return;
  uint8_t r[7];
  ax25::encodeCall(remote, r);
  const int l = makeLink(*this, own, r, port, ax25::kPidText, c, nextLinkId_++);
  if (l < 0) {
    refuse("link table full (200 links)");
    notifyOwnCall(c, port, nullptr);
    return;
  }
  uint8_t path[ax25::kMaxDigis * 7];
  for (size_t i = 0; i < n; ++i) {
    char call[ax25::kCallField + 1];
    std::memcpy(call, digis + 1 + i * ax25::kCallField, ax25::kCallField);
    call[ax25::kCallField] = 0;
    ax25::encodeCall(call, path + 7 * i);
  }
  AX25CLASS* link = links[size_t(l)].link;
  link->setDigipeaters(path, n, 7);
  link->setStatus(kLinkConnecting);
  link->requestConnect();
}

int KISS::linkForIncomingFrame(const uint8_t* frame, size_t len, int port,
                               const std::string& via) {
  if (len < ax25::kMinFrame) return -1;
  char own[ax25::kCallField];
  ax25::decodeCall(frame + 1, own);
  const int c = findClientByCall(own);
  if (c < 0) return -1;
  uint8_t r[7];
  ax25::copyAddress(frame + 8, r);
  LinkGuard g(linkLock);
  const int l = makeLink(*this, own, r, port, ax25::kPidText, c, nextLinkId_++);
  if (l < 0) {
    refuse("link table full (200 links)");
    return -1;
  }
  AX25CLASS* link = links[size_t(l)].link;
  if (!via.empty()) {
    // The heard path reversed: the last digipeater first.
    std::vector<std::string> calls;
    size_t start = 0;
    for (;;) {
      const size_t comma = via.find(',', start);
      calls.push_back(via.substr(start, comma == std::string::npos ? std::string::npos
                                                                    : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    uint8_t path[ax25::kMaxDigis * 7];
    size_t n = 0;
    for (auto it = calls.rbegin(); it != calls.rend() && n < ax25::kMaxDigis; ++it, ++n)
      ax25::encodeCall(it->c_str(), path + 7 * n);
    link->setDigipeaters(path, n, 7);
  }
  link->requestConnect();
  return l;
}

void KISS::disconnect(const char* own, const char* remote, int port) {
  LinkGuard g(linkLock);
  const int l = findLink(own, remote, port);
  if (l < 0) {
    const int c = findClientByCall(own);
    if (c >= 0) notifyOwnCall(c, port, remote);
    return;
  }
  AX25CLASS* link = links[size_t(l)].link;
  if (link->status() != kLinkDisconnecting) {
    link->requestDisconnect();
    return;
  }
  notifyLinkOwner(l, Notice::RetryOut);
  removeLink(l);
}

void KISS::sendData(const char* own, const char* remote, int port, const uint8_t* data,
                    size_t len) {
  LinkGuard g(linkLock);
  const int l = findLink(own, remote, port);
  if (l < 0) return;
  if (len > kFrameCapacity) {
    refuse("connected data longer than 3000 bytes");
    return;
  }
  links[size_t(l)].link->queueData(data, len);
}

void KISS::removeLink(int index) {
  LinkGuard g(linkLock);
  if (index < 0 || index >= linkCount) return;
  delete links[size_t(index)].link;
  for (int l = index; l + 1 < linkCount; ++l) links[size_t(l)] = links[size_t(l) + 1];
  --linkCount;
  links[size_t(linkCount)] = LinkRecord{};
}

// ---------------------------------------------------------------------------
// Frames without a link

void KISS::sendUnproto(const char* to, const char* from, const uint8_t* text, size_t len,
                       int port) {
  serialport* p = radioPort(port);
  if (!p) return;
  if (len > kFrameCapacity - 17) {
    refuse("unproto text longer than a frame");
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
  const size_t textLen = len - 1 - n * ax25::kCallField;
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

void KISS::outstandingStatus(const char* own, const char* remote, int port) {
  LinkGuard g(linkLock);
  const int l = findLink(own, remote, port);
  if (l < 0) return;
  const LinkRecord& rec = links[size_t(l)];
  if (rec.ownerSocket || rec.ownerClient < 0 || rec.ownerClient >= clientCount) return;
  ClientRecord& c = clients[size_t(rec.ownerClient)];
  std::memset(c.statusRecord, 0, sizeof c.statusRecord);
  c.statusRecord[0] = uint8_t(port);
  c.statusRecord[1] = 'M';
  ax25::putLE16(c.statusRecord + 2, uint16_t(rec.link->outstanding()));
  delivery_->postAdvise(c.topic, DdeItem::STATUSDATA);
}

void KISS::outstandingY(const char* own, const char* remote, int port) {
  LinkGuard g(linkLock);
  const int l = findLink(own, remote, port);
  if (l < 0) return;
  const LinkRecord& rec = links[size_t(l)];
  const size_t count = rec.link->outstanding();
  char remoteCall[ax25::kCallField];
  ax25::decodeCall(rec.remote, remoteCall);
  if (rec.ownerSocket) {
    // The count travels in the data-length field, followed by as many
    // bytes without meaning.
    static const uint8_t kZeros[kSocketDataMax] = {0};
    delivery_->sendSocketFrame(rec.ownerSocketIndex, uint8_t(port), 'Y', own, remote, kZeros,
                               std::min(count, kSocketDataMax));
    return;
  }
  if (rec.ownerClient < 0 || rec.ownerClient >= clientCount) return;
  ClientRecord& c = clients[size_t(rec.ownerClient)];
  std::memset(c.statusRecord, 0, sizeof c.statusRecord);
  c.statusRecord[0] = uint8_t(port);
  c.statusRecord[1] = 'Y';
  text::setField(reinterpret_cast<char*>(c.statusRecord + 4), 11, remoteCall);
  ax25::putLE16(c.statusRecord + 15, uint16_t(count));
  delivery_->postAdvise(c.topic, DdeItem::STATUSDATA);
}

void KISS::heardListDde(int port, const char* own) {
  serialport* p = radioPort(port);
  const int ci = findClientByCall(own);
  if (!p || ci < 0) return;
  for (const HeardEntry& h : p->heard) {
    ClientRecord& c = clients[size_t(ci)];
    FrameBuffer* b = allocFrame();
    uint8_t rec[21] = {0};
    rec[0] = uint8_t(port);
    rec[1] = 'H';
    std::memcpy(rec + 2, h.call, 11);
    ax25::putLE32(rec + 13, h.firstHeard);
    ax25::putLE32(rec + 17, h.lastHeard);
    appendBytes(b, rec, sizeof rec);
    std::memset(b->data + b->length, 0, kRecordSize - b->length);
    b->length = uint16_t(kRecordSize);
    enqueue(c.recordQueue, b);
    if (!delivery_->postAdvise(c.topic, DdeItem::HEARD)) {
      messageBox("Error Communication Server", "Communications", MB_OK | MB_ICONINFORMATION);
      clearQueue(clients[size_t(ci)].recordQueue);
    }
  }
}

void KISS::heardListSocket(int port, int32_t socketIndex) {
  serialport* p = radioPort(port);
  if (!p) return;
  for (const HeardEntry& h : p->heard) {
    uint8_t data[19];
    std::memcpy(data, h.call, 11);
    ax25::putLE32(data + 11, h.firstHeard);
    ax25::putLE32(data + 15, h.lastHeard);
    delivery_->sendSocketFrame(socketIndex, uint8_t(port), 'H', "", "", data, sizeof data);
  }
}

// ---------------------------------------------------------------------------
// Notices and connected data

namespace {

struct NoticeForm {
  const char* text;
  char socketKind;
};
constexpr NoticeForm noticeForm(Notice n) {
  switch (n) {
    case Notice::ConnectedIn: return {"*** CONNECTED To Station %s\r", 'C'};
    case Notice::ConnectedOut: return {"*** CONNECTED With Station %s\r", 'C'};
    case Notice::Disconnected: return {"*** DISCONNECTED From Station %s\r", 'd'};
    case Notice::RetryOut: return {"*** DISCONNECTED RETRYOUT With %s\r", 'd'};
    case Notice::OwnCall: return {"*** DISCONNECTED With Station %s\r", 'd'};
  }
  return {"", 'd'};
}

// Builds a notice in a client's status record area and posts it.
void statusNotice(KISS& k, ClientRecord& c, int port, const char* textBuf, size_t n) {
  std::memset(c.statusRecord, 0, sizeof c.statusRecord);
  c.statusRecord[0] = uint8_t(port);
  c.statusRecord[1] = 'C';
  if (n > sizeof c.statusRecord - 5) n = sizeof c.statusRecord - 5;
  ax25::putLE16(c.statusRecord + 2, uint16_t(n));
  std::memcpy(c.statusRecord + 4, textBuf, n);
  c.statusRecord[4 + n] = 0;
  k.delivery().postAdvise(c.topic, DdeItem::STATUSDATA);
}

}  // namespace

void KISS::notifyLinkOwner(int linkIndex, Notice n) {
  LinkGuard g(linkLock);
  if (linkIndex < 0 || linkIndex >= linkCount) return;
  const LinkRecord& rec = links[size_t(linkIndex)];
  char remote[ax25::kCallField];
  ax25::decodeCall(rec.remote, remote);
  const NoticeForm f = noticeForm(n);
  char textBuf[96];
  const int len = std::snprintf(textBuf, sizeof textBuf, f.text, remote);
  if (rec.ownerSocket) {
    delivery_->sendSocketFrame(rec.ownerSocketIndex, uint8_t(rec.port), f.socketKind, remote, "",
                               reinterpret_cast<const uint8_t*>(textBuf), size_t(len) + 1);
    return;
  }
  if (rec.ownerClient < 0 || rec.ownerClient >= clientCount) return;
  statusNotice(*this, clients[size_t(rec.ownerClient)], rec.port, textBuf, size_t(len));
}

void KISS::notifyOwnCall(int clientIndex, int port, const char* remote) {
  if (clientIndex < 0 || clientIndex >= clientCount) return;
  ClientRecord& c = clients[size_t(clientIndex)];
  char own[11];
  text::setField(own, sizeof own, text::field(c.callsign, 10));
  char textBuf[96];
  const int len = std::snprintf(textBuf, sizeof textBuf, noticeForm(Notice::OwnCall).text, own);
  if (c.socket) {
    delivery_->sendSocketFrame(c.socketIndex, uint8_t(port), 'd', own, remote ? remote : "",
                               reinterpret_cast<const uint8_t*>(textBuf), size_t(len) + 1);
    return;
  }
  statusNotice(*this, c, port, textBuf, size_t(len));
}

void KISS::deliverConnectedData(int linkIndex, const uint8_t* data, size_t len) {
  LinkGuard g(linkLock);
  if (linkIndex < 0 || linkIndex >= linkCount) return;
  const LinkRecord& rec = links[size_t(linkIndex)];
  char remote[ax25::kCallField];
  ax25::decodeCall(rec.remote, remote);
  if (rec.ownerSocket) {
    char own[ax25::kCallField];
    ax25::decodeCall(rec.own, own);
    // A socket frame carries at most kSocketDataMax bytes; longer data goes
    // in several frames, in order, so nothing is lost.
    size_t off = 0;
    do {
      const size_t n = std::min(len - off, kSocketDataMax);
      delivery_->sendSocketFrame(rec.ownerSocketIndex, uint8_t(rec.port), 'D', remote, own,
                                 data + off, n);
      off += n;
    } while (off < len);
    return;
  }
  if (rec.ownerClient < 0 || rec.ownerClient >= clientCount) return;
  ClientRecord& c = clients[size_t(rec.ownerClient)];
  constexpr size_t kPayloadMax = kRecordSize - 15;
  size_t off = 0;
  do {
    const size_t n = std::min(len - off, kPayloadMax);
    std::memset(c.dataRecord, 0, kRecordSize);
    c.dataRecord[0] = uint8_t(rec.port);
    c.dataRecord[1] = 'D';
    ax25::putLE16(c.dataRecord + 2, uint16_t(n));
    text::setField(reinterpret_cast<char*>(c.dataRecord + 4), 11, remote);
    std::memcpy(c.dataRecord + 15, data + off, n);
    enqueue(c.recordQueue, copyFrame(c.dataRecord, kRecordSize));
    if (!delivery_->postAdvise(c.topic, DdeItem::INFODATA)) clearQueue(c.recordQueue);
    off += n;
  } while (off < len);
}

}  // namespace kvx
