// The local client interface: services, topics and items, conversations,
// advise loops and data handles, between programs of one user on one
// machine. The byte format on the connections is in dde_wire.h.
//
// Model. A server registers a service name; a client connects to a service
// on a topic and gets a conversation. On a conversation the client pokes
// data to an item, requests an item's data, or starts (and stops) an advise
// loop on an item; the server, when an item has news, posts an advise for
// (topic, item), which asks the server's own callback for the data once for
// each conversation with that advise loop (an AdvReq) and sends it to that
// client (an AdvData at the client) - all before the post returns. Either
// side ends a conversation; the other side then gets Disconnect.
//
// Transactions reach an instance's callback with these meanings:
//   Connect         server: a client asks for (service, topic); answer
//                   accepted = true to take it
//   ConnectConfirm  server: the conversation now exists
//   Disconnect      either side: the peer ended the conversation or went
//                   away (not given for a disconnect this side asked for);
//                   error Busy when the server closed it because its peer
//                   stopped reading (see drop and Limits::sendQueueBytes)
//   AdvStart        server: a client starts an advise loop on (item,
//                   format); accepted = true to let it
//   AdvStop         server: the loop ends (it ends whatever the answer)
//   AdvReq          server: the data of (topic, item, format) for one
//                   advising conversation; answer data, or none
//   Request         server: the data of (item, format); answer data or none
//   Poke            server: data for (item, format); answer accepted (the
//                   acknowledgement) or busy
//   AdvData         client: advise data arrived for (item, format)
//   XactComplete    client: an asynchronous transaction finished; request
//                   names which one, positive/busy/data its outcome
//   Error           either side: a critical condition of the layer itself
//                   (resources ran out); error says which
//
// Client transactions are synchronous with a time-out in milliseconds, or
// asynchronous when the time-out is kAsync (0): then transact gives the
// transaction id and the outcome comes later through XactComplete.
//
// Threads. An instance belongs to the thread that uses it: every call and
// every callback happens there. Callbacks may call back into the instance
// (post advises, disconnect, make synchronous transactions on other
// conversations). The instance never blocks except in a synchronous
// transaction, a connect, or wait().
//
// Event loop. fd() is readable whenever dispatch() has work; an event loop
// watches it (poll, or a socket notifier) and calls dispatch(), which does
// what is ready without blocking and returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::dde {

using Hsz = uint32_t;   // string handle, 0 = none
using Conv = uint32_t;  // conversation handle, 0 = none

constexpr uint16_t kTextFormat = 1;
constexpr int kAsync = 0;

enum class Xtyp : uint8_t {
  Connect,
  ConnectConfirm,
  Disconnect,
  AdvStart,
  AdvStop,
  AdvReq,
  AdvData,
  Request,
  Poke,
  XactComplete,
  Error,
};

enum class Error : int {
  None = 0,
  NotInitialised = 1,    // the instance could not be set up
  InvalidParameter = 2,  // a handle, name or size the call cannot use
  NoConversation = 3,    // the service does not answer, or refused the topic
  Timeout = 4,           // a synchronous transaction got no answer in time
  NotProcessed = 5,      // the partner answered negatively
  Busy = 6,              // the partner was busy, or the send queue is full
  PartnerDied = 7,       // the conversation broke off
  NoResources = 8,       // memory or descriptors ran out
  ServiceInUse = 9,      // another live server holds the service name
};
const char* errorText(Error e);

// A block of data of a given size. Bytes beyond those given are zeros.
class DataHandle {
 public:
  DataHandle() = default;
  explicit DataHandle(size_t size) : bytes_(size, 0) {}
  DataHandle(const void* p, size_t n, size_t size);
  DataHandle(const void* p, size_t n) : DataHandle(p, n, n) {}
  explicit DataHandle(std::vector<uint8_t> bytes)
      : bytes_(std::move(bytes)), used_(bytes_.size()) {}

  size_t size() const { return bytes_.size(); }
  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() {
    used_ = bytes_.size();
    return bytes_.data();
  }
  // Every byte from here on is zero (so only the bytes before go out).
  size_t used() const { return used_; }
  // Copies up to max bytes from offset on; gives how many were copied.
  size_t getData(void* dst, size_t max, size_t offset = 0) const;
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t used_ = 0;
};

struct Transaction {
  Xtyp type = Xtyp::Error;
  uint16_t format = 0;
  Conv conv = 0;
  Hsz topic = 0;
  Hsz service = 0;
  Hsz item = 0;
  const DataHandle* data = nullptr;  // Poke, AdvData, XactComplete of a Request
  uint32_t id = 0;                   // XactComplete: the transaction id
  Xtyp request = Xtyp::Error;        // XactComplete: Poke, Request, AdvStart or AdvStop
  bool positive = false;             // XactComplete: acknowledged / accepted
  bool busy = false;                 // XactComplete: the partner was busy
  Error error = Error::None;         // Error, and a failed XactComplete
};

