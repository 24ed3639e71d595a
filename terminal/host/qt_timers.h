// The desktop's window timers on QTimer: each id one timer on the GUI
// thread, firing into the given function.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>

#include "terminal/core/terminal_io.h"

namespace kvx::term {

class QtTimers : public Timers {
 public:
  explicit QtTimers(std::function<void(int id)> fire) : fire_(std::move(fire)) {}
  bool start(int id, int periodMs, bool singleShot) override;
  void kill(int id) override;
  bool running(int id) const;

 private:
  std::function<void(int)> fire_;
  std::map<int, std::unique_ptr<QTimer>> timers_;
};

}  // namespace kvx::term
