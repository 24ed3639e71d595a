// A simulated station whose connections run kvxsim's own AX.25 data link
// (independent_link.h) instead of the engine's link class: the peer to
// play an engine against when a fault could hide in code both ends share.
//
// It behaves as the engine-link station does (station.h): it answers
// frames addressed to it (straight, or through digipeaters once the last
// one has repeated them; answers go back along the heard path reversed),
// takes every connection, greets with its welcome line, sends back every
// line it receives and beacons now and then; tests drive it from outside
// (connect, send, disconnect) and watch its events. Its frames are built
// when its transmitter takes them, so an acknowledgement waiting for the
// channel covers whatever came in meanwhile.
//
// Timing from the station parameters, counted in protocol ticks of the
// simulation as an engine in manual mode counts them: T1 = TIMER1 x 100
// ticks, T3 = TIMER3 x 10 ticks; MAXFRAME is the window, RETRIES both N2
// and the repeats of one I frame it bears, PACLEN the longest I field it
// takes or sends (N1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/kvxsim/channel.h"
#include "tools/kvxsim/independent_link.h"
#include "tools/kvxsim/line_echo.h"
#include "tools/kvxsim/sim_options.h"

namespace kvx::sim {

struct IndependentStationConfig {
  std::string call;
  bool echo = true;
  std::string welcome;  // empty: no welcome line
  int beaconSeconds = 0;
  std::string beaconText;
  std::string beaconTo = "BEACON";
  StationParams params;
  SimTime tick = 100 * kMillis;  // the protocol tick TIMER1 and TIMER3 count in
  size_t maxLinks = 200;

  static IndependentStationConfig fromOptions(const StationOptions& given, SimTime tick);
  // The link settings the parameters give.
  IndependentLinkConfig linkConfig() const;
};

class IndependentStation {
 public:
  struct Events {
    std::function<void(const std::string& remote, bool incoming)> connected;
    std::function<void(const std::string& remote, const uint8_t* p, size_t n)> data;
    std::function<void(const std::string& remote, IndependentLink::End why,
                       const IndependentLink::Counters& counts)>
        ended;
    std::function<void(const std::string& remote, IndependentLink::Fault f)> fault;
  };
  struct Counters {
    uint64_t connectsIn = 0, connectsOut = 0, ends = 0, retryOuts = 0;
    uint64_t bytesIn = 0, linesEchoed = 0, beacons = 0, framesOut = 0;
    uint64_t faults = 0;
    uint64_t refusedLinks = 0;  // frames for a new link while the table was full
  };

  IndependentStation(Channel& channel, const IndependentStationConfig& cfg);
  ~IndependentStation();
  IndependentStation(const IndependentStation&) = delete;
  IndependentStation& operator=(const IndependentStation&) = delete;

  const std::string& call() const { return cfg_.call; }
  int node() const { return node_; }
  const Counters& counters() const { return counters_; }
  Events events;

  // Remote callsigns in either letter case. Opens a connection; false when
  // there is a link with remote already or the table is full.
  bool connect(const std::string& remote);
  // Queues data on a connection (or one being made).
  bool send(const std::string& remote, const uint8_t* p, size_t n);
  bool send(const std::string& remote, const std::string& text) {
    return send(remote, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  // Ends the connection once everything queued on it has been
  // acknowledged.
  bool disconnect(const std::string& remote);

  size_t linkCount() const { return links_.size(); }
  // The link with remote, or null.
  const IndependentLink* link(const std::string& remote) const;

  // One protocol tick at the channel's current time.
  void tick();

 private:
  struct Link {
    IndependentLink dl;
    uint8_t remote[7];
    std::string remoteCall;
    uint8_t digis[8 * 7];
    size_t digiCount = 0;
    LineEcho echo;
    bool releaseWhenSent = false;
    explicit Link(const IndependentLinkConfig& c) : dl(c) {}
  };

  void heard(const uint8_t* f, size_t n);
  Link* find(const uint8_t* remote);
  Link* make(const uint8_t* remote);
  void wire(Link& l);
  size_t pending() const;
  bool take(std::vector<uint8_t>& out);
  void sweep();

  Channel& channel_;
  IndependentStationConfig cfg_;
  IndependentLinkConfig linkCfg_;
  int node_;
  uint8_t own_[7];
  std::vector<std::unique_ptr<Link>> links_;
  size_t nextLink_ = 0;  // where the transmitter looks first, for fairness
  std::vector<std::vector<uint8_t>> beacons_;
  SimTime nextBeacon_ = 0;
  Counters counters_;
};

}  // namespace kvx::sim