struct Answer {
  bool accepted = false;           // Connect, AdvStart: take it; Poke, AdvData: acknowledged
  bool busy = false;               // Poke: busy
  std::optional<DataHandle> data;  // AdvReq, Request
  // AdvReq: one handle given to every conversation of a post; it is
  // encoded once for all of them.
  std::shared_ptr<const DataHandle> shared;

  const DataHandle* handle() const { return data ? &*data : shared.get(); }
  static Answer yes() { return Answer{true, false, std::nullopt, nullptr}; }
  static Answer no() { return Answer{}; }
  static Answer with(DataHandle h) { return Answer{true, false, std::move(h), nullptr}; }
  static Answer with(std::shared_ptr<const DataHandle> h) {
    return Answer{true, false, std::nullopt, std::move(h)};
  }
};

using Callback = std::function<Answer(const Transaction&)>;

// The outcome of a client transaction.
struct Result {
  bool ok = false;                 // synchronous: acknowledged / accepted / data came;
                                   // asynchronous: sent
  std::optional<DataHandle> data;  // a synchronous Request's data
  uint32_t id = 0;                 // an asynchronous transaction's id
  Error error = Error::None;
};

struct ConvInfo {
  Hsz service = 0;
  Hsz topic = 0;
  bool server = false;  // this side is the server of the conversation
};

class Instance {
 public:
  // Sets the instance up; ok() tells whether that worked.
  explicit Instance(Callback callback);
  // Ends every conversation (the peers see Disconnect) and withdraws every
  // service this instance registered.
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  bool ok() const;
  Error lastError() const;
  // What the last failed registerService met, with the path and the reason
  // ("" when there is nothing to add to lastError()).
  std::string lastErrorDetail() const;

  // Where service sockets live: runtimeDir() unless set (tests, tools).
  void setDirectory(std::string dir);
  std::string directory() const;

  // ---- the event loop ----
  int fd() const;
  void dispatch();
  // Waits up to ms (negative: for ever) for work, then dispatches; false
  // when nothing happened in time.
  bool wait(int ms);

  // ---- string handles (names compare without regard to letter case) ----
  // A handle for the text, counted: every create wants one free. 0 when the
  // text is empty, longer than 255 bytes or holds a NUL.
  Hsz createString(std::string_view text);
  void keepString(Hsz h);
  void freeString(Hsz h);
  std::string queryString(Hsz h) const;

  // ---- server side ----
  bool registerService(Hsz service);
  bool unregisterService(Hsz service);
  // Runs AdvReq for each conversation on topic with an advise loop on item
  // and sends the data. False when a conversation could not be given it
  // (its send queue is full or it broke off).
  bool postAdvise(Hsz topic, Hsz item);

  // ---- client side ----
  Conv connect(Hsz service, Hsz topic, int timeoutMs = 10000);
  // type: Poke (data, size), Request, AdvStart, AdvStop.
  Result transact(Conv conv, Xtyp type, Hsz item, uint16_t format, const void* data, size_t size,
                  int timeoutMs);
  Result poke(Conv conv, Hsz item, const void* data, size_t size, int timeoutMs,
              uint16_t format = kTextFormat) {
    return transact(conv, Xtyp::Poke, item, format, data, size, timeoutMs);
  }
  Result request(Conv conv, Hsz item, int timeoutMs, uint16_t format = kTextFormat) {
    return transact(conv, Xtyp::Request, item, format, nullptr, 0, timeoutMs);
  }
  Result adviseStart(Conv conv, Hsz item, int timeoutMs, uint16_t format = kTextFormat) {
    return transact(conv, Xtyp::AdvStart, item, format, nullptr, 0, timeoutMs);
  }
  Result adviseStop(Conv conv, Hsz item, int timeoutMs, uint16_t format = kTextFormat) {
    return transact(conv, Xtyp::AdvStop, item, format, nullptr, 0, timeoutMs);
  }

  // ---- both sides ----
  // Ends the conversation; the peer gets Disconnect, this side does not.
  bool disconnect(Conv conv);
  // Ends the conversation of a peer that cannot be served (it stopped
  // reading): the peer sees the end, and this side's callback gets
  // Disconnect with error Busy from the next dispatch (never from inside
  // this call, so a caller in the middle of its work sees nothing change).
  bool drop(Conv conv);
  std::optional<ConvInfo> query(Conv conv) const;
  size_t conversationCount() const;

  // Limits (defaults suit the engine; tests lower them).
  struct Limits {
    // Conversations per instance, both sides; a client beyond them is
    // answered with a refusal.
    size_t maxConversations = 1024;
    // Accepted connections that have not sent Connect yet; beyond them the
    // server takes no new connection until one has (they wait in the
    // listening socket's backlog, none is dropped).
    size_t maxPending = 128;
    size_t maxAdviseLoops = 64;  // per conversation
    // A server conversation whose peer leaves this much unread is dropped
    // (see drop): memory stays bounded, and the client learns it at once
    // instead of losing records without a word.
    size_t sendQueueBytes = 2u << 20;
    int connectWindowMs = 10000;  // time a new connection has to send Connect
  };
  void setLimits(const Limits& l);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvx::dde
