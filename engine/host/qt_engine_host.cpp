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
#include "engine/core/engine.h"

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

void QtEngineHost::exitNow(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

bool QtEngineHost::startProtocolTimer(int periodMs, std::function<void()> tick) {
  return protocolTimer_.start(periodMs, std::move(tick));
}

void QtEngineHost::stopProtocolTimer() {
  protocolTimer_.stop();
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
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int64_t QtEngineHost::now() {
  return int64_t(std::time(nullptr));
}

namespace {
int g_signalPipe[2] = {-1, -1};
void onSignal(int) {
  char c = 1;
  ssize_t r = ::write(g_signalPipe[1], &c, 1);
  (void)r;
}
}  // namespace

void installQuitSignals() {
  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* n =
      new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(n, &QSocketNotifier::activated, [] {
    char buf[16];
    while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
    }
    QCoreApplication::quit();
  });
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace kvx
