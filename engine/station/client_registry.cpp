#include "engine/station/client_registry.h"

#include <cstring>

#include "common/platform/message_box.h"
#include "common/platform/text.h"
#include "common/protocol/dde_records.h"
#include "engine/core/shared_routines.h"

namespace kvx {

namespace {

constexpr const char* kAlreadyApp =
    "There is Already an Application with that Call !\\nPSE change the Call!\\n The Application "
    "will not Have AX25 Access!";

// A callsign text of a record field: up to 9 characters and a NUL.
bool fitsCallField(const char* call) {
  return call && std::strlen(call) <= 9;
}

bool refusedAsFull(int count) {
  if (count < kMaxClients) return false;
  messageBox("The engine serves at most 100 clients; this one is refused.", kEngineTitle,
             MB_OK | MB_ICONSTOP);
  return true;
}

}  // namespace

ClientRegistry::ClientRegistry() {
  topics_[0] = {protocol::kMonitorTopic, kHumanTopicId};
}

int ClientRegistry::addDde(uint32_t conversation, uint32_t topicId) {
  if (refusedAsFull(count_)) return -1;
  ClientRecord& c = clients_[size_t(count_)];
  c = ClientRecord{};
  c.id = nextClientId_++;
  c.conversation = conversation;
  c.topic = topicId;
  return count_++;
}

int ClientRegistry::addSocket(int32_t socketIndex) {
  if (refusedAsFull(count_)) return -1;
  ClientRecord& c = clients_[size_t(count_)];
  c = ClientRecord{};
  c.id = nextClientId_++;
  c.socket = true;
  c.socketIndex = socketIndex;
  return count_++;
}

template <typename Match>
bool ClientRegistry::registerFor(const char* call, Match match) {
  const std::string already = message("KISSMSG", "ALREADYAPP", kAlreadyApp);
  if (!fitsCallField(call) || call[0] == 0) {
    messageBox("A callsign of at most 9 characters is needed; \"" + std::string(call ? call : "") +
                   "\" is refused.",
               kEngineTitle, MB_OK | MB_ICONSTOP);
    return false;
  }
  if (findByCall(call) >= 0) {
    messageBox(already, kEngineTitle, MB_OKCANCEL | MB_ICONSTOP);
    return false;
  }
  bool any = false;
  for (int i = 0; i < count_; ++i) {
    ClientRecord& c = clients_[size_t(i)];
    if (match(c)) {
      text::setField(c.callsign, sizeof c.callsign, call);
      any = true;
    }
  }
  return any;
}

bool ClientRegistry::registerDde(const char* call, uint32_t conversation) {
  return registerFor(call, [conversation](const ClientRecord& c) {
    return !c.socket && c.conversation == conversation;
  });
}

bool ClientRegistry::registerSocket(const char* call, int32_t socketIndex) {
  return registerFor(call, [socketIndex](const ClientRecord& c) {
    return c.socket && c.socketIndex == socketIndex;
  });
}

void ClientRegistry::remove(int index) {
  if (index < 0 || index >= count_) return;
  for (int i = index; i + 1 < count_; ++i) clients_[size_t(i)] = clients_[size_t(i) + 1];
  --count_;
  clients_[size_t(count_)] = ClientRecord{};
}

int ClientRegistry::findByCall(const char* call) const {
  for (int i = 0; i < count_; ++i)
    if (text::equalsNoCase(text::field(clients_[size_t(i)].callsign, 10), call)) return i;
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

bool ClientRegistry::registeredBySocket(int32_t socketIndex, const char* call) const {
  for (int i = 0; i < count_; ++i) {
    const ClientRecord& c = clients_[size_t(i)];
    if (c.socket && c.socketIndex == socketIndex &&
        text::equalsNoCase(text::field(c.callsign, 10), call))
      return true;
  }
  return false;
}

const TopicEntry* ClientRegistry::topicAt(int index) const {
  return (index >= 0 && index < topicCount_) ? &topics_[size_t(index)] : nullptr;
}

bool ClientRegistry::registerTopic(const char* name) {
  if (topicCount_ >= kMaxTopics) {
    messageBox(
        "The engine keeps at most 50 topics; \"" + std::string(name ? name : "") + "\" is refused.",
        kEngineTitle, MB_OK | MB_ICONSTOP);
    return false;
  }
  // An empty name, or the monitor conversation's own topic, cannot be a
  // client's topic (topic 0 is never given back).
  if (!name || !*name || text::equalsNoCase(name, protocol::kMonitorTopic)) {
    messageBox(message("KISSMSG", "RGISTERF", "Registration failed."), kEngineTitle,
               MB_OK | MB_ICONSTOP);
    return false;
  }
  topics_[size_t(topicCount_)] = {name, nextTopicId_++};
  ++topicCount_;
  return true;
}

uint32_t ClientRegistry::findTopic(const char* name) const {
  for (int t = 0; t < topicCount_; ++t)
    if (text::equalsNoCase(topics_[size_t(t)].name, name)) return topics_[size_t(t)].id;
  return kNoTopic;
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

}  // namespace kvx
