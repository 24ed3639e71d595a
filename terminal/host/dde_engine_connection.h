// The engine link's DDE client operations over common/platform/dde, on the
// Qt event loop: a socket notifier on the instance's descriptor runs its
// dispatch, and every advise, completion, disconnection and error it
// reports goes to the engine link (terminal/core/engine_link.h).
//
// The string handles are made once, by init(): the service, the two
// topics and the items MONDATA, INFODATA, PORTS, HEARD, STATUSDATA and
// USERS.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <map>
#include <memory>
#include <string>

#include "common/platform/dde.h"
#include "terminal/core/engine_link.h"

namespace kvx::term {

class DdeEngineConnection : public QObject, public EngineConnection {
 public:
  explicit DdeEngineConnection(QObject* parent = nullptr);
  ~DdeEngineConnection() override;

  // The client library could be set up ("Initialization failed." else).
  bool initialised() const { return inst_.ok(); }
  // Makes the string handles; false when one could not be made.
  bool init();
  // Frees the string handles (shut-down).
  void freeStrings();
  // Where the engine's service lives (default: the runtime directory).
  void setDirectory(const std::string& dir) { inst_.setDirectory(dir); }

  // Where the records and events go; not owned.
  void setLink(EngineLink* link) { link_ = link; }

  // EngineConnection
  bool connect(Conv c, const std::string& topic) override;
  bool exists(Conv c) const override { return conv_[c] != 0; }
  bool adviseStart(Conv c, const std::string& item, int timeoutMs) override;
  bool poke(Conv c, const std::string& item, const uint8_t* p, size_t n, int timeoutMs) override;
  std::optional<std::vector<uint8_t>> request(Conv c, const std::string& item,
                                              int timeoutMs) override;
  void disconnect(Conv c) override;
  int lastError() const override { return int(inst_.lastError()); }

 private:
  dde::Answer onTransaction(const dde::Transaction& t);
  void activated();
  dde::Hsz handle(const std::string& name);

  dde::Instance inst_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::map<std::string, dde::Hsz> strings_;
  dde::Conv conv_[2] = {0, 0};
  EngineLink* link_ = nullptr;
};

}  // namespace kvx::term
