#include "engine/host/dde_host.h"

#include <mutex>

#include "common/platform/app_mutex.h"

namespace kvx {

DdeHost::DdeHost(dde::Instance& instance, QObject* parent)
    : QObject(parent), inst_(instance), notifier_(instance.fd(), QSocketNotifier::Read) {
  connect(&notifier_, &QSocketNotifier::activated, this, &DdeHost::activated);
}

void DdeHost::activated() {
  // A message box raised inside a callback runs a nested event loop; the
  // notifier stays quiet meanwhile, or it would fire there without end
  // (the instance does not dispatch while it is inside a callback).
  notifier_.setEnabled(false);
  {
    std::lock_guard<AppMutex> g(AppMutex::instance());
    inst_.dispatch();
  }
  notifier_.setEnabled(true);
}

}  // namespace kvx
