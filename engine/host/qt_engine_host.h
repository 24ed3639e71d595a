// The Qt event loop as the engine's host: posted messages 999 and 1000
// become queued calls on the user-interface thread, each run while holding
// the application mutex; the protocol timer is a thread of its own, timer
// 201 a QTimer.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

#include "common/platform/periodic_timer.h"
#include "engine/core/engine_host.h"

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
  bool startProtocolTimer(int periodMs, std::function<void()> tick) override;
  void stopProtocolTimer() override;
  bool startAdjustTimer(int periodMs, std::function<void()> pass) override;
  void stopAdjustTimer() override;
  void pause(int ms) override;
  int64_t now() override;

  // Runs f on the user-interface thread, later, under the application
  // mutex (the form every engine message takes).
  void post(std::function<void()> f);

 private:
  KISS* engine_ = nullptr;
  PeriodicTimer protocolTimer_;
  QTimer adjustTimer_;
  std::function<void()> adjustPass_;
};

// Turns SIGTERM and SIGINT into a quit of the running event loop, so that
// shutdown runs in order.
void installQuitSignals();

}  // namespace kvx
