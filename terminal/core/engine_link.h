// The terminal's link to the packet engine: the two conversations on the
// engine's local client interface, opened in the engine's order of calls,
// the records the terminal pokes for every radio action, and the records
// the engine advises, read and handed on.
//
//   conversation A  topic "QQ0KVX HUMAN": the MONDATA advise loop (monitor
//                   lines), the registration of the terminal's own topic,
//                   the port list, and every connection record poked
//   conversation B  topic "KVXTERM DATA": the callsign registration and
//                   the INFODATA, STATUSDATA and HEARD advise loops
//
// The link speaks through an EngineConnection (the DDE client operations;
// terminal/host gives them over common/platform/dde, tests a fake engine)
// and hands what arrives to its Events: the state text, each engine record
// read, and the end of the engine. Without conversation A the terminal is
// in idle mode: nothing leaves it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol/dde_records.h"
#include "terminal/core/engine_records.h"

namespace kvx::term {

constexpr const char* kDataTopic = "KVXTERM DATA";
constexpr int kMaxPorts = 20;
constexpr size_t kMaxPortDescription = 79;
constexpr size_t kMaxVia = protocol::kMaxDigipeaters;
constexpr const char* kNoServerPort = "No Server Connection !";

// State texts of the status bar.
constexpr const char* kStateIdle = "TERMINAL Idle";
constexpr const char* kStateNoPorts = "TERMINAL OFF:No RadioPorts";
constexpr const char* kStateNoServer = "TERMINAL OFF:No Server Connection";

class EngineConnection {
 public:
  enum Conv { A = 0, B = 1 };
  virtual ~EngineConnection() = default;
  // Connects conversation c on the engine's service; false when the
  // engine does not answer or refuses the topic.
  virtual bool connect(Conv c, const std::string& topic) = 0;
  virtual bool exists(Conv c) const = 0;
  // timeoutMs 0: sent without waiting for the answer.
  virtual bool adviseStart(Conv c, const std::string& item, int timeoutMs) = 0;
  virtual bool poke(Conv c, const std::string& item, const uint8_t* p, size_t n, int timeoutMs) = 0;
  virtual std::optional<std::vector<uint8_t>> request(Conv c, const std::string& item,
                                                      int timeoutMs) = 0;
  virtual void disconnect(Conv c) = 0;
  // The layer's last error number, for the port-list box.
  virtual int lastError() const = 0;
};

class EngineLink {
 public:
  struct Events {
    std::function<void(const std::string&)> stateText;
    // One engine record, read; its views live for the call only.
    std::function<void(const EngineRecord&)> record;
    // The engine ended a conversation: it went away.
    std::function<void()> engineGone;
  };

  EngineLink(EngineConnection& conn, Events events);

  // Opens both conversations and learns the ports, in the engine's order;
  // every failure shows its box and sets the state text, and the terminal
  // carries on.
  void open(const std::string& myCall);
  // Ends both conversations (shut-down).
  void close();

  // Idle mode: no conversation A, nothing is sent.
  bool linked() const { return conn_.exists(EngineConnection::A); }
  const std::string& myCall() const { return myCall_; }
  // False when the engine refused the callsign (another client holds it):
  // links made now would belong to that client, so none are asked for.
  bool callRegistered() const { return callRegistered_; }

  // The radio ports (0 until the engine answered), their descriptions
  // ("No Server Connection !" alone while there is none), and the last
  // outstanding count per port.
  int portCount() const { return portCount_; }
  const std::vector<std::string>& portDescriptions() const { return ports_; }
  int outstanding(int port) const;

  // ---- records to the engine (nothing while idle)
  bool sendRecord(char kind, int port, std::string_view other, const uint8_t* data, size_t n);
  // Link command 'C', or 'V' with the digipeaters of via (separated by
  // blanks and commas). False when via names more than 8 stations or one
  // longer than 9 characters.
  bool connect(std::string_view call, int port, std::string_view via);
  bool disconnect(std::string_view call, int port);
  bool statusQuery(std::string_view call, int port);
  bool heardRequest(int port);
  bool unproto(std::string_view text, int port, std::string_view destination);

  // ---- from the host
  // Data of an advise loop, or of a completed transaction.
  void advised(const uint8_t* p, size_t n);
  void conversationEnded(EngineConnection::Conv c);
  void criticalError();

  // Where the refusal of a bad record is told: one line on stderr unless
  // set otherwise (a fuzzer keeps them quiet).
  std::function<void(const std::string&)> refusal;
  void refuse(const std::string& why) const;

  // The port of the record received last (the QRA answer goes there).
  int lastRecordPort() const { return lastPort_; }

 private:
  bool step(bool ok, const char* failure);
  void learnPorts();

  EngineConnection& conn_;
  Events events_;
  std::string myCall_;
  int portCount_ = 0;
  std::vector<std::string> ports_{kNoServerPort};
  std::vector<int> outstanding_ = std::vector<int>(kMaxPorts, 0);
  int lastPort_ = 0;
  bool goneTold_ = false;
  bool callRegistered_ = false;
};

// The digipeaters of a via text: tokens separated by blanks and commas.
std::vector<std::string> viaCalls(std::string_view via);

}  // namespace kvx::term
