// The engine's server on the local client interface: the service
// "QQ0KVX Packet Engine Server", its topic list and items, the answer to
// every transaction, the connection records that clients poke and the
// engine records that they fetch through their advise loops.
//
// What the operations do is the service layer's (KISS); this class turns
// transactions into those calls and records into data handles. It runs on
// the engine's user-interface thread: the host calls dispatch() of its
// instance there, under the application mutex, and the service layer posts
// its advises from there too.
//
// Clients that misbehave: a request refused is answered negatively (the
// poke is not acknowledged, a conversation is refused in its connect
// reply) and told through KISS::tellRefusal; data and heard records wait
// for a client only while it has the advise loop that fetches them, and a
// client that stops fetching is dropped with a line on stderr rather than
// left to grow the engine.
//
// The records themselves are laid out in common/protocol/dde_records.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/platform/dde.h"
#include "common/protocol/dde_records.h"
#include "engine/core/frame_buffer.h"
#include "engine/station/engine.h"

namespace kvx {

constexpr const char* kDdeServiceName = protocol::kServiceName;
constexpr const char* kHumanTopic = protocol::kMonitorTopic;
using protocol::kRecordSize;

class DdeServer : public ClientEvents, public MonitorObserver {
 public:
  // Observes the engine's monitor lines from now on.
  explicit DdeServer(KISS& engine);
  ~DdeServer() override;
  DdeServer(const DdeServer&) = delete;
  DdeServer& operator=(const DdeServer&) = delete;

  // False when the interface itself could not be set up.
  bool initialised() const { return inst_.ok(); }
  // The service is registered: clients can find the engine.
  bool registered() const { return registered_; }
  dde::Instance& instance() { return inst_; }

  // Start-up: the names and the service; false (after the message) when a
  // name or the registration failed.
  bool registerNames();
  // Shutdown: ends every client conversation, then withdraws the service
  // and frees the names.
  void disconnectConversations();
  void unregisterNames();

  // Whether a client started an advise loop on MONDATA, KISSDATA (until
  // the last client is gone).
  bool monitorAdvise() const { return monitorAdvise_; }
  bool rawAdvise() const { return rawAdvise_; }

  // An advise for (topic, item); each conversation of that topic with an
  // advise loop on the item fetches its record before the post returns.
  // False when it failed.
  bool postAdvise(uint32_t topicId, protocol::Item item);

  // ClientEvents: each event becomes the client's record and an advise.
  void notice(const ClientRecord& c, const NoticeEvent& e) override;
  void connectedData(const ClientRecord& c, const DataEvent& e) override;
  void heardList(const ClientRecord& c, int port, const HeardTable& heard) override;
  void outstanding(const ClientRecord& c, const OutstandingEvent& e) override;
  void clientRemoved(const ClientRecord& c) override;
  // The last client is gone: the advise loops are forgotten.
  void clientsGone();

  // MonitorObserver: the monitor and raw-frame records.
  void monitorPublished(const MonitorEvent& ev) override;
  bool wantsRawFrames() const override { return rawAdvise_; }
  void rawPublished(const RawFrameEvent& ev) override;

  // The instance's callback.
  dde::Answer onTransaction(const dde::Transaction& t);

  // Carries out one connection record (the data of a poke on the monitor
  // topic, at most kPokeLimit bytes) of conversation conv. None when it was
  // done or is ignored (a port that is not a radio port), else why it was
  // refused.
  Refusal carryOut(const uint8_t* record, size_t size, dde::Conv conv = 0);

  // Where refusals are told (KISS::tellRefusal by default); a fuzzer keeps
  // them quiet.
  std::function<void(dde::Conv, Refusal, const char* about)> refusal;

  // Data and heard records one client may have waiting; a client that
  // lets more pile up is dropped.
  static constexpr size_t kMaxWaitingRecords = 64;

 private:
  // What the server keeps for one client: the data and heard records that
  // wait to be fetched, and the last status record.
  struct ClientState {
    FrameQueue records;
    size_t waiting = 0;  // records in the queue
    uint8_t status[protocol::kStatusRecordSize] = {0};
    bool hasStatus = false;
    bool dropped = false;  // stuck: its conversation is being ended
  };
  // Advise loops of a conversation the engine queues records for.
  static constexpr uint8_t kInfoLoop = 1, kHeardLoop = 2;

  bool accepts(const dde::Transaction& t);
  void confirm(const dde::Transaction& t);
  void ended(const dde::Transaction& t);
  bool adviseStart(const dde::Transaction& t);
  dde::Answer adviseData(const dde::Transaction& t);
  dde::Answer engineRecord(protocol::Item item, const uint8_t* record, size_t used);
  std::optional<dde::DataHandle> request(const dde::Transaction& t);
  // False only for a callsign the engine refused to register.
  bool poke(const dde::Transaction& t);
  int clientOf(dde::Conv conv) const;
  ClientState& stateOf(const ClientRecord& c);
  // Queues a record for the client and posts its advise; false when the
  // client cannot take it (no loop on the item, or stuck and dropped).
  bool deliverRecord(const ClientRecord& c, protocol::Item item, const uint8_t* record,
                     size_t used);
  void dropStuck(const ClientRecord& c, ClientState& s, const char* why);
  void refused(dde::Conv conv, Refusal r, const char* about);
  uint32_t bindTopic(const std::string& name) const;
  dde::Hsz topicHandle(uint32_t topicId);
  void dropStaleTopics();
  bool isItem(dde::Hsz h, protocol::Item item) const { return h && h == items_[size_t(item)]; }

  KISS& k_;
  dde::Instance inst_;
  dde::Hsz service_ = 0;
  dde::Hsz topic0_ = 0;
  std::array<dde::Hsz, protocol::kItemCount> items_{};
  bool registered_ = false;
  bool monitorAdvise_ = false, rawAdvise_ = false;
  // The one monitor record and raw-frame record, overwritten by the next.
  uint8_t monitorRecord_[protocol::kRecordSize] = {0};
  uint8_t rawRecord_[protocol::kRecordSize] = {0};
  uint8_t dataRecord_[protocol::kRecordSize] = {0};
  std::unordered_map<uint32_t, ClientState> clients_;  // by client id
  // The topic id each conversation was bound to when it was confirmed.
  std::unordered_map<dde::Conv, uint32_t> convTopic_;
  // The loops on INFODATA and HEARD each conversation has (kInfoLoop,
  // kHeardLoop).
  std::unordered_map<dde::Conv, uint8_t> loops_;
  // Handles of client topics, made when first posted to.
  std::unordered_map<uint32_t, dde::Hsz> topicHandles_;
  // The topic whose advise is being posted (kNoTopic outside a post).
  uint32_t posting_ = kNoTopic;
  // The monitor and raw-frame records are one handle for all the
  // conversations of a post.
  uint64_t postSeq_ = 0;
  uint64_t sharedSeq_ = 0;
  protocol::Item sharedItem_ = protocol::Item::Users;
  std::shared_ptr<const dde::DataHandle> shared_;
};

}  // namespace kvx
