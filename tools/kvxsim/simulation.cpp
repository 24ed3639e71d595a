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
  if (nextTick_ == kNever) nextTick_ = channel_.now() + tick_;
  return *stations_.back();
}

SimTime Simulation::nextEventTime() const {
  return std::min(channel_.nextEventTime(), nextTick_);
}

void Simulation::runUntil(SimTime t) {
  // What happens on the channel up to a tick comes before the tick, as
  // frames received before a protocol tick are in the links when it runs.
  while (nextTick_ <= t) {
    channel_.runUntil(nextTick_);
    for (auto& s : stations_) s->tick();
    nextTick_ += tick_;
  }
  channel_.runUntil(t);
}

}  // namespace kvx::sim
