// A shared radio channel on a simulated clock.
//
// Every transmitter (a virtual TNC or a simulated station) is a node. A
// node with frames to send does what a KISS TNC does: while it hears a
// carrier it waits; when the channel is clear it draws a byte and keys up
// if the byte is not above its persistence, otherwise it tries again one
// slot time later. A full-duplex node keys up at once. Once keyed it sends
// its TX delay of preamble, every frame it has (frames that arrive while it
// sends go out in the same transmission), and its TX tail.
//
// All nodes hear each other. A carrier is heard dcdDelay after it keys up,
// so two nodes that key up within that time of each other both transmit.
// A frame during which any other carrier was on is lost for everyone
// (that covers the half-duplex case as well: a node that transmits hears
// nothing, and its carrier spoils what it would have received). A clean
// frame reaches every other node, each one independently losing it with
// the configured probability.
//
// Time is in microseconds and moves only in runUntil; the channel reads no
// clock. Its random decisions come from one generator seeded from the
// configuration, taken in a fixed order (events at the same time in the
// order they were scheduled, receivers in node order), so the same inputs
// at the same times give the same run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <queue>
#include <string>
#include <vector>

#include "tools/kvxsim/sim_random.h"

namespace kvx::sim {

using SimTime = int64_t;  // microseconds
constexpr SimTime kNever = std::numeric_limits<SimTime>::max();
constexpr SimTime kMillis = 1000;
constexpr SimTime kSeconds = 1000000;

// The largest frame a node takes: what fits a frame buffer with its KISS
// byte in front. Longer ones are refused rather than cut.
constexpr size_t kMaxAirFrame = 2999;

// Channel access parameters, in the units of the KISS parameter frames.
struct AccessParams {
  int txDelay = 25;   // 10 ms units
  int persist = 128;  // 0..255
  int slotTime = 15;  // 10 ms units
  int txTail = 4;     // 10 ms units
  bool fullDuplex = false;
};

struct ChannelConfig {
  int64_t bitRate = 1200;
  double lossPercent = 0;  // 0..100, per frame and receiver
  uint64_t seed = 1;
  SimTime dcdDelay = 10 * kMillis;
};

// One frame as it went over the air, for monitors and tests.
struct AirFrame {
  int node;
  SimTime start, end;
  const uint8_t* data;
  size_t size;
  bool collided;
  int receivers;  // nodes that got it
};

struct ChannelStats {
  uint64_t keyUps = 0;
  uint64_t framesSent = 0;
  uint64_t framesCollided = 0;
  uint64_t framesLost = 0;       // per receiver, by the loss setting
  uint64_t framesDelivered = 0;  // per receiver
  uint64_t framesRefused = 0;    // empty or too long to send
  SimTime busyTime = 0;          // time with at least one carrier on
};

class Channel {
 public:
  using Receiver = std::function<void(const uint8_t* frame, size_t n)>;

  explicit Channel(const ChannelConfig& cfg = {});
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  const ChannelConfig& config() const { return cfg_; }
  // The channel's one generator, for the simulation's other random choices.
  SimRandom& random() { return rng_; }
  // Changes the loss from now on (a station that goes out of range).
  void setLossPercent(double percent);

  // Adds a node; rx gets every frame the node hears. Gives its number.
  int addNode(std::string name, Receiver rx);
  size_t nodeCount() const { return nodes_.size(); }
  const std::string& nodeName(int node) const { return nodes_[size_t(node)].name; }
  AccessParams& access(int node) { return nodes_[size_t(node)].ap; }
  const AccessParams& access(int node) const { return nodes_[size_t(node)].ap; }

  // Queues one AX.25 frame (no KISS byte, no FCS) for the node to send
  // from now on. False when it is empty or longer than kMaxAirFrame.
  bool send(int node, const uint8_t* frame, size_t n);
  // Frames the node still has to send (the one on the air not counted).
  size_t queued(int node) const { return nodes_[size_t(node)].queue.size(); }

  // A node may instead keep its frames itself until each one goes on the
  // air, the way a station's own transmitter does: a link that counts the
  // frames waiting for the transmitter then sees them. pending tells how
  // many it has, take gives the next one (false when there is none);
  // notify tells the channel that frames are waiting.
  struct Source {
    std::function<size_t()> pending;
    std::function<bool(std::vector<uint8_t>& frame)> take;
  };
  void setSource(int node, Source source) { nodes_[size_t(node)].source = std::move(source); }
  void notify(int node);
  bool keyed(int node) const { return nodes_[size_t(node)].carrier; }

  SimTime now() const { return now_; }
  // When the next thing happens, kNever when nothing is pending.
  SimTime nextEventTime() const;
  // Runs every event up to and including t; now() is t afterwards (time
  // never goes back: a t before now() runs nothing).
  void runUntil(SimTime t);

  // Airtime of one frame at the channel's bit rate.
  SimTime airtime(const uint8_t* frame, size_t n) const;

  // Called at the end of every frame on the air, before its receivers get it.
  std::function<void(const AirFrame&)> onFrame;

  // The counts so far; busyTime includes a busy period still going on.
  ChannelStats stats() const;

 private:
  enum class Phase { Idle, Contending, Preamble, Sending, Tail };
  enum class Ev { Attempt, PreambleEnd, FrameEnd, TailEnd };

  struct Node {
    std::string name;
    Receiver rx;
    AccessParams ap;
    std::deque<std::vector<uint8_t>> queue;
    Source source;
    Phase phase = Phase::Idle;
    bool carrier = false;
    SimTime keyedAt = 0;
    std::vector<uint8_t> current;
    SimTime currentStart = 0;
    bool currentCollided = false;
  };
  struct Event {
    SimTime at;
    uint64_t seq;
    int node;
    Ev kind;
    bool operator>(const Event& o) const { return at != o.at ? at > o.at : seq > o.seq; }
  };

  void schedule(SimTime at, int node, Ev kind);
  void attempt(int node);
  void keyUp(int node);
  void startFrame(int node);
  void endFrame(int node);
  void keyDown(int node);
  bool hasFrames(const Node& n) const {
    return !n.queue.empty() || (n.source.pending && n.source.pending() > 0);
  }
  bool takeFrame(Node& n);
  bool hearsCarrier(int node) const;
  bool otherCarrier(int node) const;
  SimTime units(int tenMs) const { return SimTime(tenMs < 0 ? 0 : tenMs) * 10 * kMillis; }

  ChannelConfig cfg_;
  double lossProbability_;
  SimRandom rng_;
  std::vector<Node> nodes_;
  std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events_;
  uint64_t seq_ = 0;
  SimTime now_ = 0;
  int carriers_ = 0;
  SimTime busySince_ = 0;
  ChannelStats stats_;
};

}  // namespace kvx::sim
