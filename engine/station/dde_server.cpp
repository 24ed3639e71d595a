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

namespace {

// The key of a conversation among the engine's clients (TCP clients have
// keys below 2^32).
uint64_t clientKey(dde::Conv conv) {
  return (uint64_t(1) << 32) | conv;
}

}  // namespace

DdeServer::DdeServer(KISS& engine)
    : refusal([&engine](dde::Conv conv, Refusal r, const char* about) {
        engine.tellRefusal(clientKey(conv), "local client " + std::to_string(conv), r, about);
      }),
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
    case Xtyp::AdvStop:
      if (isItem(t.item, protocol::Item::InfoData)) loops_[t.conv] &= uint8_t(~kInfoLoop);
      if (isItem(t.item, protocol::Item::Heard)) loops_[t.conv] &= uint8_t(~kHeardLoop);
      return {};
    case Xtyp::AdvReq:
      return adviseData(t);
    case Xtyp::Request: {
      dde::Answer a;
      a.data = request(t);
      return a;
    }
    case Xtyp::Poke:
      // Deviation: a request the engine refused (a callsign another client
      // holds, a full queue, an idle port, a record that does not hold
      // together) is answered negatively; acknowledged, the client would
      // believe it had been done.
      return poke(t) ? dde::Answer::yes() : dde::Answer::no();
    case Xtyp::Error:
      // Deviation: said on stderr and on the notice line, not in a box:
      // a box would stop the engine until someone answers it.
      k_.tellOperator("A critical DDE error has occured.");
      return {};
    default:
      return {};
  }
}

bool DdeServer::accepts(const dde::Transaction& t) {
  if (!service_ || t.service != service_) return false;
  const std::string name = inst_.queryString(t.topic);
  if (k_.clients().findTopic(name.c_str()) == kNoTopic) return false;
  // The client table is full: the conversation is refused here, so the
  // client learns it at once instead of holding a conversation that can
  // do nothing. A topic registered for it goes, or refusals would use the
  // topic list up.
  if (k_.clients().count() >= kMaxClients) {
    refusal(0, Refusal::ClientsFull, "a conversation");
    k_.topicRefused(bindTopic(name));
    dropStaleTopics();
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
    k_.topicRefused(topic);
    dropStaleTopics();
    return;
  }
  convTopic_[t.conv] = topic;
}

void DdeServer::ended(const dde::Transaction& t) {
  if (t.error == dde::Error::Busy)
    k_.tellOperator("local client " + std::to_string(t.conv) +
                    " stopped reading what the engine sent it; its conversation is closed");
  k_.removeDdeClient(t.conv);
  convTopic_.erase(t.conv);
  loops_.erase(t.conv);
  k_.forgetRefusals(clientKey(t.conv));
  dropStaleTopics();
}

bool DdeServer::adviseStart(const dde::Transaction& t) {
  // A loop in another format could never be served: ADVREQ answers text only.
  if (t.format != dde::kTextFormat || clientOf(t.conv) < 0) return false;
  if (isItem(t.item, protocol::Item::MonData)) monitorAdvise_ = true;
  if (isItem(t.item, protocol::Item::KissData)) rawAdvise_ = true;
  if (isItem(t.item, protocol::Item::InfoData)) loops_[t.conv] |= kInfoLoop;
  if (isItem(t.item, protocol::Item::Heard)) loops_[t.conv] |= kHeardLoop;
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
    --c.waiting;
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
    // Deviation: told on stderr and the notice line rather than in a box
    // captioned "TEST" that would stop the engine.
    k_.tellOperator("the port list does not fit a data handle (error " +
                    std::to_string(int(dde::Error::NoResources)) + ")");
    return std::nullopt;
  }
  return dde::DataHandle(list.c_str(), list.size() + 1, size);
}

bool DdeServer::poke(const dde::Transaction& t) {
  if (!t.data) return true;
  const size_t n = std::min(t.data->size(), kPokeLimit);
  if (t.topic == topic0_) return carryOut(t.data->data(), n, t.conv) == Refusal::None;
  // On a data conversation every poke is the client's callsign.
  const std::string call(text::field(reinterpret_cast<const char*>(t.data->data()), n));
  const Refusal r = k_.registerDdeCallsign(call.c_str(), t.conv);
  if (r != Refusal::None) refused(t.conv, r, ("the callsign \"" + call + "\"").c_str());
  return r == Refusal::None;
}

