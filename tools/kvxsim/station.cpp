#include "tools/kvxsim/station.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/core/ax25_codec.h"

namespace kvx::sim {

namespace {

void encodeRemote(const std::string& call, uint8_t out[7]) {
  std::string up = call;
  for (char& c : up) c = char(std::toupper(static_cast<unsigned char>(c)));
  ax25::encodeCall(up, out);
}

}  // namespace

StationConfig StationConfig::fromOptions(const StationOptions& given) {
  StationConfig c;
  c.call = given.call;
  c.echo = given.echo;
  c.welcome = given.welcome;
  c.beaconSeconds = given.beaconSeconds;
  c.beaconText = given.beaconText;
  c.beaconTo = given.beaconTo;
  c.params = given.params;
  return c;
}

Station::Station(Channel& channel, const StationConfig& cfg) : channel_(channel), cfg_(cfg) {
  nextBeacon_ = channel_.now() + std::min(kFirstBeacon, SimTime(cfg_.beaconSeconds) * kSeconds);
  node_ = channel_.addNode(cfg_.call, [this](const uint8_t* f, size_t n) { heard(f, n); });
  ax25::encodeCall(cfg_.call, own_);
  if (!cfg_.handToTnc) {
    channel_.setSource(node_, {[this] { return portTx_.count(); },
                               [this](std::vector<uint8_t>& out) {
                                 FrameBuffer* b = portTx_.take();
                                 if (!b) return false;
                                 // The KISS byte stays behind; an empty frame is refused.
                                 out.assign(b->data + std::min<uint16_t>(b->length, 1),
                                            b->data + b->length);
                                 freeFrame(b);
                                 ++counters_.framesOut;
                                 return true;
                               }});
  }
  const StationParams& p = cfg_.params;
  channel_.access(node_) = {p.TXDELAY, p.PERSIST, p.SLOTIME, p.TXTAIL, p.FULLDUPLEX != 0};
  // The link counts in protocol ticks, as an engine keeps its keys:
  // TIMER1 times 100, TIMER2 and TIMER3 times 10.
  params_.PERSIST = p.PERSIST;
  params_.SLOTIME = p.SLOTIME;
  params_.MAXFRAME = p.MAXFRAME;
  params_.TXTAIL = p.TXTAIL;
  params_.TXDELAY = p.TXDELAY;
  params_.RETRIES = p.RETRIES;
  params_.TIMER1 = p.TIMER1 * 100;
  params_.TIMER2 = p.TIMER2 * 10;
  params_.TIMER3 = p.TIMER3 * 10;
  params_.FULLDUPLEX = uint8_t(p.FULLDUPLEX != 0);
  params_.AUTO = uint8_t(p.AUTO != 0);
  params_.ONAIR = p.ONAIR;
}

Station::~Station() = default;

Station::Link* Station::find(const uint8_t* remoteAddr) {
  for (auto& l : links_)
    if (!l->drop && ax25::sameAddress(l->ax.remoteAddress(), remoteAddr)) return l.get();
  return nullptr;
}

Station::Link* Station::make(const uint8_t* remoteAddr) {
  if (links_.size() >= cfg_.maxLinks) return nullptr;
  auto l = std::make_unique<Link>();
  l->ax.Create(cfg_.call.c_str(), params_, portTx_, 0, params_.AUTO != 0, ax25::kPidText,
               cfg_.settingsPath);
  l->ax.setRemote(remoteAddr);
  l->remote = ax25::decodeCall(remoteAddr);
  links_.push_back(std::move(l));
  return links_.back().get();
}

const AX25CLASS* Station::link(const std::string& remote) const {
  uint8_t r[7];
  encodeRemote(remote, r);
  for (const auto& l : links_)
    if (!l->drop && ax25::sameAddress(l->ax.remoteAddress(), r)) return &l->ax;
  return nullptr;
}

bool Station::connect(const std::string& remote) {
  uint8_t r[7];
  encodeRemote(remote, r);
  if (find(r)) return false;
  Link* l = make(r);
  if (!l) return false;
  l->ax.setStatus(kLinkConnecting);
  l->ax.requestConnect();
  return true;
}

bool Station::send(const std::string& remote, const uint8_t* p, size_t n) {
  uint8_t r[7];
  encodeRemote(remote, r);
  Link* l = find(r);
  if (!l) return false;
  l->ax.queueData(p, n);
  return true;
}

bool Station::disconnect(const std::string& remote) {
  uint8_t r[7];
  encodeRemote(remote, r);
  Link* l = find(r);
  if (!l) return false;
  if (l->ax.status() == kLinkDisconnecting)
    end(*l, true, true);
  else
    l->ax.requestDisconnect();
  return true;
}

void Station::heard(const uint8_t* f, size_t n) {
  const ax25::AddressField addr = ax25::AddressField::parse(f, n);
  if (!addr.hasControl()) return;
  if (!ax25::sameAddress(addr.destination(), own_)) return;
  // Through digipeaters the frame is ours once the last one has sent it on.
  const size_t digis = addr.digipeaterCount();
  if (digis > 0 && !addr.lastRepeated()) return;
  const uint8_t control = f[addr.size()];
  if ((control & ~ax25::kPF) == ax25::kUI) return;  // unproto needs no link

  uint8_t remote[7];
  ax25::copyAddress(addr.source(), remote);
  Link* l = find(remote);
  if (!l) {
    l = make(remote);
    if (!l) {
      ++counters_.refusedLinks;
      return;
    }
    if (digis > 0) {
      // Answers go back along the heard path, the last digipeater first.
      uint8_t path[ax25::kMaxDigis * 7];
      for (size_t i = 0; i < digis; ++i)
        ax25::encodeCall(ax25::decodeCall(addr.digipeater(digis - 1 - i)), path + 7 * i);
      l->ax.setDigipeaters(path, digis, 7);
    }
  }
  FrameBuffer* b = allocFrame();
  appendByte(b, 0);
  appendBytes(b, f, n);
  const uint8_t before = l->ax.status();
  const bool accepted = l->ax.Receive(b);
  const uint8_t after = l->ax.status();
  if (accepted && after == kLinkConnected) {
    if (before != kLinkConnected) connected(*l, before == kLinkNew);
    delivered(*l);
  } else if (before == kLinkConnecting && after == kLinkDisconnected) {
    end(*l, true, true);
  } else if (before == kLinkConnected && after == kLinkDisconnected) {
    end(*l, true, false);
  } else if (before == kLinkNew && after == kLinkNew) {
    end(*l, false, false);  // a frame that made no connection
  }
  flush();
  sweep();
}

void Station::connected(Link& l, bool incoming) {
  ++(incoming ? counters_.connectsIn : counters_.connectsOut);
  // The welcome waits until the UA is out: data queued now would raise the
  // link's data event at the next tick, and its I frame would take the
  // place of the pending UA.
  if (incoming && !cfg_.welcome.empty()) l.welcomeDue = true;
  if (events.connected) events.connected(l.remote, incoming);
}

void Station::delivered(Link& l) {
  while (FrameBuffer* b = l.ax.takeReceived()) {
    counters_.bytesIn += b->length;
    if (events.data) events.data(l.remote, b->data, b->length);
    if (cfg_.echo) {
      for (uint16_t i = 0; i < b->length; ++i) {
        const char c = char(b->data[i]);
        if (c == '\n' && l.pendingLine.empty()) continue;  // the LF of a CR LF
        if (c == '\r' || c == '\n') {
          l.pendingLine += '\r';
        } else {
          l.pendingLine += c;
          if (l.pendingLine.size() < kMaxEchoLine) continue;
        }
        l.ax.queueData(reinterpret_cast<const uint8_t*>(l.pendingLine.data()),
                       l.pendingLine.size());
        ++counters_.linesEchoed;
        l.pendingLine.clear();
      }
    }
    freeFrame(b);
  }
}

void Station::end(Link& l, bool notify, bool retriedOut) {
  if (l.drop) return;
  if (notify) {
    ++(retriedOut ? counters_.retryOuts : counters_.disconnects);
    if (events.ended) events.ended(l.remote, retriedOut);
  }
  // One more tick, so that an answer still pending (the UA to a DISC, a
  // DM) goes out before the link is gone.
  l.ax.Tick();
  l.drop = true;
}

void Station::sweep() {
  links_.erase(std::remove_if(links_.begin(), links_.end(), [](const auto& l) { return l->drop; }),
               links_.end());
}

void Station::tick() {
  // By index: an event handler may open a link while the table is walked.
  for (size_t i = 0; i < links_.size(); ++i) {
    Link& l = *links_[i];
    if (l.drop) continue;
    l.ax.Tick();
    if (l.welcomeDue && !l.ax.sendPending()) {
      const std::string w = cfg_.welcome + "\r";
      l.ax.queueData(reinterpret_cast<const uint8_t*>(w.data()), w.size());
      l.welcomeDue = false;
    }
    const uint8_t s = l.ax.status();
    if (s == kLinkDisconnected || s == kLinkRetriedOut) end(l, true, s == kLinkRetriedOut);
  }
  if (cfg_.beaconSeconds > 0 && channel_.now() >= nextBeacon_) {
    beacon();
    nextBeacon_ = channel_.now() + SimTime(cfg_.beaconSeconds) * kSeconds;
  }
  flush();
  sweep();
}

void Station::beacon() {
  FrameBuffer* b = allocFrame();
  ax25::buildUnproto(b, 0, cfg_.beaconTo.c_str(), cfg_.call.c_str(),
                     reinterpret_cast<const uint8_t*>(cfg_.beaconText.data()),
                     std::min(cfg_.beaconText.size(), size_t(256)));
  portTx_.append(b);
  ++counters_.beacons;
}

void Station::flush() {
  if (!cfg_.handToTnc) {
    channel_.notify(node_);
    return;
  }
  while (FrameBuffer* b = portTx_.take()) {
    if (b->length > 1 && channel_.send(node_, b->data + 1, b->length - 1u)) ++counters_.framesOut;
    freeFrame(b);
  }
}

}  // namespace kvx::sim
