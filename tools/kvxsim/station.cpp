#include "tools/kvxsim/station.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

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

Station::Station(Channel& channel, const StationConfig& cfg)
    : channel_(channel), cfg_(cfg), links_(cfg.maxLinks) {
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
  // The link counts in protocol ticks, from the keys as a port reads them
  // and the engine then keeps them.
  params_.PERSIST = p.PERSIST;
  params_.SLOTIME = p.SLOTIME;
  params_.MAXFRAME = p.MAXFRAME;
  params_.PACLEN = p.PACLEN;
  params_.TXTAIL = p.TXTAIL;
  params_.TXDELAY = p.TXDELAY;
  params_.RETRIES = p.RETRIES;
  params_.TIMER1 = p.TIMER1 * kPortTimer1Scale;
  params_.TIMER2 = p.TIMER2;
  params_.TIMER3 = p.TIMER3;
  portTimersToTicks(params_);
  params_.FULLDUPLEX = uint8_t(p.FULLDUPLEX != 0);
  params_.AUTO = uint8_t(p.AUTO != 0);
  params_.ONAIR = p.ONAIR;
}

Station::~Station() = default;

Station::Session& Station::session(uint32_t id) {
  for (Session& x : sessions_)
    if (x.id == id) return x;
  // Every link of the table has its session; this is never reached.
  sessions_.push_back({id, {}, {}, false, false});
  return sessions_.back();
}

int Station::find(const uint8_t* remoteAddr) const {
  for (size_t i = 0; i < links_.count(); ++i) {
    const LinkEntry& e = links_.at(i);
    if (!ax25::sameAddress(e.link->remoteAddress(), remoteAddr)) continue;
    for (const Session& x : sessions_)
      if (x.id == e.id && !x.drop) return int(i);
  }
  return -1;
}

int Station::make(const uint8_t* remoteAddr) {
  if (links_.count() >= cfg_.maxLinks) return -1;
  auto l = std::make_unique<AX25CLASS>();
  l->Create(cfg_.call.c_str(), params_, portTx_, 0,
            LinkTiming::of(params_, params_.AUTO != 0, cfg_.links), ax25::kPidText);
  l->setRemote(remoteAddr);
  const int i = links_.add(std::move(l), 0);
  if (i < 0) return -1;
  sessions_.push_back({links_.at(size_t(i)).id, ax25::decodeCall(remoteAddr), {}, false, false});
  return i;
}

const AX25CLASS* Station::link(const std::string& remote) const {
  uint8_t r[7];
  encodeRemote(remote, r);
  const int i = find(r);
  return i < 0 ? nullptr : links_.at(size_t(i)).link.get();
}

bool Station::connect(const std::string& remote) {
  uint8_t r[7];
  encodeRemote(remote, r);
  if (find(r) >= 0) return false;
  const int i = make(r);
  if (i < 0) return false;
  links_.at(size_t(i)).announced = true;
  links_.at(size_t(i)).link->requestConnect();
  return true;
}

bool Station::send(const std::string& remote, const uint8_t* p, size_t n) {
  uint8_t r[7];
  encodeRemote(remote, r);
  const int i = find(r);
  if (i < 0) return false;
  links_.at(size_t(i)).link->queueData(p, n);
  return true;
}

