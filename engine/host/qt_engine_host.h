// The Qt event loop as the engine's host: posted messages 999 and 1000
// become queued calls on the user-interface thread, each run while holding
// the application mutex; the protocol timer is a thread of its own that
// posts each tick there the same way; timer 201 is a QTimer.
#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <functional>

#include "common/platform/periodic_timer.h"
#include "engine/station/engine_host.h"

namespace kvx {

class KISS;

class QtEngineHost : public QObject, public EngineHost {
 public:
  explicit QtEngineHost(QObject* parent = nullptr);
  ~QtEngineHost() override;
  void setEngine(KISS* engine) { engine_ = engine; }

  void postFrameArrived(int port) override;
  void postLinkEnded(uint32_t linkId) override;
  void postQuit(int code) override;
  void exitNow(int code) override;
  void postNotice(const std::string& text, const std::string& caption) override;
  bool startProtocolTimer(int periodMs, std::function<void()> tick) override;
  void stopProtocolTimer() override;
  bool startAdjustTimer(int periodMs, std::function<void()> pass) override;
  void stopAdjustTimer() override;
  void pause(int ms) override;
  bool stopRequested() override;
  int64_t now() override;

  // Runs f on the user-interface thread, later, under the application
  // mutex (the form every engine message takes).
  void post(std::function<void()> f);

 private:
  KISS* engine_ = nullptr;
  PeriodicTimer protocolTimer_;
  std::function<void()> protocolTick_;
  std::atomic<bool> tickPosted_{false};
  QTimer adjustTimer_;
  std::function<void()> adjustPass_;
};

// Turns SIGINT, SIGTERM and SIGHUP into a stop: onStop runs (on the
// user-interface thread, once: it closes what a nested event loop waits
// on, such as a message box) and the running event loop quits, so that
// shutdown runs in order. A stop during start-up is seen by its waits and
// by stopRequested().
void installQuitSignals(std::function<void()> onStop = nullptr);

}  // namespace kvx
