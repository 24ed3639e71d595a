/*
 * Calls a callback at a fixed period on its own thread; start() and stop() steer run() through
 * flags under one mutex, and the condition variable cuts its wait short.
 */
#include "common/platform/periodic_timer.h"

#include <chrono>
#include <system_error>

namespace kvx {

bool PeriodicTimer::start(int periodMs, std::function<void()> callback) {
  std::lock_guard<std::mutex> g(m_);
  if (running_) return false;
  periodMs_ = periodMs < 1 ? 1 : periodMs;
  callback_ = std::move(callback);
  stopping_ = false;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  running_ = true;
  return true;
}

void PeriodicTimer::stop() {
  std::thread t;
  {
    std::lock_guard<std::mutex> g(m_);
    if (!running_) return;
    stopping_ = true;
    running_ = false;
    // The handle is moved out so that the join happens without m_, which run() must retake after a
    // callback before it can see stopping_.
    t = std::move(thread_);
  }
  cv_.notify_all();
  if (t.get_id() == std::this_thread::get_id())
    t.detach();
  else if (t.joinable())
    t.join();
}

bool PeriodicTimer::running() const {
  std::lock_guard<std::mutex> g(m_);
  return running_;
}

void PeriodicTimer::run() {
  using clock = std::chrono::steady_clock;
  const auto period = std::chrono::milliseconds(periodMs_);
  auto next = clock::now() + period;
  std::unique_lock<std::mutex> lk(m_);
  while (!stopping_) {
    if (cv_.wait_until(lk, next, [this] { return stopping_; })) break;
    lk.unlock();
    callback_();
    lk.lock();
    next += period;
    const auto now = clock::now();
    // With a 10 ms period, next at 20 and now at 47, this gives 40: already past, so one tick
    // fires at once.
    if (next < now) next += ((now - next) / period) * period;
  }
}

}  // namespace kvx
