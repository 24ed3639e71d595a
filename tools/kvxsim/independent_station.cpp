#include "tools/kvxsim/independent_station.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/protocol/ax25_address.h"
#include "engine/core/ax25_codec.h"
#include "engine/core/frame_buffer.h"

namespace kvx::sim {

namespace {

constexpr uint8_t kUI = 0x03;
constexpr uint8_t kPidText = 0xF0;
// The first beacon goes out this long after the start (or one period, if
// shorter), as the engine-link station does.
constexpr SimTime kFirstBeaconAfter = 10 * kSeconds;

void encodeRemote(const std::string& call, uint8_t out[7]) {
  std::string up = call;
  for (char& c : up) c = char(std::toupper(static_cast<unsigned char>(c)));
  ax25::encodeCall(up, out);
}

// A frame's bytes without the KISS byte the codec puts in front.
void takeOut(FrameBuffer* b, std::vector<uint8_t>& out) {
  out.assign(b->data + std::min<uint16_t>(b->length, 1), b->data + b->length);
  freeFrame(b);
}

}  // namespace

IndependentStationConfig IndependentStationConfig::fromOptions(const StationOptions& given,
                                                               SimTime tick) {
  IndependentStationConfig c;
  c.call = given.call;
  c.echo = given.echo;
  c.welcome = given.welcome;
  c.beaconSeconds = given.beaconSeconds;
  c.beaconText = given.beaconText;
  c.beaconTo = given.beaconTo;
  c.params = given.params;
  c.tick = tick;
  return c;
}

IndependentLinkConfig IndependentStationConfig::linkConfig() const {
  IndependentLinkConfig l;
  l.window = params.MAXFRAME;
  l.retries = params.RETRIES;
  l.repeatLimit = params.RETRIES;
  l.maxInfo = size_t(params.PACLEN);
  l.t1 = SimTime(params.TIMER1) * 100 * tick;
  l.t3 = SimTime(params.TIMER3) * 10 * tick;
  return l;
}

IndependentStation::IndependentStation(Channel& channel, const IndependentStationConfig& cfg)
    : channel_(channel), cfg_(cfg), linkCfg_(cfg.linkConfig()) {
  nextBeacon_ =
      channel_.now() + std::min(kFirstBeaconAfter, SimTime(cfg_.beaconSeconds) * kSeconds);
  node_ = channel_.addNode(cfg_.call, [this](const uint8_t* f, size_t n) { heard(f, n); });
  encodeRemote(cfg_.call, own_);
  channel_.setSource(node_, {[this] { return pending(); },
                             [this](std::vector<uint8_t>& out) { return take(out); }});
  const StationParams& p = cfg_.params;
  channel_.access(node_) = {p.TXDELAY, p.PERSIST, p.SLOTIME, p.TXTAIL, p.FULLDUPLEX != 0};
}

IndependentStation::~IndependentStation() {
  // The channel may outlive the station: it must not call back into it.
  channel_.setSource(node_, {});
}

IndependentStation::Link* IndependentStation::find(const uint8_t* remote) {
  for (auto& l : links_)
    if (ax25::sameAddress(l->remote, remote)) return l.get();
  return nullptr;
}

const IndependentLink* IndependentStation::link(const std::string& remote) const {
  uint8_t r[7];
  encodeRemote(remote, r);
  for (const auto& l : links_)
    if (ax25::sameAddress(l->remote, r)) return &l->dl;
  return nullptr;
}

IndependentStation::Link* IndependentStation::make(const uint8_t* remote) {
  if (links_.size() >= cfg_.maxLinks) return nullptr;
  links_.push_back(std::make_unique<Link>(linkCfg_));
  Link& l = *links_.back();
  ax25::copyAddress(remote, l.remote);
  l.remoteCall = ax25::decodeCall(l.remote);
  wire(l);
  return &l;
}

void IndependentStation::wire(Link& l) {
  // The link lives in a unique_ptr that the table moves but never copies,
  // so the pointer stays good for the link's life.
  Link* lp = &l;
  l.dl.events.connected = [this, lp](bool incoming) {
    ++(incoming ? counters_.connectsIn : counters_.connectsOut);
    if (incoming && !cfg_.welcome.empty()) {
      const std::string w = cfg_.welcome + "\r";
      lp->dl.send(reinterpret_cast<const uint8_t*>(w.data()), w.size());
    }
    if (events.connected) events.connected(lp->remoteCall, incoming);
  };
  l.dl.events.data = [this, lp](const uint8_t* p, size_t n) {
    counters_.bytesIn += n;
    if (events.data) events.data(lp->remoteCall, p, n);
    if (!cfg_.echo) return;
    lp->echo.take(p, n, [&](const std::string& line) {
      if (lp->dl.send(reinterpret_cast<const uint8_t*>(line.data()), line.size()))
        ++counters_.linesEchoed;
    });
  };
  l.dl.events.ended = [this, lp](IndependentLink::End why) {
    ++counters_.ends;
    if (why == IndependentLink::End::RetriedOut) ++counters_.retryOuts;
    lp->releaseWhenSent = false;
    if (events.ended) events.ended(lp->remoteCall, why, lp->dl.counters());
  };
  l.dl.events.fault = [this, lp](IndependentLink::Fault f) {
    ++counters_.faults;
    if (events.fault) events.fault(lp->remoteCall, f);
  };
}

bool IndependentStation::connect(const std::string& remote) {
  uint8_t r[7];
  encodeRemote(remote, r);
  if (find(r)) return false;
  Link* l = make(r);
  if (!l) return false;
  l->dl.connect(channel_.now());
  channel_.notify(node_);
  return true;
}

bool IndependentStation::send(const std::string& remote, const uint8_t* p, size_t n) {
  uint8_t r[7];
  encodeRemote(remote, r);
  Link* l = find(r);
  if (!l || !l->dl.send(p, n)) return false;
  channel_.notify(node_);
  return true;
}

bool IndependentStation::disconnect(const std::string& remote) {
  uint8_t r[7];
  encodeRemote(remote, r);
  Link* l = find(r);
  if (!l || l->dl.state() == IndependentLink::State::Disconnected) return false;
  l->releaseWhenSent = true;
  tick();
  return true;
}

void IndependentStation::heard(const uint8_t* f, size_t n) {
  const ax25::AddressField addr = ax25::AddressField::parse(f, n);
  if (!addr.hasControl() || !ax25::sameAddress(addr.destination(), own_)) return;
  // Through digipeaters a frame is ours once the last one has repeated it.
  const size_t digis = addr.digipeaterCount();
  if (digis > 0 && !addr.lastRepeated()) return;
  const size_t ctl = addr.size();
  const uint8_t control = f[ctl];
  if ((control & ~0x10) == kUI) return;  // unproto needs no link
  const uint8_t* info = nullptr;
  size_t infoLen = 0;
  if ((control & 1) == 0) {
    if (ctl + 2 > n) return;  // an I frame needs its PID
    info = f + ctl + 2;
    infoLen = n - ctl - 2;
  }
  // The command form has C set in the destination and clear in the
  // source; the older form with both alike counts by the destination.
  const bool command = addr.destination()[6] & ax25::kCHBit;

  Link* l = find(addr.source());
  if (!l) {
    l = make(addr.source());
    if (!l) {
      ++counters_.refusedLinks;
      return;
    }
    // Answers go back along the heard path, the last digipeater first.
    for (size_t i = 0; i < digis; ++i)
      ax25::encodeCall(ax25::decodeCall(addr.digipeater(digis - 1 - i)), l->digis + 7 * i);
    l->digiCount = digis;
  }
  l->dl.receive(control, command, info, infoLen, channel_.now());
  sweep();
  channel_.notify(node_);
}

void IndependentStation::tick() {
  const SimTime now = channel_.now();
  for (auto& l : links_) {
    l->dl.runTimers(now);
    if (l->releaseWhenSent && l->dl.connected() && l->dl.bytesWaiting() == 0) {
      l->releaseWhenSent = false;
      l->dl.disconnect(now);
    }
  }
  if (cfg_.beaconSeconds > 0 && now >= nextBeacon_) {
    FrameBuffer* b = allocFrame();
    ax25::buildUnproto(b, 0, cfg_.beaconTo.c_str(), cfg_.call.c_str(),
                       reinterpret_cast<const uint8_t*>(cfg_.beaconText.data()),
                       std::min(cfg_.beaconText.size(), size_t(256)));
    beacons_.emplace_back();
    takeOut(b, beacons_.back());
    ++counters_.beacons;
    nextBeacon_ = now + SimTime(cfg_.beaconSeconds) * kSeconds;
  }
  sweep();
  channel_.notify(node_);
}

size_t IndependentStation::pending() const {
  size_t n = beacons_.size();
  for (const auto& l : links_)
    if (l->dl.hasFrame()) ++n;
  return n;
}

bool IndependentStation::take(std::vector<uint8_t>& out) {
  if (!beacons_.empty()) {
    out = std::move(beacons_.front());
    beacons_.erase(beacons_.begin());
    ++counters_.framesOut;
    return true;
  }
  const SimTime now = channel_.now();
  for (size_t k = 0; k < links_.size(); ++k) {
    Link& l = *links_[(nextLink_ + k) % links_.size()];
    LinkFrame lf;
    if (!l.dl.takeFrame(lf, now)) continue;
    // The next frame comes from the next link: a busy one never starves the rest.
    nextLink_ = (nextLink_ + k + 1) % links_.size();
    FrameBuffer* b = allocFrame();
    if ((lf.control & 1) == 0)
      ax25::buildIFrame(b, 0, l.remote, own_, l.digis, l.digiCount, 7, lf.control, kPidText,
                        lf.info.data(), lf.info.size());
    else
      ax25::buildLinkFrame(b, 0, l.remote, own_, l.digis, l.digiCount, 7, lf.control, lf.command);
    takeOut(b, out);
    ++counters_.framesOut;
    return true;
  }
  return false;
}

void IndependentStation::sweep() {
  // Links that are over and have said their last word go; never from
  // inside one of their own events, which only ever run before this.
  const size_t before = links_.size();
  links_.erase(std::remove_if(links_.begin(), links_.end(),
                              [](const auto& l) { return l->dl.idle() && !l->releaseWhenSent; }),
               links_.end());
  if (links_.size() != before) nextLink_ = 0;
}

}  // namespace kvx::sim
