// The client registry: who is attached to the engine (at most 100 clients),
// under which callsign, and the DDE topic list (at most 50 topics).
//
// A client is a DDE conversation or a registration made over a socket
// connection. Records are kept in the order they were added; removing one
// moves the later ones down (indexes change, ids stay). Topics are known
// by an id that stays theirs while the list moves; topic 0 is the monitor
// conversation's, "QQ0KVX HUMAN", and is never removed.
//
// The registration rules live here: a callsign is the first record's with
// it (letter case ignored), a second client cannot have it (the ALREADYAPP
// box), and it must fit its 10-byte field. Links are not the registry's:
// the service layer drops a client's links when it removes the client.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kvx {

constexpr int kMaxClients = 100;
constexpr int kMaxTopics = 50;
constexpr uint32_t kNoTopic = 0xFFFFFFFF;
constexpr uint32_t kHumanTopicId = 0;  // "QQ0KVX HUMAN", topic 0
constexpr const char* kUnregisteredCall = "#########";

struct TopicEntry {
  std::string name;
  uint32_t id = kNoTopic;
};

struct ClientRecord {
  uint32_t id = 0;                  // stays the client's while records move
  uint32_t conversation = 0;        // DDE conversation, 0 for a socket client
  char callsign[10] = "#########";  // registered callsign text
  uint32_t topic = kNoTopic;        // topic id of the conversation, none for a socket client
  bool socket = false;              // a registration over a socket connection
  int32_t socketIndex = -1;         // its socket connection, -1 for DDE
};

class ClientRegistry {
 public:
  ClientRegistry();

  int count() const { return count_; }
  const ClientRecord& at(int i) const { return clients_[size_t(i)]; }

  // A new record, unregistered; its index, or -1 when the table is full
  // (the operator is told).
  int addDde(uint32_t conversation, uint32_t topicId);
  int addSocket(int32_t socketIndex);
  // Registers a callsign for every record of a DDE conversation, or of a
  // socket connection. False when another client holds it (the ALREADYAPP
  // box), it does not fit its field (a box too), or no record matched.
  bool registerDde(const char* call, uint32_t conversation);
  bool registerSocket(const char* call, int32_t socketIndex);
  // Removes record i; the later ones move down.
  void remove(int i);

  // The first record registered with call (letter case ignored), or -1.
  int findByCall(const char* call) const;
  int findDde(uint32_t conversation) const;
  int findSocket(int32_t socketIndex) const;
  // Whether a record of this socket connection holds call.
  bool registeredBySocket(int32_t socketIndex, const char* call) const;

  int topicCount() const { return topicCount_; }
  const TopicEntry* topicAt(int index) const;
  // Appends a topic (kind 'X'); false with a box when the list is full, the
  // name is empty or the monitor topic's.
  bool registerTopic(const char* name);
  // The id of the first topic with this name (letter case ignored), or
  // kNoTopic.
  uint32_t findTopic(const char* name) const;
  // Removes a client topic (never topic 0); the later ones move down.
  void removeTopic(uint32_t id);

 private:
  template <typename Match>
  bool registerFor(const char* call, Match match);

  std::array<ClientRecord, kMaxClients> clients_;
  int count_ = 0;
  std::array<TopicEntry, kMaxTopics> topics_;
  int topicCount_ = 1;
  uint32_t nextClientId_ = 1;
  uint32_t nextTopicId_ = 1;
};

}  // namespace kvx
