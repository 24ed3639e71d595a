// A simulated station on the channel: one callsign with its own
// transmitter, whose connections are the engine's own link class.
//
// The station treats frames as the engine does for a registered callsign:
// a frame addressed to it (straight, or through digipeaters once the last
// one has repeated it) goes to the link with that remote station, made
// when there is none; the link's frames go out on the station's
// transmitter. Its behaviour: take every connection, send a welcome line
// when one is made, send back every line it receives, and send a UI
// beacon now and then. Tests and benchmarks also drive it from outside
// (connect, send, disconnect) and watch its events.
//
// Like the engine, the station keeps its links in a link table, which it
// ticks every protocol tick of simulated time and hands the frames heard
// to; it is never called from more than one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ax25_link.h"
#include "engine/core/frame_buffer.h"
#include "engine/core/link_table.h"
#include "engine/core/live_params.h"
#include "tools/kvxsim/channel.h"
#include "tools/kvxsim/sim_options.h"

namespace kvx::sim {

// A line longer than this without its carriage return goes back as it is.
constexpr size_t kMaxEchoLine = 1024;
// The first beacon goes out this long after the station starts (or one
// period, if that is shorter): long enough for an engine started with the
// channel to have its line open and hear it.
constexpr SimTime kFirstBeacon = 10 * kSeconds;

struct StationConfig {
  std::string call;
  bool echo = true;
  std::string welcome;  // empty: no welcome line
  int beaconSeconds = 0;
  std::string beaconText;
  std::string beaconTo = "BEACON";
  StationParams params;
  // What an engine reads from [AUTO] and [IDIOT]; the keys' defaults
  // unless a test says otherwise.
  LinkSettings links;
  size_t maxLinks = 200;
  // By default the links' frames wait in the station's port queue until
  // each one goes on the air, so a link sees what is still unsent. With
  // handToTnc they go to the transmitter's own queue at once, as an engine
  // hands them to a KISS TNC.
  bool handToTnc = false;

  static StationConfig fromOptions(const StationOptions& given);
};

class Station {
 public:
  struct Events {
    std::function<void(const std::string& remote, bool incoming)> connected;
    std::function<void(const std::string& remote, const uint8_t* p, size_t n)> data;
    std::function<void(const std::string& remote, bool retriedOut)> ended;
  };
  struct Counters {
    uint64_t connectsIn = 0, connectsOut = 0, disconnects = 0, retryOuts = 0;
    uint64_t bytesIn = 0, linesEchoed = 0, beacons = 0, framesOut = 0;
    uint64_t refusedLinks = 0;  // frames for a new link while the table was full
    uint64_t resets = 0;        // running connections started over (by either side)
  };

  Station(Channel& channel, const StationConfig& cfg);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  const std::string& call() const { return cfg_.call; }
  int node() const { return node_; }
  const Counters& counters() const { return counters_; }
  Events events;

  // Remote callsigns are taken in either letter case (AX.25 addresses
  // carry upper case). Opens a connection to remote. False when a link with it exists or the
  // table is full.
  bool connect(const std::string& remote);
  // Queues data on the connection (split into I frames by the link).
  bool send(const std::string& remote, const uint8_t* p, size_t n);
  bool send(const std::string& remote, const std::string& text) {
    return send(remote, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  // Asks for the end of the connection; a second request while the first
  // DISC is unanswered drops the link at once, as the engine does.
  bool disconnect(const std::string& remote);

  size_t linkCount() const { return links_.count(); }
  // The link with remote, or null.
  const AX25CLASS* link(const std::string& remote) const;

  // One protocol tick at the channel's current time.
  void tick();

 private:
  // What the station keeps beside each link of its table.
  struct Session {
    uint32_t id = 0;  // the link's in the table
    std::string remote;
    std::string pendingLine;
    bool drop = false;  // removed at the next sweep, never from inside a callback
    bool welcomeDue = false;
  };

  void heard(const uint8_t* f, size_t n);
  // The link with the remote station (one not being dropped), or -1.
  int find(const uint8_t* remoteAddr) const;
  int make(const uint8_t* remoteAddr);
  Session& session(uint32_t id);
  void delivered(LinkEntry& e);
  void connected(LinkEntry& e, bool incoming);
  void end(LinkEntry& e, bool notify, bool retriedOut);
  void sweep();
  void flush();
  void beacon();

  Channel& channel_;
  StationConfig cfg_;
  int node_;
  uint8_t own_[7];
  LiveParams params_;
  GuardedQueue portTx_;
  LinkTable links_;
  std::deque<Session> sessions_;  // references stay good while sessions are added
  SimTime nextBeacon_ = 0;
  Counters counters_;
};

}  // namespace kvx::sim
