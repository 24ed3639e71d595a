/*
 * Keeps client records and conversation topics in two tables whose used entries stay packed at the
 * front. A connection first gets a record and then a callsign, after which it can be found by
 * address. Removal moves later entries down, so an index holds only until the next removal, while
 * ids come from counters and stay with their entry. Topics are held by DDE clients alone and can
 * be released once no client uses them.
 */
#include "engine/station/client_registry.h"

#include <cstring>

#include "common/platform/text.h"
#include "common/protocol/dde_records.h"
#include "engine/core/ax25_codec.h"
#include "engine/core/callsign.h"

namespace kvx {

ClientRegistry::ClientRegistry() {
  // The removal and quota loops start at slot 1, so this entry is never given back or counted
  // against a registrant.
  topics_[0] = {protocol::kMonitorTopic, kHumanTopicId, 0};
}

int ClientRegistry::addDde(uint32_t conversation, uint32_t topicId) {
  if (count_ >= kMaxClients) return -1;
  ClientRecord& c = clients_[size_t(count_)];
  c = ClientRecord{};
  c.id = nextClientId_++;
  c.conversation = conversation;
  c.topic = topicId;
  return count_++;
}

// Sockets have a lower limit of their own, so that TCP connections cannot use up the slots
// reserved for local clients.
int ClientRegistry::addSocket(int32_t socketIndex) {
  if (count_ >= kMaxClients || socketRecords() >= kMaxClients - kLocalClientReserve) return -1;
  ClientRecord& c = clients_[size_t(count_)];
  c = ClientRecord{};
  c.id = nextClientId_++;
  c.socket = true;
  c.socketIndex = socketIndex;
  return count_++;
}

// match picks the records of one connection. The callsign is checked before anything is written,
// so a refusal leaves the records unchanged; NotRegistered means that no record matched.
template <typename Match>
Refusal ClientRegistry::registerFor(const char* call, Match match) {
  const std::optional<Callsign> cs = parseCallsign(call ? call : "");
  if (!cs) return Refusal::BadCallsign;
  // The client that already holds it may register it again.
  const int holder = findByAddress(cs->address);
  if (holder >= 0 && !match(clients_[size_t(holder)])) return Refusal::CallTaken;
  bool any = false;
  for (int i = 0; i < count_; ++i) {
    ClientRecord& c = clients_[size_t(i)];
    if (!match(c)) continue;
    text::setField(c.callsign, sizeof c.callsign, cs->text);
    std::memcpy(c.address, cs->address, sizeof c.address);
    c.registered = true;
    any = true;
  }
  return any ? Refusal::None : Refusal::NotRegistered;
}

Refusal ClientRegistry::registerDde(const char* call, uint32_t conversation) {
  return registerFor(call, [conversation](const ClientRecord& c) {
    return !c.socket && c.conversation == conversation;
  });
}

Refusal ClientRegistry::registerSocket(const char* call, int32_t socketIndex) {
  return registerFor(call, [socketIndex](const ClientRecord& c) {
    return c.socket && c.socketIndex == socketIndex;
  });
}

// The quota counts the connection's records whether registered or not. It and the callsign checks
// come before addSocket(), so those refusals leave no new record behind.
Refusal ClientRegistry::addSocketRegistration(const char* call, int32_t socketIndex) {
  const std::optional<Callsign> cs = parseCallsign(call ? call : "");
  if (!cs) return Refusal::BadCallsign;
  const int holder = findByAddress(cs->address);
  if (holder >= 0 &&
      !(clients_[size_t(holder)].socket && clients_[size_t(holder)].socketIndex == socketIndex))
    return Refusal::CallTaken;
  int mine = 0;
  for (int i = 0; i < count_; ++i)
    if (clients_[size_t(i)].socket && clients_[size_t(i)].socketIndex == socketIndex) ++mine;
  if (mine >= kRegistrationsPerConnection) return Refusal::RegistrationsFull;
  if (addSocket(socketIndex) < 0) return Refusal::ClientsFull;
  return registerSocket(cs->text, socketIndex);
}

// Keeps the order of the other clients. Removing index 1 of 4 moves 2 and 3 down to 1 and 2 and
// clears slot 3. An index outside the used range is ignored.
void ClientRegistry::remove(int index) {
  if (index < 0 || index >= count_) return;
  for (int i = index; i + 1 < count_; ++i) clients_[size_t(i)] = clients_[size_t(i) + 1];
  --count_;
  clients_[size_t(count_)] = ClientRecord{};
}

int ClientRegistry::findByCall(const char* call) const {
  const std::optional<Callsign> cs = parseCallsign(call ? call : "");
  return cs ? findByAddress(cs->address) : -1;
}

// Unregistered records are skipped, as no registration has set their address.
int ClientRegistry::findByAddress(const uint8_t address[ax25::kAddrLen]) const {
  for (int i = 0; i < count_; ++i) {
    const ClientRecord& c = clients_[size_t(i)];
    if (c.registered && ax25::sameAddress(c.address, address)) return i;
  }
  return -1;
}

int ClientRegistry::findDde(uint32_t conversation) const {
  for (int i = 0; i < count_; ++i)
    if (!clients_[size_t(i)].socket && clients_[size_t(i)].conversation == conversation) return i;
  return -1;
}

int ClientRegistry::findSocket(int32_t socketIndex) const {
  for (int i = 0; i < count_; ++i)
    if (clients_[size_t(i)].socket && clients_[size_t(i)].socketIndex == socketIndex) return i;
  return -1;
}

// Searches one connection's records, whereas findByAddress() covers all clients.
int ClientRegistry::findSocketCall(int32_t socketIndex,
                                   const uint8_t address[ax25::kAddrLen]) const {
  for (int i = 0; i < count_; ++i) {
    const ClientRecord& c = clients_[size_t(i)];
    if (c.socket && c.socketIndex == socketIndex && c.registered &&
        ax25::sameAddress(c.address, address))
      return i;
  }
  return -1;
}

bool ClientRegistry::registeredBySocket(int32_t socketIndex, const char* call) const {
  const std::optional<Callsign> cs = parseCallsign(call ? call : "");
  return cs && findSocketCall(socketIndex, cs->address) >= 0;
}

int ClientRegistry::socketRecords() const {
  int n = 0;
  for (int i = 0; i < count_; ++i)
    if (clients_[size_t(i)].socket) ++n;
  return n;
}

const TopicEntry* ClientRegistry::topicAt(int index) const {
  return (index >= 0 && index < topicCount_) ? &topics_[size_t(index)] : nullptr;
}

Refusal ClientRegistry::registerTopic(const char* name, uint32_t registrant) {
  // An empty name, or the monitor conversation's own topic, cannot be a
  // client's topic (topic 0 is never given back).
  if (!name || !*name || text::equalsNoCase(name, protocol::kMonitorTopic))
    return Refusal::BadTopic;
  if (topicCount_ >= kMaxTopics) return Refusal::TopicsFull;
  // Only topics without a client count towards the limit, so a conversation whose topics are in
  // use may register more. Registrant 0 has no limit.
  if (registrant) {
    int unused = 0;
    for (int t = 1; t < topicCount_; ++t)
      if (topics_[size_t(t)].registrant == registrant && !topicHeld(topics_[size_t(t)].id))
        ++unused;
    if (unused >= kTopicsPerConversation) return Refusal::TopicsFull;
  }
  // The id cannot be the slot number, because slots shift in removeTopic() while client records
  // keep the id.
  topics_[size_t(topicCount_)] = {name, nextTopicId_++, registrant};
  ++topicCount_;
  return Refusal::None;
}

uint32_t ClientRegistry::findTopic(const char* name) const {
  for (int t = 0; t < topicCount_; ++t)
    if (text::equalsNoCase(topics_[size_t(t)].name, name)) return topics_[size_t(t)].id;
  return kNoTopic;
}

// Socket records are left out because addSocket() gives them no topic.
bool ClientRegistry::topicHeld(uint32_t id) const {
  for (int i = 0; i < count_; ++i)
    if (!clients_[size_t(i)].socket && clients_[size_t(i)].topic == id) return true;
  return false;
}

void ClientRegistry::removeTopic(uint32_t id) {
  for (int t = 1; t < topicCount_; ++t) {
    if (topics_[size_t(t)].id != id) continue;
    for (int u = t; u + 1 < topicCount_; ++u) topics_[size_t(u)] = topics_[size_t(u) + 1];
    --topicCount_;
    topics_[size_t(topicCount_)] = TopicEntry{};
    return;
  }
}

void ClientRegistry::releaseUnusedTopics(uint32_t registrant) {
  if (!registrant) return;
  // Runs downwards because removeTopic() shifts later entries: when slot 3 goes, the old slot 4
  // lands there and has already been checked. Counting up would skip it.
  for (int t = topicCount_ - 1; t >= 1; --t) {
    const TopicEntry& e = topics_[size_t(t)];
    if (e.registrant == registrant && !topicHeld(e.id)) removeTopic(e.id);
  }
}

// Has an effect only once the last client record naming the topic is gone or has changed topic, so
// the record must be removed first.
void ClientRegistry::releaseTopicIfUnused(uint32_t id) {
  if (id != kHumanTopicId && id != kNoTopic && !topicHeld(id)) removeTopic(id);
}

}  // namespace kvx