bool Station::disconnect(const std::string& remote) {
  uint8_t r[7];
  encodeRemote(remote, r);
  const int i = find(r);
  if (i < 0) return false;
  LinkEntry& e = links_.at(size_t(i));
  if (e.link->status() == LinkStatus::Disconnecting)
    end(e, true, true);
  else
    e.link->requestDisconnect();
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
  int i = find(remote);
  if (i < 0) {
    i = make(remote);
    if (i < 0) {
      ++counters_.refusedLinks;
      return;
    }
    if (digis > 0) {
      // Answers go back along the heard path, the last digipeater first.
      uint8_t path[ax25::kMaxDigis * 7];
      for (size_t d = 0; d < digis; ++d)
        ax25::encodeCall(ax25::decodeCall(addr.digipeater(digis - 1 - d)), path + 7 * d);
      links_.at(size_t(i)).link->setDigipeaters(path, digis, 7);
    }
  }
  // The frame as a port hands it to the engine: a KISS byte first.
  uint8_t frame[1 + kFrameCapacity];
  n = std::min<size_t>(n, kFrameCapacity - 1);
  frame[0] = 0;
  std::memcpy(frame + 1, f, n);
  LinkEntry& e = links_.at(size_t(i));
  switch (links_.receive(size_t(i), frame, n + 1)) {
    case LinkChange::ConnectedIn:
      connected(e, true);
      delivered(e);
      break;
    case LinkChange::ConnectedOut:
      connected(e, false);
      delivered(e);
      break;
    case LinkChange::Data:
      delivered(e);
      break;
    case LinkChange::ResetByPeer:
    case LinkChange::Reestablished:
      ++counters_.resets;
      delivered(e);
      break;
    case LinkChange::RetriedOut:
      end(e, true, true);
      break;
    case LinkChange::Disconnected:
      end(e, true, false);
      break;
    case LinkChange::Unused:
      end(e, false, false);  // a frame that made no connection
      break;
    case LinkChange::None:
      break;
  }
  flush();
  sweep();
}

void Station::connected(LinkEntry& e, bool incoming) {
  ++(incoming ? counters_.connectsIn : counters_.connectsOut);
  Session& x = session(e.id);
  // The welcome waits until the UA is out: data queued now would raise the
  // link's data event at the next tick, and its I frame would take the
  // place of the pending UA.
  if (incoming && !cfg_.welcome.empty()) x.welcomeDue = true;
  if (events.connected) events.connected(x.remote, incoming);
}

void Station::delivered(LinkEntry& e) {
  AX25CLASS& ax = *e.link;
  while (FrameBuffer* b = ax.takeReceived()) {
    Session& x = session(e.id);
    counters_.bytesIn += b->length;
    if (events.data) events.data(x.remote, b->data, b->length);
    if (cfg_.echo) {
      for (uint16_t i = 0; i < b->length; ++i) {
        const char c = char(b->data[i]);
        if (c == '\n' && x.pendingLine.empty()) continue;  // the LF of a CR LF
        if (c == '\r' || c == '\n') {
          x.pendingLine += '\r';
        } else {
          x.pendingLine += c;
          if (x.pendingLine.size() < kMaxEchoLine) continue;
        }
        ax.queueData(reinterpret_cast<const uint8_t*>(x.pendingLine.data()), x.pendingLine.size());
        ++counters_.linesEchoed;
        x.pendingLine.clear();
      }
    }
    freeFrame(b);
  }
}

void Station::end(LinkEntry& e, bool notify, bool retriedOut) {
  Session& x = session(e.id);
  if (x.drop) return;
  // Stray frames after the end of a connection make links of their own;
  // their end is no news, as in the engine.
  if (notify && links_.endAlreadyTold(e)) notify = false;
  if (notify && e.announced) links_.noteEnd(e);
  if (notify) {
    ++(retriedOut ? counters_.retryOuts : counters_.disconnects);
    if (events.ended) events.ended(x.remote, retriedOut);
  }
  // One more tick, so that an answer still pending (the UA to a DISC, a
  // DM) goes out before the link is gone.
  e.link->Tick();
  x.drop = true;
}

void Station::sweep() {
  auto dropped = [this](uint32_t id) {
    for (const Session& x : sessions_)
      if (x.id == id) return x.drop;
    return false;
  };
  links_.removeIf([&](const LinkEntry& e) { return dropped(e.id); });
  sessions_.erase(
      std::remove_if(sessions_.begin(), sessions_.end(), [](const Session& x) { return x.drop; }),
      sessions_.end());
}

void Station::tick() {
  links_.tick(
      [this](LinkEntry& e) {
        Session& x = session(e.id);
        if (x.welcomeDue && !e.link->sendPending()) {
          const std::string w = cfg_.welcome + "\r";
          e.link->queueData(reinterpret_cast<const uint8_t*>(w.data()), w.size());
          x.welcomeDue = false;
        }
        const LinkStatus s = e.link->status();
        if (s == LinkStatus::Disconnected || s == LinkStatus::RetriedOut)
          end(e, true, s == LinkStatus::RetriedOut);
      },
      // A link dropped by an event handler during the pass is not ticked.
      [this](const LinkEntry& e) { return session(e.id).drop; });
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
