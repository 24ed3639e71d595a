// The whole simulated channel: the channel itself, the virtual TNCs on it
// and the simulated stations, on one simulated clock.
//
// The stations' links count protocol ticks like an engine's (every
// `tick` of simulated time), each station on a clock of its own: stations
// that ticked in step would all go for the channel at the same instant,
// which separate machines never do. The simulation interleaves the ticks
// with the channel's events in time order. Nothing here reads a clock: the
// event loop of kvxsim moves the time with real time, tests and
// benchmarks move it as fast as they like.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/kvxsim/channel.h"
#include "tools/kvxsim/independent_station.h"
#include "tools/kvxsim/station.h"
#include "tools/kvxsim/virtual_tnc.h"

namespace kvx::sim {

class Simulation {
 public:
  explicit Simulation(const ChannelConfig& cfg = {}, SimTime tick = 100 * kMillis);
  ~Simulation();
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  Channel& channel() { return channel_; }
  SimTime tick() const { return tick_; }

  VirtualTnc& addTnc(const std::string& name, kiss::Framing framing = kiss::PLAIN);
  const std::vector<std::unique_ptr<VirtualTnc>>& tncs() const { return tncs_; }

  // A station whose first tick comes within one tick period from now.
  Station& addStation(const StationConfig& cfg);
  const std::vector<std::unique_ptr<Station>>& stations() const { return stations_; }
  // A station of kvxsim's independent AX.25 code, ticking as the others do.
  IndependentStation& addIndependentStation(const IndependentStationConfig& cfg);
  const std::vector<std::unique_ptr<IndependentStation>>& independentStations() const {
    return independent_;
  }

  SimTime now() const { return channel_.now(); }
  // When the next thing happens (a channel event or a protocol tick).
  SimTime nextEventTime() const;
  // Runs everything up to and including t.
  void runUntil(SimTime t);

 private:
  Channel channel_;
  SimTime tick_;
  std::vector<std::unique_ptr<VirtualTnc>> tncs_;
  std::vector<std::unique_ptr<Station>> stations_;
  std::vector<std::unique_ptr<IndependentStation>> independent_;
  // Every station of either kind, in the order they were added, with its
  // next tick.
  struct Ticking {
    std::function<void()> tick;
    SimTime next;
  };
  std::vector<Ticking> ticking_;

  void addTicking(std::function<void()> tick);
  size_t nextTicking() const;
};

}  // namespace kvx::sim
