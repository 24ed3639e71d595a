#include "tools/kvxsim/simulation.h"

#include <algorithm>

namespace kvx::sim {

Simulation::Simulation(const ChannelConfig& cfg, SimTime tick)
    : channel_(cfg), tick_(tick > 0 ? tick : 100 * kMillis) {}

Simulation::~Simulation() = default;

VirtualTnc& Simulation::addTnc(const std::string& name, kiss::Framing framing) {
  tncs_.push_back(std::make_unique<VirtualTnc>(channel_, name, framing));
  return *tncs_.back();
}

void Simulation::addTicking(std::function<void()> tick) {
  // The phase comes from the channel's generator, so it is part of the run
  // a seed repeats.
  ticking_.push_back(
      {std::move(tick), channel_.now() + 1 + SimTime(channel_.random().next() % uint64_t(tick_))});
}

Station& Simulation::addStation(const StationConfig& cfg) {
  stations_.push_back(std::make_unique<Station>(channel_, cfg));
  addTicking([s = stations_.back().get()] { s->tick(); });
  return *stations_.back();
}

IndependentStation& Simulation::addIndependentStation(const IndependentStationConfig& cfg) {
  independent_.push_back(std::make_unique<IndependentStation>(channel_, cfg));
  addTicking([s = independent_.back().get()] { s->tick(); });
  return *independent_.back();
}

size_t Simulation::nextTicking() const {
  size_t k = 0;
  for (size_t i = 1; i < ticking_.size(); ++i)
    if (ticking_[i].next < ticking_[k].next) k = i;
  return k;
}

SimTime Simulation::nextEventTime() const {
  const SimTime tickAt = ticking_.empty() ? kNever : ticking_[nextTicking()].next;
  return std::min(channel_.nextEventTime(), tickAt);
}

void Simulation::runUntil(SimTime t) {
  // What happens on the channel up to a tick comes before the tick, as
  // frames received before a protocol tick are in the links when it runs.
  while (!ticking_.empty()) {
    const size_t k = nextTicking();
    if (ticking_[k].next > t) break;
    channel_.runUntil(ticking_[k].next);
    ticking_[k].tick();
    ticking_[k].next += tick_;
  }
  channel_.runUntil(t);
}

}  // namespace kvx::sim
