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

Station& Simulation::addStation(const StationConfig& cfg) {
  stations_.push_back(std::make_unique<Station>(channel_, cfg));
  // The phase comes from the channel's generator, so it is part of the run
  // a seed repeats.
  nextTicks_.push_back(channel_.now() + 1 + SimTime(channel_.random().next() % uint64_t(tick_)));
  return *stations_.back();
}

size_t Simulation::nextTicking() const {
  size_t k = 0;
  for (size_t i = 1; i < nextTicks_.size(); ++i)
    if (nextTicks_[i] < nextTicks_[k]) k = i;
  return k;
}

SimTime Simulation::nextEventTime() const {
  const SimTime tickAt = stations_.empty() ? kNever : nextTicks_[nextTicking()];
  return std::min(channel_.nextEventTime(), tickAt);
}

void Simulation::runUntil(SimTime t) {
  // What happens on the channel up to a tick comes before the tick, as
  // frames received before a protocol tick are in the links when it runs.
  while (!stations_.empty()) {
    const size_t k = nextTicking();
    if (nextTicks_[k] > t) break;
    channel_.runUntil(nextTicks_[k]);
    stations_[k]->tick();
    nextTicks_[k] += tick_;
  }
  channel_.runUntil(t);
}

}  // namespace kvx::sim
