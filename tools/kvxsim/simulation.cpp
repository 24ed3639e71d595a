#include "tools/kvxsim/simulation.h"

namespace kvx::sim {

Simulation::Simulation(const ChannelConfig& cfg, SimTime tick)
    : channel_(cfg), tick_(tick > 0 ? tick : 100 * kMillis) {}

Simulation::~Simulation() = default;

VirtualTnc& Simulation::addTnc(const std::string& name, kiss::Framing framing) {
  tncs_.push_back(std::make_unique<VirtualTnc>(channel_, name, framing));
  return *tncs_.back();
}

SimTime Simulation::nextEventTime() const {
  return channel_.nextEventTime();
}

void Simulation::runUntil(SimTime t) {
  channel_.runUntil(t);
}

}  // namespace kvx::sim
