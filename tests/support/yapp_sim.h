// YAPP transfers between two stations of kvxsim's simulated channel, on
// the simulated clock: each station runs the engine's own link class, and
// each end of the connection has a YappTransfer fed as a connection window
// feeds it (received blocks as the link delivers them, a step every 200 ms,
// the link's outstanding count for flow control). Minutes of airtime take
// milliseconds, so tests can run a full matrix of sizes, modes and losses
// and benchmarks can measure goodput at 1200 bit/s.
//
// Header only: the test and the benchmark that use it link kvx_sim and
// kvx_yapp themselves.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "terminal/core/yapp/memory_files.h"
#include "terminal/core/yapp/yapp_transfer.h"
#include "tools/kvxsim/simulation.h"

namespace kvx::test {

struct YappSimConfig {
  int64_t bitRate = 1200;
  double lossPercent = 0;
  uint64_t seed = 1;
  sim::StationParams params;  // both stations
  sim::SimTime tick = 100 * sim::kMillis;
};

class YappSimPair {
 public:
  static constexpr sim::SimTime kStep = 200 * sim::kMillis;

  // One end: a station, its transfer and its files.
  struct End : yapp::YappHost {
    sim::Station* station = nullptr;
    std::string remote;
    std::deque<std::vector<uint8_t>> inbox;  // blocks delivered, not yet fed
    std::unique_ptr<yapp::YappTransfer> transfer;
    yapp::MemoryFiles files;
    std::string report;
    uint64_t bytesSent = 0;  // data handed to the link by the transfer

    void send(const uint8_t* p, size_t n) override {
      bytesSent += n;
      station->send(remote, p, n);
    }
    void queryOutstanding() override {}
    int outstanding() const override {
      const AX25CLASS* l = station->link(remote);
      return l ? int(l->outstanding()) : 0;
    }
    void ended(const std::string& r) override { report = r; }
  };

  explicit YappSimPair(const YappSimConfig& c) : sim_(channel(c), c.tick) {
    sim::StationConfig ca, cb;
    ca.call = "QQ1AA";
    cb.call = "QQ2BB";
    ca.echo = cb.echo = false;
    ca.params = cb.params = c.params;
    a_.station = &sim_.addStation(ca);
    b_.station = &sim_.addStation(cb);
    a_.remote = "QQ2BB";
    b_.remote = "QQ1AA";
    for (End* e : {&a_, &b_}) {
      e->station->events.data = [e](const std::string&, const uint8_t* p, size_t n) {
        e->inbox.emplace_back(p, p + n);
      };
    }
  }

  End& a() { return a_; }
  End& b() { return b_; }
  sim::Simulation& sim() { return sim_; }
  int64_t nowMs() const { return sim_.now() / sim::kMillis; }

  // Connects A to B; false when no connection came within a simulated hour.
  bool connect() {
    bool up = false;
    a_.station->events.connected = [&](const std::string&, bool) { up = true; };
    a_.station->connect("QQ2BB");
    runWhile([&] { return !up; }, 3600 * sim::kSeconds);
    a_.station->events.connected = nullptr;
    return up;
  }

  // Starts from sends file at path of its store (the other end receives
  // into /dl when the SI arrives). False when the file cannot be opened.
  bool send(End& from, const std::string& path, const yapp::SendOptions& o) {
    from.transfer = std::make_unique<yapp::YappTransfer>(from, from.files);
    from.report.clear();
    End& to = &from == &a_ ? b_ : a_;
    to.transfer.reset();
    to.report.clear();
    return from.transfer->startSend(path, o, nowMs());
  }

  // Runs until both ends have reported, or limit of simulated time has
  // passed. False when they did not.
  bool finish(sim::SimTime limit = 24 * 3600 * sim::kSeconds) {
    runWhile([&] { return !done(a_) || !done(b_); }, limit);
    return done(a_) && done(b_);
  }

  // Both ends stop at once, as a disconnection stops them.
  void cut() {
    for (End* e : {&a_, &b_})
      if (e->transfer) e->transfer->stop(nowMs());
  }

  // One window step of both ends: what arrived, then the periodic step.
  void step() {
    sim_.runUntil(sim_.now() + kStep);
    for (End* e : {&a_, &b_}) {
      while (!e->inbox.empty()) {
        const std::vector<uint8_t> block = std::move(e->inbox.front());
        e->inbox.pop_front();
        if (!e->transfer && block.size() >= 2 && block[0] == 0x05 && block[1] == 0x01) {
          e->transfer = std::make_unique<yapp::YappTransfer>(*e, e->files);
          e->transfer->startReceive("/dl", 230, block.data(), block.size(), nowMs());
        } else if (e->transfer && !e->transfer->reported()) {
          e->transfer->received(block.data(), block.size(), nowMs());
        }
      }
      if (e->transfer) e->transfer->step(nowMs());
    }
  }

 private:
  static sim::ChannelConfig channel(const YappSimConfig& c) {
    sim::ChannelConfig cc;
    cc.bitRate = c.bitRate;
    cc.lossPercent = c.lossPercent;
    cc.seed = c.seed;
    return cc;
  }
  static bool done(const End& e) { return e.transfer && e.transfer->reported(); }
  template <typename Pred>
  void runWhile(Pred more, sim::SimTime limit) {
    const sim::SimTime end = sim_.now() + limit;
    while (more() && sim_.now() < end) step();
  }

  sim::Simulation sim_;
  End a_, b_;
};

}  // namespace kvx::test
