// A client session with the packet engine over the local client
// interface, in the order the engine expects: the monitor conversation,
// a topic of our own, the data conversation, the callsign, the advise
// loops, the port list; then connection records.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/platform/dde.h"
#include "common/protocol/dde_records.h"

namespace kvx::kvxdde {

// One engine record as it arrives (MONDATA, KISSDATA, INFODATA, HEARD,
// STATUSDATA), with the item it came on.
struct EngineRecord {
  std::string item;
  std::vector<uint8_t> bytes;
  int port() const { return bytes.empty() ? -1 : bytes[0]; }
  char kind() const { return bytes.size() > 1 ? char(bytes[1]) : 0; }
  unsigned length() const { return bytes.size() > 3 ? bytes[2] | (bytes[3] << 8) : 0; }
};

class Session {
 public:
  using Sink = std::function<void(const EngineRecord&)>;
  explicit Session(Sink sink);
  ~Session();

  // Where the engine's service lives (default: the runtime directory).
  void setDirectory(const std::string& dir) { inst_.setDirectory(dir); }
  void setService(const std::string& name) { serviceName_ = name; }
  // The longest wait for any answer of the engine, and for an engine that
  // is starting up to begin serving.
  void setTimeouts(int answerMs, int startMs) {
    answerMs_ = answerMs;
    startMs_ = startMs;
  }
  // Progress the operator may want to see (an engine being waited for).
  void setNote(std::function<void(const std::string&)> note) { note_ = std::move(note); }

  // Step 1: the monitor conversation, with MONDATA (and KISSDATA) advise
  // loops when asked. While an engine is starting up it is waited for.
  // False with error() set when no engine can be reached; the text says
  // why and names the socket tried.
  bool openMonitor(bool monitor, bool raw);
  // Steps 2 to 5: our own topic, the data conversation, the callsign and
  // its advise loops. A callsign another client holds is refused by the
  // engine in its answer to the poke: then false, and we have no links.
  bool registerCall(const std::string& call);
  // Step 6: the port list ("%d;" then one item per port).
  bool ports(int& count, std::vector<std::string>& items);

  // Step 7: a connection record on the monitor conversation.
  bool send(char kind, int port, const std::string& own, const std::string& other,
            const std::vector<uint8_t>& data);

  dde::Instance& instance() { return inst_; }
  bool connected() const { return monitor_ != 0; }
  bool dataOpen() const { return data_ != 0; }
  const std::string& error() const { return error_; }
  // Whether the last failed send() was an answered refusal (the engine
  // would not carry the record out now: its port's queue full, ...), not
  // a broken conversation.
  bool refused() const { return refused_; }

 private:
  dde::Answer onTransaction(const dde::Transaction& t);
  bool fail(const std::string& what);
  bool failed(const std::string& what, const dde::Result& r);

  int answerMs_ = 5000, startMs_ = 15000;
  std::function<void(const std::string&)> note_;
  Sink sink_;
  dde::Instance inst_;
  std::string serviceName_ = protocol::kServiceName;
  dde::Hsz service_ = 0, human_ = 0, topic_ = 0, infodata_ = 0;
  dde::Conv monitor_ = 0, data_ = 0;
  std::string error_;
  bool refused_ = false;
};

}  // namespace kvx::kvxdde
