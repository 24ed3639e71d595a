#include "engine/host/qt_engine_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include "common/platform/app_mutex.h"
#include "common/platform/runtime.h"
#include "engine/station/engine.h"

namespace kvx {

QtEngineHost::QtEngineHost(QObject* parent) : QObject(parent) {
  connect(&adjustTimer_, &QTimer::timeout, this, [this] {
    std::lock_guard<AppMutex> g(AppMutex::instance());
    if (adjustPass_) adjustPass_();
  });
}

QtEngineHost::~QtEngineHost() {
  protocolTimer_.stop();
}

void QtEngineHost::post(std::function<void()> f) {
  QMetaObject::invokeMethod(
      this,
      [f = std::move(f)] {
        std::lock_guard<AppMutex> g(AppMutex::instance());
        f();
      },
      Qt::QueuedConnection);
}

void QtEngineHost::postFrameArrived(int) {
  post([this] {
    if (engine_) engine_->onFrameArrived();
  });
}

void QtEngineHost::postLinkEnded(uint32_t linkId) {
  post([this, linkId] {
    if (engine_) engine_->onLinkEnded(linkId);
  });
}

void QtEngineHost::postQuit(int code) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

void QtEngineHost::postNotice(const std::string& text, const std::string& caption) {
  // Shown on the user-interface thread when it comes to it, without the
  // application mutex: the ports go on while the box waits for its OK.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [text, caption] { messageBox(text, caption, MB_OK | MB_ICONEXCLAMATION); },
      Qt::QueuedConnection);
}

void QtEngineHost::exitNow(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

bool QtEngineHost::startProtocolTimer(int periodMs, std::function<void()> tick) {
  protocolTick_ = std::move(tick);
  return protocolTimer_.start(periodMs, [this] {
    // One tick waits in the queue at a time: ticks that come while the
    // user-interface thread is busy are dropped rather than run in a burst
    // afterwards, which would fire the links' timers back to back.
    if (tickPosted_.exchange(true)) return;
    post([this] {
      tickPosted_ = false;
      if (protocolTick_) protocolTick_();
    });
  });
}

void QtEngineHost::stopProtocolTimer() {
  protocolTimer_.stop();
  // A tick already posted finds nothing to run.
  protocolTick_ = nullptr;
}

bool QtEngineHost::startAdjustTimer(int periodMs, std::function<void()> pass) {
  adjustPass_ = std::move(pass);
  adjustTimer_.start(periodMs);
  return adjustTimer_.isActive();
}

void QtEngineHost::stopAdjustTimer() {
  adjustTimer_.stop();
}

void QtEngineHost::pause(int ms) {
  sleepUnlessStopped(ms);
}

bool QtEngineHost::stopRequested() {
  return kvx::stopRequested();
}

int64_t QtEngineHost::now() {
  return int64_t(std::time(nullptr));
}

void installQuitSignals(std::function<void()> onStop) {
  installStopSignals();
  if (stopFd() < 0) return;
  auto* n = new QSocketNotifier(stopFd(), QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(n, &QSocketNotifier::activated, [n, onStop = std::move(onStop)] {
    // The stop stays signalled for good: one activation is enough.
    n->setEnabled(false);
    if (onStop) onStop();
    QCoreApplication::exit(0);
  });
}

}  // namespace kvx
