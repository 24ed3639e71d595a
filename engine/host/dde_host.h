// Ties the local client interface to the Qt event loop: a socket notifier
// on the instance's descriptor, and every dispatch run under the
// application mutex, as every other engine message is.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include "common/platform/dde.h"

namespace kvx {

class DdeHost : public QObject {
 public:
  explicit DdeHost(dde::Instance& instance, QObject* parent = nullptr);

 private:
  void activated();

  dde::Instance& inst_;
  QSocketNotifier notifier_;
};

}  // namespace kvx
