// An EngineHost for tests: records what the engine asks of its host and
// runs posted work when the test says so, on the test's own thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/station/engine.h"
#include "engine/station/engine_host.h"

namespace kvx::test {

class FakeHost : public EngineHost {
 public:
  void postFrameArrived(int port) override {
    std::lock_guard<std::mutex> g(m_);
    frameMessages.push_back(port);
  }
  void postLinkEnded(uint32_t id) override {
    std::lock_guard<std::mutex> g(m_);
    linkMessages.push_back(id);
  }
  void postQuit(int code) override {
    std::lock_guard<std::mutex> g(m_);
    quits.push_back(code);
  }
  void exitNow(int code) override {
    std::lock_guard<std::mutex> g(m_);
    exits.push_back(code);
  }
  bool startProtocolTimer(int periodMs, std::function<void()> tick) override {
    timerPeriod = periodMs;
    protocolTick = std::move(tick);
    return timersAvailable;
  }
  void stopProtocolTimer() override { protocolTick = nullptr; }
  bool startAdjustTimer(int periodMs, std::function<void()> pass) override {
    adjustPeriod = periodMs;
    adjustPass = std::move(pass);
    return timersAvailable;
  }
  void stopAdjustTimer() override { adjustPass = nullptr; }
  void pause(int ms) override { pauses.push_back(ms); }
  bool stopRequested() override {
    return stopAfterPauses > 0 && int(pauses.size()) >= stopAfterPauses;
  }
  int64_t now() override { return clock; }

  // Runs the pending 999 messages on the engine (as the event loop would).
  size_t runFrameMessages(KISS& engine) {
    size_t n = 0;
    for (;;) {
      {
        std::lock_guard<std::mutex> g(m_);
        if (frameMessages.empty()) return n;
        frameMessages.pop_front();
      }
      engine.onFrameArrived();
      ++n;
    }
  }
  size_t pendingFrameMessages() {
    std::lock_guard<std::mutex> g(m_);
    return frameMessages.size();
  }

  std::deque<int> frameMessages;
  std::vector<uint32_t> linkMessages;
  std::vector<int> quits, exits, pauses;
  int timerPeriod = 0, adjustPeriod = 0;
  std::function<void()> protocolTick, adjustPass;
  bool timersAvailable = true;
  int stopAfterPauses = 0;     // a stop is asked for after this many pauses (0: never)
  int64_t clock = 1700000000;  // a fixed time of day for the time stamps

 private:
  std::mutex m_;
};

}  // namespace kvx::test
