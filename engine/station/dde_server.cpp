#include "engine/station/dde_server.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/platform/dde_wire.h"
#include "common/platform/message_box.h"
#include "common/platform/text.h"
#include "common/protocol/byte_order.h"
#include "engine/core/ax25_codec.h"
#include "engine/core/shared_routines.h"

namespace kvx {

namespace {

using protocol::kPokeLimit;
using protocol::kPortListExtra;
using protocol::kStatusRecordSize;

}  // namespace

DdeServer::DdeServer(KISS& engine)
    : refusal([&engine](const char* what) { engine.refuse(what); }),
      k_(engine),
      inst_([this](const dde::Transaction& t) { return onTransaction(t); }) {
  k_.monitor().add(this);
}

DdeServer::~DdeServer() {
  k_.monitor().remove(this);
  unregisterNames();
  for (auto& [id, state] : clients_) clearQueue(state.records);
}

// ---------------------------------------------------------------- names

bool DdeServer::registerNames() {
  service_ = inst_.createString(kDdeServiceName);
  topic0_ = inst_.createString(kHumanTopic);
  bool all = service_ && topic0_;
  for (size_t i = 0; i < items_.size(); ++i) {
    items_[i] = inst_.createString(protocol::itemName(protocol::Item(i)));
    all = all && items_[i];
  }
  if (!all) {
    messageBox(message("KISSMSG", "STRFAIL", "String creation failed."), kEngineTitle,
               MB_OK | MB_ICONSTOP);
    return false;
  }
  registered_ = inst_.registerService(service_);
  if (!registered_) {
    messageBox(message("KISSMSG", "RGISTERF", "Registration failed."), kEngineTitle,
               MB_OK | MB_ICONSTOP);
    const std::string why = inst_.lastErrorDetail();
    std::fprintf(stderr, "kvxpe: the local client interface is not available: %s\n",
                 why.empty() ? dde::errorText(inst_.lastError()) : why.c_str());
    return false;
  }
  return true;
}

void DdeServer::disconnectConversations() {
  const ClientRegistry& reg = k_.clients();
  for (int i = 0; i < reg.count(); ++i) {
    const ClientRecord& c = reg.at(i);
    if (!c.socket && c.conversation) inst_.disconnect(c.conversation);
  }
  convTopic_.clear();
  // What the clients had queued goes with their conversations.
  for (auto& [id, state] : clients_) clearQueue(state.records);
  clients_.clear();
}

void DdeServer::unregisterNames() {
  if (registered_) inst_.unregisterService(service_);
  registered_ = false;
  for (auto& [id, h] : topicHandles_) inst_.freeString(h);
  topicHandles_.clear();
  for (dde::Hsz& h : items_) {
    inst_.freeString(h);
    h = 0;
  }
  inst_.freeString(topic0_);
  inst_.freeString(service_);
  topic0_ = service_ = 0;
}

// ---------------------------------------------------------------- topics

uint32_t DdeServer::bindTopic(const std::string& name) const {
  if (text::equalsNoCase(name, kHumanTopic)) return kHumanTopicId;
  // Two clients that register the same topic name (two copies of one
  // program) each get an entry; a conversation takes the first entry that
  // no conversation holds yet, so each copy keeps its own links and data.
  const ClientRegistry& reg = k_.clients();
  uint32_t first = kNoTopic;
  for (int t = 0; t < reg.topicCount(); ++t) {
    const TopicEntry& e = *reg.topicAt(t);
    if (!text::equalsNoCase(e.name, name)) continue;
    if (first == kNoTopic) first = e.id;
    bool held = false;
    for (int i = 0; i < reg.count() && !held; ++i)
      held = !reg.at(i).socket && reg.at(i).topic == e.id;
    if (!held) return e.id;
  }
  return first;
}

dde::Hsz DdeServer::topicHandle(uint32_t topicId) {
  if (topicId == kHumanTopicId) return topic0_;
  auto it = topicHandles_.find(topicId);
  if (it != topicHandles_.end()) return it->second;
  const ClientRegistry& reg = k_.clients();
  for (int t = 0; t < reg.topicCount(); ++t) {
    const TopicEntry& e = *reg.topicAt(t);
    if (e.id != topicId) continue;
    const dde::Hsz h = inst_.createString(e.name);
    if (h) topicHandles_.emplace(topicId, h);
    return h;
  }
  return 0;
}

void DdeServer::dropStaleTopics() {
  for (auto it = topicHandles_.begin(); it != topicHandles_.end();) {
    bool live = false;
    const ClientRegistry& reg = k_.clients();
    for (int t = 0; t < reg.topicCount() && !live; ++t) live = reg.topicAt(t)->id == it->first;
    if (live) {
      ++it;
    } else {
      inst_.freeString(it->second);
      it = topicHandles_.erase(it);
    }
  }
}

int DdeServer::clientOf(dde::Conv conv) const {
  return k_.clients().findDde(conv);
}

// ---------------------------------------------------------------- callback

dde::Answer DdeServer::onTransaction(const dde::Transaction& t) {
  using dde::Xtyp;
  switch (t.type) {
    case Xtyp::Connect:
      return accepts(t) ? dde::Answer::yes() : dde::Answer::no();
    case Xtyp::ConnectConfirm:
      confirm(t);
      return {};
    case Xtyp::Disconnect:
      ended(t);
      return {};
    case Xtyp::AdvStart:
      return adviseStart(t) ? dde::Answer::yes() : dde::Answer::no();
    case Xtyp::AdvReq:
      return adviseData(t);
    case Xtyp::Request: {
      dde::Answer a;
      a.data = request(t);
      return a;
    }
    case Xtyp::Poke:
      // Deviation: a callsign that cannot be registered (another client
      // holds it) is answered negatively; acknowledged, the client would
      // believe it has links it will never hear from.
      return poke(t) ? dde::Answer::yes() : dde::Answer::no();
    case Xtyp::Error:
      messageBox("A critical DDE error has occured.", kEngineTitle, MB_OK | MB_ICONINFORMATION);
      return {};
    default:
      return {};
  }
}

bool DdeServer::accepts(const dde::Transaction& t) const {
  if (!service_ || t.service != service_) return false;
  const std::string name = inst_.queryString(t.topic);
  if (k_.clients().findTopic(name.c_str()) == kNoTopic) return false;
  // The client table is full: the conversation is refused here, so the
  // client learns it at once instead of holding a conversation that can
  // do nothing.
  if (k_.clients().count() >= kMaxClients) {
    refusal("a conversation beyond the 100 clients the engine serves");
    return false;
  }
  return true;
}

void DdeServer::confirm(const dde::Transaction& t) {
  const uint32_t topic = bindTopic(inst_.queryString(t.topic));
  if (topic == kNoTopic || k_.addDdeClient(t.conv, topic) < 0) {
    // The topic went away or the table filled in between: nothing could
    // be done on this conversation.
    inst_.disconnect(t.conv);
    return;
  }
  convTopic_[t.conv] = topic;
}

void DdeServer::ended(const dde::Transaction& t) {
  k_.removeDdeClient(t.conv);
  convTopic_.erase(t.conv);
  dropStaleTopics();
}

bool DdeServer::adviseStart(const dde::Transaction& t) {
  // A loop in another format could never be served: ADVREQ answers text only.
  if (t.format != dde::kTextFormat || clientOf(t.conv) < 0) return false;
  if (isItem(t.item, protocol::Item::MonData)) monitorAdvise_ = true;
  if (isItem(t.item, protocol::Item::KissData)) rawAdvise_ = true;
  return true;
}

dde::Answer DdeServer::engineRecord(protocol::Item item, const uint8_t* record, size_t used) {
  if (posting_ == kNoTopic) return dde::Answer::with(dde::DataHandle(record, used, kRecordSize));
  if (!shared_ || sharedSeq_ != postSeq_ || sharedItem_ != item) {
    shared_ = std::make_shared<const dde::DataHandle>(record, used, kRecordSize);
    sharedSeq_ = postSeq_;
    sharedItem_ = item;
  }
  return dde::Answer::with(shared_);
}

dde::Answer DdeServer::adviseData(const dde::Transaction& t) {
  if (t.format != dde::kTextFormat) return {};
  // Conversations that share a topic name but not the topic being posted
  // (see bindTopic) take nothing from this post.
  auto bound = convTopic_.find(t.conv);
  if (posting_ != kNoTopic && (bound == convTopic_.end() || bound->second != posting_)) return {};
  if (isItem(t.item, protocol::Item::MonData)) {
    const size_t n = std::min(size_t(getLE16(monitorRecord_ + 2)), protocol::kMonitorLineLimit);
    return engineRecord(protocol::Item::MonData, monitorRecord_,
                        offsetof(protocol::MonitorRecord, line) + n + 1);
  }
  if (isItem(t.item, protocol::Item::KissData)) {
    const size_t n = std::min(size_t(getLE16(rawRecord_ + 2)) + 1, protocol::kRawFrameLimit);
    return engineRecord(protocol::Item::KissData, rawRecord_,
                        offsetof(protocol::RawFrameRecord, frame) + n);
  }
  const int ci = clientOf(t.conv);
  if (ci < 0) return {};
  auto found = clients_.find(k_.clients().at(ci).id);
  if (found == clients_.end()) return {};  // nothing was ever kept for it
  ClientState& c = found->second;
  if (isItem(t.item, protocol::Item::InfoData) || isItem(t.item, protocol::Item::Heard)) {
    FrameBuffer* b = dequeue(c.records);
    if (!b) return {};  // an empty queue gives no data
    dde::DataHandle h(b->data, b->length, kRecordSize);
    freeFrame(b);
    return dde::Answer::with(std::move(h));
  }
  if (isItem(t.item, protocol::Item::StatusData)) {
    if (!c.hasStatus) return {};  // nothing was ever built here
    return dde::Answer::with(dde::DataHandle(c.status, kStatusRecordSize));
  }
  return {};
}

std::optional<dde::DataHandle> DdeServer::request(const dde::Transaction& t) {
  if (!isItem(t.item, protocol::Item::Ports)) return std::nullopt;
  const std::string list = k_.portList();
  const size_t size = list.size() + kPortListExtra;
  if (size > dde::wire::kMaxData) {
    char num[16];
    std::snprintf(num, sizeof num, "%d", int(dde::Error::NoResources));
    messageBox(num, "TEST", MB_OK);
    return std::nullopt;
  }
  return dde::DataHandle(list.c_str(), list.size() + 1, size);
}

bool DdeServer::poke(const dde::Transaction& t) {
  if (!t.data) return true;
  const size_t n = std::min(t.data->size(), kPokeLimit);
  if (t.topic == topic0_) {
    carryOut(t.data->data(), n);
    return true;
  }
  // On a data conversation every poke is the client's callsign.
  const std::string call(text::field(reinterpret_cast<const char*>(t.data->data()), n));
  return k_.registerDdeCallsign(call.c_str(), t.conv);
}

bool DdeServer::postAdvise(uint32_t topicId, protocol::Item item) {
  const dde::Hsz topic = topicHandle(topicId);
  const dde::Hsz h = items_[size_t(item)];
  if (!topic || !h) return false;
  const uint32_t outer = posting_;
  posting_ = topicId;
  ++postSeq_;
  const bool ok = inst_.postAdvise(topic, h);
  posting_ = outer;
  return ok;
}

void DdeServer::monitorPublished(const MonitorEvent& ev) {
  protocol::writeMonitorRecord(monitorRecord_, uint8_t(ev.port), ev.kind, ev.line, ev.length);
  if (monitorAdvise_) postAdvise(kHumanTopicId, protocol::Item::MonData);
}

void DdeServer::rawPublished(const RawFrameEvent& ev) {
  protocol::writeRawFrameRecord(rawRecord_, uint8_t(ev.port), ev.frame, ev.length);
  postAdvise(kHumanTopicId, protocol::Item::KissData);
}

// ---------------------------------------------------------------- events

DdeServer::ClientState& DdeServer::stateOf(const ClientRecord& c) {
  return clients_[c.id];
}

void DdeServer::clientRemoved(const ClientRecord& c) {
  auto it = clients_.find(c.id);
  if (it == clients_.end()) return;
  clearQueue(it->second.records);
  clients_.erase(it);
}

void DdeServer::clientsGone() {
  monitorAdvise_ = rawAdvise_ = false;
}

void DdeServer::notice(const ClientRecord& c, const NoticeEvent& e) {
  ClientState& s = stateOf(c);
  protocol::writeNoticeRecord(s.status, uint8_t(e.port), e.text);
  s.hasStatus = true;
  postAdvise(c.topic, protocol::Item::StatusData);
}

void DdeServer::outstanding(const ClientRecord& c, const OutstandingEvent& e) {
  ClientState& s = stateOf(c);
  if (e.statusForm)
    protocol::writeOutstandingRecord(s.status, uint8_t(e.port), uint16_t(e.count));
  else
    protocol::writeOutstandingYRecord(s.status, uint8_t(e.port), e.linkRemote, uint16_t(e.count));
  s.hasStatus = true;
  postAdvise(c.topic, protocol::Item::StatusData);
}

void DdeServer::queueRecord(const ClientRecord& c, const uint8_t* record, size_t used) {
  FrameBuffer* b = copyFrame(record, used);
  std::memset(b->data + b->length, 0, kRecordSize - b->length);
  b->length = uint16_t(kRecordSize);
  enqueue(stateOf(c).records, b);
}

void DdeServer::connectedData(const ClientRecord& c, const DataEvent& e) {
  // Data longer than a record goes in several, in order.
  size_t off = 0;
  do {
    const size_t n = std::min(e.length - off, protocol::kDataRecordLimit);
    protocol::writeDataRecord(dataRecord_, uint8_t(e.port), e.remote, e.data + off, n);
    queueRecord(c, dataRecord_, kRecordSize);
    // A client that cannot be told loses what waited for it.
    if (!postAdvise(c.topic, protocol::Item::InfoData)) clearQueue(stateOf(c).records);
    off += n;
  } while (off < e.length);
}

void DdeServer::heardList(const ClientRecord& c, int port, const HeardTable& heard) {
  for (const HeardEntry& h : heard) {
    uint8_t rec[sizeof(protocol::HeardRecord)];
    queueRecord(c, rec,
                protocol::writeHeardRecord(rec, uint8_t(port), h.call, h.firstHeard, h.lastHeard));
    if (!postAdvise(c.topic, protocol::Item::Heard)) {
      messageBox("Error Communication Server", "Communications", MB_OK | MB_ICONINFORMATION);
      clearQueue(stateOf(c).records);
    }
  }
}

// ---------------------------------------------------------------- records

void DdeServer::carryOut(const uint8_t* r, size_t size) {
  const auto rec = protocol::readConnectionRecord(r, size);
  if (!rec) {
    refusal("connection record shorter than its 24-byte header");
    return;
  }
  const char kind = rec->kind;
  const int port = rec->port;
  if (port >= k_.portTable().radioCount()) return;  // not a radio port: ignored, whatever the kind
  const size_t n = rec->dataLength;
  if (!rec->dataFits()) {
    refusal("connection record whose data length passes what was poked");
    return;
  }
  const uint8_t* data = rec->data;
  // Raw frames and topic registrations carry no callsigns (a client may
  // leave those bytes as they are); every other kind needs both fields.
  if (kind == protocol::kKindRawFrame) {
    if (n >= 1) k_.sendRaw(data, n, port);
    return;
  }
  if (kind == protocol::kKindRegisterTopic) {
    const std::string name(text::field(reinterpret_cast<const char*>(data), n));
    // No handle can be made for a name this long: the registration fails
    // as such, and it takes no place in the topic list (a place that no
    // conversation could ever use or give back).
    if (name.size() > dde::wire::kMaxName) {
      messageBox(message("KISSMSG", "RGISTERF", "Registration failed."), kEngineTitle,
                 MB_OK | MB_ICONSTOP);
      return;
    }
    k_.registerTopic(name.c_str());
    return;
  }
  if (kind != protocol::kKindData && kind != protocol::kKindUnproto &&
      kind != protocol::kKindUnprotoVia && kind != protocol::kKindLinkCommand)
    return;
  if (!rec->callsTerminated()) {
    refusal("connection record with a callsign field of 10 characters or more");
    return;
  }
  const char* own = rec->own;
  const char* other = rec->other;
  switch (kind) {
    case protocol::kKindData:
      k_.sendData(own, other, port, data, n);
      return;
    case protocol::kKindUnproto:
      k_.sendUnproto(other, own, data, n, port);
      return;
    case protocol::kKindUnprotoVia:
      if (!protocol::validDigipeaterList(data, n)) {
        refusal("unproto via with a broken digipeater list");
        return;
      }
      k_.sendUnprotoVia(other, own, data, n, port);
      return;
    default:
      break;
  }
  // Kind 'S': a link command.
  if (n < 1) return;
  switch (char(data[0])) {
    case protocol::kCommandConnect:
      k_.connect(own, other, port, 0xF0);
      return;
    case protocol::kCommandConnectWithPid:
      if (n >= 2) k_.connect(own, other, port, data[1]);
      return;
    case protocol::kCommandConnectVia:
      if (!protocol::validDigipeaterList(data + 1, n - 1)) {
        refusal("connect via with a broken digipeater list");
        return;
      }
      k_.connectVia(own, other, port, data + 1, n - 1);
      return;
    case protocol::kCommandDisconnect:
      k_.disconnect(own, other, port);
      return;
    case protocol::kCommandOutstanding:
      k_.outstanding(own, other, port, true);
      return;
    case protocol::kCommandOutstandingY:
      k_.outstanding(own, other, port, false);
      return;
    case protocol::kCommandHeard:
      k_.heardList(port, own);
      return;
    default:
      return;
  }
}

}  // namespace kvx
