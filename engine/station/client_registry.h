// The client registry: who is attached to the engine (at most 100 clients),
// under which callsign, and the DDE topic list (at most 50 topics).
//
// A client is a DDE conversation or a registration made over a socket
// connection. Records are kept in the order they were added; removing one
// moves the later ones down (indexes change, ids stay). Topics are known
// by an id that stays theirs while the list moves; topic 0 is the monitor
// conversation's, "QQ0KVX HUMAN", and is never removed.
//
// The registration rules live here: a callsign must be one an AX.25
// address holds (callsign.h), one client has it at a time (compared as
// addresses, so "QQ1ABC-0" is "qq1abc"), a socket connection holds at most
// a few registrations, and socket registrations leave room in the table
// for local clients. A record that has not registered a callsign shows
// "#########" and matches no callsign. Refusals are answers, never boxes:
// the caller tells the client and the operator. Links are not the
// registry's: the service layer releases a client's links when it removes
// the client.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/protocol/ax25_address.h"
#include "engine/core/client_refusal.h"

namespace kvx {

constexpr int kMaxClients = 100;
constexpr int kMaxTopics = 50;
// Records socket registrations may never take, so that a network client
// cannot lock the local programs out.
constexpr int kLocalClientReserve = 20;
// Registrations one socket connection may hold at once.
constexpr int kRegistrationsPerConnection = 4;
// Topics one conversation may have registered that no conversation uses.
constexpr int kTopicsPerConversation = 4;
constexpr uint32_t kNoTopic = 0xFFFFFFFF;
constexpr uint32_t kHumanTopicId = 0;  // "QQ0KVX HUMAN", topic 0
constexpr const char* kUnregisteredCall = "#########";

struct TopicEntry {
  std::string name;
  uint32_t id = kNoTopic;
  uint32_t registrant = 0;  // the client record that registered it (0: none)
};

struct ClientRecord {
  uint32_t id = 0;                        // stays the client's while records move
  uint32_t conversation = 0;              // DDE conversation, 0 for a socket client
  char callsign[10] = "#########";        // registered callsign text (canonical)
  bool registered = false;                // callsign holds a registered callsign
  uint8_t address[ax25::kAddrLen] = {0};  // ... and its address
  uint32_t topic = kNoTopic;              // topic id of the conversation, none for a socket client
  bool socket = false;                    // a registration over a socket connection
  int32_t socketIndex = -1;               // its socket connection, -1 for DDE
};

class ClientRegistry {
 public:
  ClientRegistry();

  int count() const { return count_; }
  const ClientRecord& at(int i) const { return clients_[size_t(i)]; }

  // A new record, unregistered; its index, or -1 when the table (for a
  // socket client: its share of the table) is full.
  int addDde(uint32_t conversation, uint32_t topicId);
  int addSocket(int32_t socketIndex);
  // Registers a callsign for every record of a DDE conversation, or of a
  // socket connection (which has at least one record).
  Refusal registerDde(const char* call, uint32_t conversation);
  Refusal registerSocket(const char* call, int32_t socketIndex);
  // A socket client's 'X': a new record of the connection, and the
  // callsign for every record of it; nothing is added when it is refused.
  Refusal addSocketRegistration(const char* call, int32_t socketIndex);
  // Removes record i; the later ones move down.
  void remove(int i);

  // The record registered with this callsign (text, or its address), or
  // -1. Text that is no callsign matches nothing.
  int findByCall(const char* call) const;
  int findByAddress(const uint8_t address[ax25::kAddrLen]) const;
  int findDde(uint32_t conversation) const;
  int findSocket(int32_t socketIndex) const;
  // The record of this socket connection registered with the address, or
  // -1.
  int findSocketCall(int32_t socketIndex, const uint8_t address[ax25::kAddrLen]) const;
  // Whether a record of this socket connection holds call.
  bool registeredBySocket(int32_t socketIndex, const char* call) const;
  int socketRecords() const;

  int topicCount() const { return topicCount_; }
  const TopicEntry* topicAt(int index) const;
  // Appends a topic (kind 'X' of a local client) for the client record
  // registrant; refused when the list is full, the name is empty or the
  // monitor topic's, or the registrant has as many unused topics as it may.
  Refusal registerTopic(const char* name, uint32_t registrant = 0);
  // The id of the first topic with this name (letter case ignored), or
  // kNoTopic.
  uint32_t findTopic(const char* name) const;
  // Whether a conversation's record is bound to the topic.
  bool topicHeld(uint32_t id) const;
  // Removes a client topic (never topic 0); the later ones move down.
  void removeTopic(uint32_t id);
  // Removes the topics registrant registered that no conversation holds
  // (it went away, or a conversation on them was refused).
  void releaseUnusedTopics(uint32_t registrant);
  // Removes topic id when no conversation holds it.
  void releaseTopicIfUnused(uint32_t id);

 private:
  template <typename Match>
  Refusal registerFor(const char* call, Match match);

  std::array<ClientRecord, kMaxClients> clients_;
  int count_ = 0;
  std::array<TopicEntry, kMaxTopics> topics_;
  int topicCount_ = 1;
  uint32_t nextClientId_ = 1;
  uint32_t nextTopicId_ = 1;
};

}  // namespace kvx
