/*
 * Keeps one QTimer per id, made on first start; kill stops it but leaves it for reuse.
 */
#include "terminal/host/qt_timers.h"

namespace kvx::term {

bool QtTimers::start(int id, int periodMs, bool singleShot) {
  std::unique_ptr<QTimer>& t = timers_[id];
  if (!t) {
    t = std::make_unique<QTimer>();
    // Connected once per timer, so a restart cannot make fire_ run twice per timeout.
    QObject::connect(t.get(), &QTimer::timeout, [this, id] { fire_(id); });
  }
  t->setSingleShot(singleShot);
  t->start(periodMs < 0 ? 0 : periodMs);
  return t->isActive();
}

void QtTimers::kill(int id) {
  auto it = timers_.find(id);
  if (it != timers_.end()) it->second->stop();
}

bool QtTimers::running(int id) const {
  auto it = timers_.find(id);
  return it != timers_.end() && it->second->isActive();
}

}  // namespace kvx::term
