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
#include "engine/core/engine.h"

namespace kvx {

constexpr const char* kDdeServiceName = protocol::kServiceName;

class DdeServer : public ClientDelivery, public EngineObserver {
 public:
  explicit DdeServer(KISS& engine);
  ~DdeServer() override;
  DdeServer(const DdeServer&) = delete;
  DdeServer& operator=(const DdeServer&) = delete;

  // False when the interface itself could not be set up.
  bool initialised() const { return inst_.ok(); }
  dde::Instance& instance() { return inst_; }

  // Installs the server in the engine: the start-up and shutdown hooks,
  // the advise delivery and the monitor observer; detach undoes it.
  void attach();
  void detach();

  // Start-up step 7: the names and the service; false (after the message)
  // when a name or the registration failed.
  bool registerNames();
  // Shutdown step 4: ends every client conversation.
  void disconnectConversations();
  // Shutdown step 5: withdraws the service and frees the names.
  void unregisterNames();

  // ClientDelivery: an advise for (topic, item); each conversation of that
  // topic with an advise loop on the item fetches its record before the
  // post returns.
  bool postAdvise(uint32_t topicId, protocol::Item item) override;
  // EngineObserver: the monitor and raw-frame records.
  void monitorPublished(const MonitorEvent& ev) override;
  void rawPublished(const uint8_t* record, size_t size) override;

  // The instance's callback.
  dde::Answer onTransaction(const dde::Transaction& t);

  // Carries out one connection record (the data of a poke on the monitor
  // topic, at most kPokeLimit bytes). Records that do not hold together
  // are ignored.
  void carryOut(const uint8_t* record, size_t size);

  // Where refusals of bad records are told (the engine's stderr line by
  // default); a fuzzer keeps them quiet.
  std::function<void(const char*)> refusal;

 private:
  bool accepts(const dde::Transaction& t) const;
  void confirm(const dde::Transaction& t);
  void ended(const dde::Transaction& t);
  bool adviseStart(const dde::Transaction& t);
  dde::Answer adviseData(const dde::Transaction& t);
  dde::Answer engineRecord(protocol::Item item, const uint8_t* record, size_t used);
  std::optional<dde::DataHandle> request(const dde::Transaction& t);
  // False only for a callsign the engine refused to register.
  bool poke(const dde::Transaction& t);
  int clientOf(dde::Conv conv) const;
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
  bool attached_ = false;
  // The topic id each conversation was bound to when it was confirmed.
  std::unordered_map<dde::Conv, uint32_t> convTopic_;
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
