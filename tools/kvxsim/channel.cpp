#include "tools/kvxsim/channel.h"

#include <algorithm>
#include <utility>

#include "tools/kvxsim/airtime.h"

namespace kvx::sim {

namespace {

// A slot time of 0 would have a waiting node try again at the same
// instant for ever; a TNC polls its carrier detect at some rate, so the
// shortest slot is one millisecond.
constexpr SimTime kMinSlot = kMillis;

}  // namespace

Channel::Channel(const ChannelConfig& cfg)
    : cfg_(cfg), lossProbability_(std::clamp(cfg.lossPercent, 0.0, 100.0) / 100.0), rng_(cfg.seed) {
  if (cfg_.bitRate <= 0) cfg_.bitRate = 1;
  if (cfg_.dcdDelay < 0) cfg_.dcdDelay = 0;
}

void Channel::setLossPercent(double percent) {
  cfg_.lossPercent = std::clamp(percent, 0.0, 100.0);
  lossProbability_ = cfg_.lossPercent / 100.0;
}

int Channel::addNode(std::string name, Receiver rx) {
  Node n;
  n.name = std::move(name);
  n.rx = std::move(rx);
  nodes_.push_back(std::move(n));
  return int(nodes_.size() - 1);
}

bool Channel::send(int node, const uint8_t* frame, size_t n) {
  if (node < 0 || size_t(node) >= nodes_.size() || n == 0 || n > kMaxAirFrame) {
    ++stats_.framesRefused;
    return false;
  }
  Node& nd = nodes_[size_t(node)];
  nd.queue.emplace_back(frame, frame + n);
  if (nd.phase == Phase::Idle) {
    nd.phase = Phase::Contending;
    schedule(now_, node, Ev::Attempt);
  }
  return true;
}

void Channel::notify(int node) {
  if (node < 0 || size_t(node) >= nodes_.size()) return;
  Node& nd = nodes_[size_t(node)];
  if (nd.phase == Phase::Idle && hasFrames(nd)) {
    nd.phase = Phase::Contending;
    schedule(now_, node, Ev::Attempt);
  }
}

bool Channel::takeFrame(Node& n) {
  if (!n.queue.empty()) {
    n.current = std::move(n.queue.front());
    n.queue.pop_front();
    return true;
  }
  while (n.source.take && n.source.take(n.current)) {
    if (!n.current.empty() && n.current.size() <= kMaxAirFrame) return true;
    ++stats_.framesRefused;
  }
  return false;
}

SimTime Channel::airtime(const uint8_t* frame, size_t n) const {
  return bitsToMicros(hdlcBits(frame, n), cfg_.bitRate);
}

ChannelStats Channel::stats() const {
  ChannelStats s = stats_;
  if (carriers_ > 0) s.busyTime += now_ - busySince_;
  return s;
}

SimTime Channel::nextEventTime() const {
  return events_.empty() ? kNever : events_.top().at;
}

void Channel::schedule(SimTime at, int node, Ev kind) {
  events_.push({at, seq_++, node, kind});
}

void Channel::runUntil(SimTime t) {
  while (!events_.empty() && events_.top().at <= t) {
    Event e = events_.top();
    events_.pop();
    if (e.at > now_) now_ = e.at;
    switch (e.kind) {
      case Ev::Attempt:
        attempt(e.node);
        break;
      case Ev::PreambleEnd:
        startFrame(e.node);
        break;
      case Ev::FrameEnd:
        endFrame(e.node);
        break;
      case Ev::TailEnd:
        keyDown(e.node);
        break;
    }
  }
  if (t > now_) now_ = t;
}

bool Channel::hearsCarrier(int node) const {
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (int(i) == node) continue;
    const Node& o = nodes_[i];
    if (o.carrier && o.keyedAt + cfg_.dcdDelay <= now_) return true;
  }
  return false;
}

bool Channel::otherCarrier(int node) const {
  for (size_t i = 0; i < nodes_.size(); ++i)
    if (int(i) != node && nodes_[i].carrier) return true;
  return false;
}

void Channel::attempt(int node) {
  Node& n = nodes_[size_t(node)];
  if (!hasFrames(n)) {
    n.phase = Phase::Idle;
    return;
  }
  if (n.ap.fullDuplex) {
    keyUp(node);
    return;
  }
  if (!hearsCarrier(node) && rng_.byte() <= std::clamp(n.ap.persist, 0, 255)) {
    keyUp(node);
    return;
  }
  schedule(now_ + std::max(units(n.ap.slotTime), kMinSlot), node, Ev::Attempt);
}

void Channel::keyUp(int node) {
  Node& n = nodes_[size_t(node)];
  // A new carrier spoils every frame that is on the air right now.
  for (size_t i = 0; i < nodes_.size(); ++i)
    if (int(i) != node && nodes_[i].phase == Phase::Sending) nodes_[i].currentCollided = true;
  n.carrier = true;
  n.keyedAt = now_;
  n.phase = Phase::Preamble;
  if (carriers_++ == 0) busySince_ = now_;
  ++stats_.keyUps;
  schedule(now_ + units(n.ap.txDelay), node, Ev::PreambleEnd);
}

void Channel::startFrame(int node) {
  Node& n = nodes_[size_t(node)];
  if (!takeFrame(n)) {
    n.phase = Phase::Tail;
    schedule(now_ + units(n.ap.txTail), node, Ev::TailEnd);
    return;
  }
  n.currentStart = now_;
  n.currentCollided = otherCarrier(node);
  n.phase = Phase::Sending;
  schedule(now_ + airtime(n.current.data(), n.current.size()), node, Ev::FrameEnd);
}

void Channel::endFrame(int node) {
  // The frame leaves the node before anyone hears it: a receiver may queue
  // frames (on its own node) from inside its callback.
  std::vector<uint8_t> frame = std::move(nodes_[size_t(node)].current);
  const SimTime start = nodes_[size_t(node)].currentStart;
  const bool collided = nodes_[size_t(node)].currentCollided;
  ++stats_.framesSent;
  // Who hears it is drawn first (in node order), so that a monitor shows
  // the frame before whatever its receivers do about it.
  std::vector<int> hearers;
  if (collided) {
    ++stats_.framesCollided;
  } else {
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (int(i) == node) continue;
      if (lossProbability_ > 0 && rng_.uniform() < lossProbability_) {
        ++stats_.framesLost;
        continue;
      }
      hearers.push_back(int(i));
    }
  }
  if (onFrame)
    onFrame({node, start, now_, frame.data(), frame.size(), collided, int(hearers.size())});
  for (int i : hearers) {
    ++stats_.framesDelivered;
    if (nodes_[size_t(i)].rx) nodes_[size_t(i)].rx(frame.data(), frame.size());
  }
  startFrame(node);
}

void Channel::keyDown(int node) {
  Node& n = nodes_[size_t(node)];
  n.carrier = false;
  if (--carriers_ == 0) stats_.busyTime += now_ - busySince_;
  if (!hasFrames(n)) {
    n.phase = Phase::Idle;
  } else {
    // What came in during the tail waits for the next turn like any frame.
    n.phase = Phase::Contending;
    schedule(now_, node, Ev::Attempt);
  }
}

}  // namespace kvx::sim