void DdeServer::refused(dde::Conv conv, Refusal r, const char* about) {
  if (refusal) refusal(conv, r, about);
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

void DdeServer::dropStuck(const ClientRecord& c, ClientState& s, const char* why) {
  if (s.dropped) return;
  s.dropped = true;
  clearQueue(s.records);
  s.waiting = 0;
  // The conversation ends from the next dispatch (its Disconnect removes
  // the client): the caller is in the middle of the engine's work.
  inst_.drop(c.conversation);
  k_.tellOperator("local client " + std::to_string(c.conversation) + " " + why +
                  "; its conversation is closed");
}

bool DdeServer::deliverRecord(const ClientRecord& c, protocol::Item item, const uint8_t* record,
                              size_t used) {
  ClientState& s = stateOf(c);
  if (s.dropped) return false;
  // A record nobody will fetch is not kept: without the advise loop that
  // takes it, the client never asks for it.
  auto loops = loops_.find(c.conversation);
  const uint8_t want = item == protocol::Item::Heard ? kHeardLoop : kInfoLoop;
  if (loops == loops_.end() || !(loops->second & want)) return false;
  if (s.waiting >= kMaxWaitingRecords) {
    dropStuck(c, s, "lets its records pile up unfetched");
    return false;
  }
  FrameBuffer* b = copyFrame(record, used);
  std::memset(b->data + b->length, 0, kRecordSize - b->length);
  b->length = uint16_t(kRecordSize);
  enqueue(s.records, b);
  ++s.waiting;
  // The client's fetch takes it before the post returns; a client that
  // cannot be given it any more stopped reading.
  if (!postAdvise(c.topic, item)) {
    dropStuck(c, s, "stopped reading what the engine sent it");
    return false;
  }
  return true;
}

void DdeServer::connectedData(const ClientRecord& c, const DataEvent& e) {
  // Data longer than a record goes in several, in order.
  size_t off = 0;
  do {
    const size_t n = std::min(e.length - off, protocol::kDataRecordLimit);
    protocol::writeDataRecord(dataRecord_, uint8_t(e.port), e.remote, e.data + off, n);
    if (!deliverRecord(c, protocol::Item::InfoData, dataRecord_, kRecordSize)) return;
    off += n;
  } while (off < e.length);
}

void DdeServer::heardList(const ClientRecord& c, int port, const HeardTable& heard) {
  // Deviation: a client that cannot be given its records is dropped (see
  // deliverRecord) instead of the box "Error Communication Server", which
  // would stop the engine until someone answered it.
  for (const HeardEntry& h : heard) {
    uint8_t rec[sizeof(protocol::HeardRecord)];
    const size_t n =
        protocol::writeHeardRecord(rec, uint8_t(port), h.call, h.firstHeard, h.lastHeard);
    if (!deliverRecord(c, protocol::Item::Heard, rec, n)) return;
  }
}

// ---------------------------------------------------------------- records

Refusal DdeServer::carryOut(const uint8_t* r, size_t size, dde::Conv conv) {
  // A refusal is answered (the poke is not acknowledged) and told.
  auto no = [&](Refusal why, const char* about) {
    refused(conv, why, about);
    return why;
  };
  const auto rec = protocol::readConnectionRecord(r, size);
  if (!rec) return no(Refusal::Malformed, "a connection record shorter than its 24-byte header");
  const char kind = rec->kind;
  const int port = rec->port;
  // Not a radio port: ignored, whatever the kind.
  if (port >= k_.portTable().radioCount()) return Refusal::None;
  const size_t n = rec->dataLength;
  if (!rec->dataFits())
    return no(Refusal::Malformed, "a connection record whose data length passes what was poked");
  const uint8_t* data = rec->data;
  // Raw frames and topic registrations carry no callsigns (a client may
  // leave those bytes as they are); every other kind needs both fields.
  if (kind == protocol::kKindRawFrame) {
    const Refusal why = k_.sendRaw(data, n, port);
    return why == Refusal::None ? why : no(why, "a raw frame");
  }
  if (kind == protocol::kKindRegisterTopic) {
    const std::string name(text::field(reinterpret_cast<const char*>(data), n));
    // No handle can be made for a name this long: the registration fails
    // as such, and it takes no place in the topic list (a place that no
    // conversation could ever use or give back).
    if (name.size() > dde::wire::kMaxName) return no(Refusal::BadTopic, "a topic");
    const int ci = clientOf(conv);
    const Refusal why = k_.registerTopic(name.c_str(), ci >= 0 ? k_.clients().at(ci).id : 0);
    return why == Refusal::None ? why : no(why, ("the topic \"" + name + "\"").c_str());
  }
  if (kind != protocol::kKindData && kind != protocol::kKindUnproto &&
      kind != protocol::kKindUnprotoVia && kind != protocol::kKindLinkCommand)
    return Refusal::None;  // a kind the engine does not know: ignored
  if (!rec->callsTerminated())
    return no(Refusal::BadCallsign, "a connection record with a callsign field of 10 characters");
  const char* own = rec->own;
  const char* other = rec->other;
  auto done = [&](Refusal why, const char* about) {
    return why == Refusal::None ? why : no(why, about);
  };
  switch (kind) {
    case protocol::kKindData:
      return done(k_.sendData(own, other, port, data, n), "connected data");
    case protocol::kKindUnproto:
      return done(k_.sendUnproto(other, own, data, n, port), "an unproto frame");
    case protocol::kKindUnprotoVia:
      if (!protocol::validDigipeaterList(data, n))
        return no(Refusal::BadDigipeaters, "an unproto frame via digipeaters");
      return done(k_.sendUnprotoVia(other, own, data, n, port), "an unproto frame via digipeaters");
    default:
      break;
  }
  // Kind 'S': a link command.
  if (n < 1) return no(Refusal::Malformed, "a link command without its command byte");
  switch (char(data[0])) {
    case protocol::kCommandConnect:
      return done(k_.connect(own, other, port, 0xF0), "a connect request");
    case protocol::kCommandConnectWithPid:
      if (n < 2) return no(Refusal::Malformed, "a connect request without its PID");
      return done(k_.connect(own, other, port, data[1]), "a connect request");
    case protocol::kCommandConnectVia:
      if (!protocol::validDigipeaterList(data + 1, n - 1))
        return no(Refusal::BadDigipeaters, "a connect request via digipeaters");
      return done(k_.connectVia(own, other, port, data + 1, n - 1),
                  "a connect request via digipeaters");
    case protocol::kCommandDisconnect:
      return done(k_.disconnect(own, other, port), "a disconnect request");
    case protocol::kCommandOutstanding:
      return done(k_.outstanding(own, other, port, true), "an outstanding count");
    case protocol::kCommandOutstandingY:
      return done(k_.outstanding(own, other, port, false), "an outstanding count");
    case protocol::kCommandHeard:
      return done(k_.heardList(port, own), "a heard list");
    default:
      return Refusal::None;  // a command the engine does not know: ignored
  }
}

}  // namespace kvx
