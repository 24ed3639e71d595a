#include "tools/kvxsim/independent_link.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace kvx::sim {

namespace {

// Control field values, modulo 8, P/F clear.
constexpr uint8_t kPF = 0x10;
constexpr uint8_t kRR = 0x01, kRNR = 0x05, kREJ = 0x09;
constexpr uint8_t kSABM = 0x2F, kSABME = 0x6F, kDISC = 0x43, kDM = 0x0F, kUA = 0x63, kFRMR = 0x87;

bool isI(uint8_t c) {
  return (c & 1) == 0;
}
bool isS(uint8_t c) {
  return (c & 3) == 1;
}

uint64_t fingerprint(const uint8_t* p, size_t n) {
  uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

}  // namespace

const char* toString(IndependentLink::End e) {
  switch (e) {
    case IndependentLink::End::Released:
      return "released";
    case IndependentLink::End::ByPeer:
      return "released by the peer";
    case IndependentLink::End::Refused:
      return "refused by the peer (DM)";
    case IndependentLink::End::RetriedOut:
      return "retried out";
    case IndependentLink::End::TooManyRepeats:
      return "too many repeats of one I frame";
  }
  return "?";
}

const char* toString(IndependentLink::Fault f) {
  switch (f) {
    case IndependentLink::Fault::UnexpectedUa:
      return "UA while connected";
    case IndependentLink::Fault::InvalidNr:
      return "N(R) outside V(A)..V(S)";
    case IndependentLink::Fault::InfoTooLong:
      return "I field longer than N1";
    case IndependentLink::Fault::Frmr:
      return "FRMR from the peer";
    case IndependentLink::Fault::PeerReset:
      return "SABM while connected";
    case IndependentLink::Fault::IResponse:
      return "I frame as a response";
    case IndependentLink::Fault::UaWithoutF:
      return "UA without F";
    case IndependentLink::Fault::TooManyRepeats:
      return "too many repeats of one I frame";
  }
  return "?";
}

std::string toString(const IndependentLink::Counters& c) {
  const std::pair<const char*, uint64_t> fields[] = {
      {"i_sent", c.iSent},
      {"i_resent", c.iResent},
      {"bytes_in", c.bytesIn},
      {"bytes_acked", c.bytesAcked},
      {"bytes_dropped", c.bytesDropped},
      {"polls", c.polls},
      {"polls_answered", c.pollsAnswered},
      {"polls_timed_out", c.pollsTimedOut},
      {"peer_polls", c.peerPolls},
      {"rej_sent", c.rejectsSent},
      {"rej_received", c.rejectsReceived},
      {"repeats", c.repeatsReceived},
      {"most_repeats_of_one", c.mostRepeatsOfOne},
      {"most_sends_of_one", c.mostSendsOfOne},
      {"reestablished", c.reestablished},
      {"faults", c.faults},
  };
  std::string s;
  for (const auto& [name, value] : fields) {
    if (!s.empty()) s += ' ';
    s += name;
    s += '=';
    s += std::to_string(value);
  }
  return s;
}

IndependentLink::IndependentLink(const IndependentLinkConfig& cfg) : cfg_(cfg) {
  cfg_.window = std::clamp(cfg_.window, 1, 7);
  cfg_.maxInfo = std::max<size_t>(cfg_.maxInfo, 1);
  cfg_.retries = std::max(cfg_.retries, 0);
  cfg_.t1 = std::max<SimTime>(cfg_.t1, 1);
  cfg_.t3 = std::max<SimTime>(cfg_.t3, 1);
}

// ---- the layer above ----

void IndependentLink::connect(SimTime) {
  if (state_ != State::Disconnected) return;
  weAsked_ = true;
  establish();
}

void IndependentLink::disconnect(SimTime) {
  if (state_ == State::Disconnected || state_ == State::AwaitingRelease) return;
  dropData();
  control_.clear();
  // What came in is acknowledged before the DISC, so the peer does not take
  // its last frames for lost.
  if (ackPending_ && connected()) queueControl(kRR, false);
  ackPending_ = false;
  rc_ = 0;
  releaseReason_ = End::Released;
  queueControl(kDISC | kPF, true, true);
  stopT1();
  stopT3();
  enter(State::AwaitingRelease);
}

bool IndependentLink::send(const uint8_t* p, size_t n) {
  const bool open = connected() || (state_ == State::AwaitingConnection);
  if (!open || waitingBytes_ + n > cfg_.maxQueued || (n > 0 && !p)) return false;
  for (size_t off = 0; off < n; off += cfg_.maxInfo) {
    const size_t piece = std::min(n - off, cfg_.maxInfo);
    unsent_.push_back({std::vector<uint8_t>(p + off, p + off + piece), 0});
  }
  waitingBytes_ += n;
  return true;
}

// ---- frames from the peer ----

void IndependentLink::receive(uint8_t c, bool command, const uint8_t* info, size_t n, SimTime now) {
  const bool pf = c & kPF;
  switch (state_) {
    case State::Disconnected:
      inDisconnected(c, command, pf, now);
      break;
    case State::AwaitingConnection:
      inAwaitingConnection(c, pf, now);
      break;
    case State::AwaitingRelease:
      inAwaitingRelease(c, command, pf);
      break;
    case State::Connected:
    case State::TimerRecovery:
      inConnected(c, command, pf, info, n, now);
      break;
  }
}

void IndependentLink::inDisconnected(uint8_t c, bool command, bool pf, SimTime now) {
  const uint8_t u = uint8_t(c & ~kPF);
  if (!isI(c) && !isS(c) && u == kSABM) {
    weAsked_ = false;
    vs_ = va_ = vr_ = 0;
    rc_ = 0;
    peerBusy_ = rejectSent_ = ackPending_ = false;
    for (Had& h : had_) h = Had{};
    queueControl(uint8_t(kUA | (pf ? kPF : 0)), false);
    startT3(now);
    enter(State::Connected);
    if (events.connected) events.connected(true);
    return;
  }
  if (!isI(c) && !isS(c) && (u == kSABME || u == kDISC)) {
    // Only modulo 8 is spoken here; a DISC finds nothing to release.
    queueControl(uint8_t(kDM | (pf ? kPF : 0)), false);
    return;
  }
  // Any other command that asks for an answer learns that there is no
  // connection; responses are of no interest.
  if (command && pf) queueControl(kDM | kPF, false);
}

void IndependentLink::inAwaitingConnection(uint8_t c, bool pf, SimTime now) {
  if (isI(c) || isS(c)) return;  // nothing to do with them before the UA
  switch (uint8_t(c & ~kPF)) {
    case kSABM:
      // Both sides called at once: answer, and wait for the answer to ours.
      queueControl(uint8_t(kUA | (pf ? kPF : 0)), false);
      return;
    case kSABME:
    case kDISC:
      queueControl(uint8_t(kDM | (pf ? kPF : 0)), false);
      return;
    case kUA:
      if (!pf) {
        fault(Fault::UaWithoutF);
        return;
      }
      stopT1();
      startT3(now);
      vs_ = va_ = vr_ = 0;
      rc_ = 0;
      for (Had& h : had_) h = Had{};
      enter(State::Connected);
      // A link we set up again after a fault is not news to the station.
      if (weAsked_ && events.connected) events.connected(false);
      weAsked_ = false;
      return;
    case kDM:
      if (!pf) return;
      dropData();
      finish(End::Refused);
      return;
    default:
      return;
  }
}

void IndependentLink::inAwaitingRelease(uint8_t c, bool command, bool pf) {
  if (isI(c) || isS(c)) {
    if (command && pf) queueControl(kDM | kPF, false);
    return;
  }
  switch (uint8_t(c & ~kPF)) {
    case kSABM:
      queueControl(uint8_t(kDM | (pf ? kPF : 0)), false);
      return;
    case kDISC:
      queueControl(uint8_t(kUA | (pf ? kPF : 0)), false);
      return;
    case kUA:
    case kDM:
      // The answer to our DISC (a DM: the peer had already let go).
      if (!pf) {
        if ((c & ~kPF) == kUA) fault(Fault::UaWithoutF);
        return;
      }
      finish(releaseReason_);
      return;
    default:
      return;
  }
}

void IndependentLink::inConnected(uint8_t c, bool command, bool pf, const uint8_t* info, size_t n,
                                  SimTime now) {
  if (isI(c)) {
    information(c, command, info, n, now);
    return;
  }
  if (isS(c)) {
    supervisory(uint8_t(c & 0x0F), uint8_t(c >> 5), command, pf, now);
    return;
  }
  switch (uint8_t(c & ~kPF)) {
    case kSABM: {
      // The peer starts over. Frames it may not have had are gone with its
      // old state, so ours go too (the station is told); data not yet sent
      // stays when nothing was outstanding. Before anything has passed,
      // though, the SABM is the peer's call again after our UA was lost:
      // answered quietly, and what is out goes again from N(S) 0.
      const bool fresh = counters_.bytesIn == 0 && counters_.bytesAcked == 0 && vr_ == 0;
      if (!fresh) {
        fault(Fault::PeerReset);
        if (!unacked_.empty()) dropData();
      }
      control_.clear();
      queueControl(uint8_t(kUA | (pf ? kPF : 0)), false);
      vs_ = va_ = vr_ = 0;
      rc_ = 0;
      peerBusy_ = rejectSent_ = ackPending_ = false;
      for (Had& h : had_) h = Had{};
      stopT1();
      startT3(now);
      enter(State::Connected);
      return;
    }
    case kDISC:
      dropData();
      control_.clear();
      ackPending_ = false;
      queueControl(uint8_t(kUA | (pf ? kPF : 0)), false);
      finish(End::ByPeer);
      return;
    case kSABME:
      // A request for a new modulo-128 connection: refused, and this one is over.
      dropData();
      control_.clear();
      ackPending_ = false;
      queueControl(uint8_t(kDM | (pf ? kPF : 0)), false);
      finish(End::ByPeer);
      return;
    case kDM:
      dropData();
      control_.clear();
      ackPending_ = false;
      finish(End::Refused);
      return;
    case kUA:
      reestablish(Fault::UnexpectedUa);
      return;
    case kFRMR:
      reestablish(Fault::Frmr);
      return;
    default:
      return;  // UI, XID, TEST and the rest: nothing to do with the connection
  }
}

void IndependentLink::supervisory(uint8_t type, uint8_t nr, bool command, bool pf, SimTime now) {
  if (type != kRR && type != kRNR && type != kREJ) return;  // SREJ is not used here
  if (type == kREJ) ++counters_.rejectsReceived;
  peerBusy_ = type == kRNR;
  if (command && pf) {
    ++counters_.peerPolls;
    answerPoll();
  }
  if (!nrValid(nr)) {
    reestablish(Fault::InvalidNr);
    return;
  }
  if (state_ == State::TimerRecovery && !command && pf) {
    // The answer to our poll: it says what arrived, and the rest goes again.
    ++counters_.pollsAnswered;
    stopT1();
    releaseTo(nr);
    rc_ = 0;
    enter(State::Connected);
    if (unacked_.empty()) {
      startT3(now);
    } else {
      resendFromVa();
      if (peerBusy_) startT1(now);  // nothing goes to a busy peer: poll it later
    }
    return;
  }
  if (type == kREJ) {
    releaseTo(nr);
    resendFromVa();
    if (state_ == State::Connected) {
      stopT1();
      if (unacked_.empty()) startT3(now);
    }
    return;
  }
  if (state_ == State::Connected)
    checkAcknowledged(nr, now);
  else
    releaseTo(nr);
}

void IndependentLink::information(uint8_t c, bool command, const uint8_t* info, size_t n,
                                  SimTime now) {
  if (!command) {
    fault(Fault::IResponse);
    return;
  }
  const uint8_t ns = uint8_t((c >> 1) & 7), nr = uint8_t(c >> 5);
  const bool p = c & kPF;
  if (p) ++counters_.peerPolls;
  if (n > cfg_.maxInfo) {
    reestablish(Fault::InfoTooLong);
    return;
  }
  if (!nrValid(nr)) {
    reestablish(Fault::InvalidNr);
    return;
  }
  if (state_ == State::Connected)
    checkAcknowledged(nr, now);
  else
    releaseTo(nr);

  if (ns == vr_) {
    vr_ = uint8_t((vr_ + 1) & 7);
    rejectSent_ = false;
    had_[ns] = {true, fingerprint(info, n), n, 0};
    counters_.bytesIn += n;
    if (p)
      answerPoll();
    else
      ackPending_ = true;
    if (events.data) events.data(info, n);
    return;
  }

  Had& h = had_[ns];
  if (h.valid && h.size == n && h.hash == fingerprint(info, n)) {
    ++counters_.repeatsReceived;
    ++h.repeats;
    counters_.mostRepeatsOfOne = std::max(counters_.mostRepeatsOfOne, h.repeats);
    if (h.repeats > uint64_t(cfg_.repeatLimit)) {
      giveUp(End::TooManyRepeats);
      return;
    }
  }
  if (rejectSent_) {
    if (p) answerPoll();
    return;
  }
  rejectSent_ = true;
  ++counters_.rejectsSent;
  queueControl(uint8_t(kREJ | (p ? kPF : 0)), false);
}

// ---- sequence numbers ----

bool IndependentLink::nrValid(uint8_t nr) const {
  return ((nr - va_) & 7) <= ((vs_ - va_) & 7);
}

void IndependentLink::releaseTo(uint8_t nr) {
  while (va_ != nr && !unacked_.empty()) {
    const size_t size = unacked_.front().info.size();
    counters_.bytesAcked += size;
    waitingBytes_ -= size;
    unacked_.pop_front();
    va_ = uint8_t((va_ + 1) & 7);
  }
}

void IndependentLink::checkAcknowledged(uint8_t nr, SimTime now) {
  if (peerBusy_) {
    releaseTo(nr);
    // A busy peer is polled on T1 until it can take frames again.
    if (!t1Running()) startT1(now);
    return;
  }
  const bool progress = nr != va_;
  releaseTo(nr);
  if (va_ == vs_) {
    stopT1();
    startT3(now);
  } else if (progress) {
    startT1(now);  // again, for the frames still out
  }
}

void IndependentLink::resendFromVa() {
  vs_ = va_;
}

// ---- what goes out ----

void IndependentLink::queueControl(uint8_t control, bool command, bool startsT1) {
  control_.push_back({control, command, startsT1});
}

void IndependentLink::answerPoll() {
  // This station is never busy: it takes every frame in sequence.
  queueControl(kRR | kPF, false);
}

void IndependentLink::poll() {
  queueControl(kRR | kPF, true, true);
}

bool IndependentLink::canSendI() const {
  // Nothing goes in timer recovery: the answer with F speaks for the
  // frames sent before the poll, and one sent after it would be taken for
  // lost and sent again (and the peer's next N(R) for one never sent).
  if (state_ != State::Connected || peerBusy_) return false;
  const size_t out = size_t((vs_ - va_) & 7);
  if (out >= size_t(cfg_.window)) return false;
  return out < unacked_.size() || !unsent_.empty();
}

bool IndependentLink::hasFrame() const {
  return !control_.empty() || canSendI() || (ackPending_ && connected());
}

bool IndependentLink::takeFrame(LinkFrame& out, SimTime now) {
  out.info.clear();
  for (;;) {
    if (!control_.empty()) {
      const Control c = control_.front();
      control_.pop_front();
      out.control = c.control;
      out.command = c.command;
      if (isS(c.control)) {
        out.control = uint8_t(out.control | (vr_ << 5));
        ackPending_ = false;  // the frame carries N(R)
      }
      if (c.startsT1) {
        stopT3();
        startT1(now);
        if (isS(c.control)) ++counters_.polls;
      }
      return true;
    }
    if (canSendI()) {
      const size_t index = size_t((vs_ - va_) & 7);
      Outgoing* o;
      if (index < unacked_.size()) {
        o = &unacked_[index];
        // The oldest frame out, sent again and again: the peer keeps
        // telling us it lacks it however often it goes. (Frames behind it
        // go again with it whenever it is lost, which says nothing.)
        if (index == 0 && o->sendsFirst > cfg_.retries) {
          giveUp(End::TooManyRepeats);
          continue;
        }
        ++counters_.iResent;
      } else {
        unacked_.push_back(std::move(unsent_.front()));
        unsent_.pop_front();
        o = &unacked_.back();
      }
      ++o->sends;
      if (index == 0) ++o->sendsFirst;
      counters_.mostSendsOfOne = std::max(counters_.mostSendsOfOne, uint64_t(o->sends));
      ++counters_.iSent;
      out.control = uint8_t((vs_ << 1) | (vr_ << 5));
      out.command = true;
      out.info = o->info;
      vs_ = uint8_t((vs_ + 1) & 7);
      ackPending_ = false;
      if (!t1Running()) {
        stopT3();
        startT1(now);
      }
      return true;
    }
    if (ackPending_ && connected()) {
      ackPending_ = false;
      out.control = uint8_t(kRR | (vr_ << 5));
      out.command = false;
      return true;
    }
    return false;
  }
}

// ---- timers ----

void IndependentLink::runTimers(SimTime now) {
  if (t1At_ <= now) {
    stopT1();
    switch (state_) {
      case State::AwaitingConnection:
        if (rc_ >= cfg_.retries) {
          dropData();
          finish(End::RetriedOut);
        } else {
          ++rc_;
          queueControl(kSABM | kPF, true, true);
        }
        break;
      case State::AwaitingRelease:
        if (rc_ >= cfg_.retries) {
          finish(releaseReason_ == End::Released ? End::RetriedOut : releaseReason_);
        } else {
          ++rc_;
          queueControl(kDISC | kPF, true, true);
        }
        break;
      case State::Connected:
        // No acknowledgement in time: ask where the peer is instead of
        // sending everything again.
        rc_ = 1;
        poll();
        enter(State::TimerRecovery);
        break;
      case State::TimerRecovery:
        ++counters_.pollsTimedOut;
        if (rc_ >= cfg_.retries) {
          dropData();
          control_.clear();
          ackPending_ = false;
          queueControl(kDM, false);
          finish(End::RetriedOut);
        } else {
          ++rc_;
          poll();
        }
        break;
      case State::Disconnected:
        break;
    }
  }
  if (t3At_ <= now) {
    stopT3();
    if (state_ == State::Connected) {
      rc_ = 0;
      poll();
      enter(State::TimerRecovery);
    }
  }
}

// ---- set-up, faults and the end ----

void IndependentLink::establish() {
  peerBusy_ = rejectSent_ = ackPending_ = false;
  rc_ = 0;
  control_.clear();
  queueControl(kSABM | kPF, true, true);
  stopT1();
  stopT3();
  enter(State::AwaitingConnection);
}

void IndependentLink::reestablish(Fault why) {
  fault(why);
  ++counters_.reestablished;
  dropData();
  weAsked_ = false;
  establish();
}

void IndependentLink::giveUp(End why) {
  fault(Fault::TooManyRepeats);
  dropData();
  control_.clear();
  ackPending_ = false;
  rc_ = 0;
  releaseReason_ = why;
  queueControl(kDISC | kPF, true, true);
  stopT1();
  stopT3();
  enter(State::AwaitingRelease);
}

void IndependentLink::fault(Fault f) {
  ++counters_.faults;
  if (events.fault) events.fault(f);
}

void IndependentLink::finish(End why) {
  stopT1();
  stopT3();
  enter(State::Disconnected);
  if (events.ended) events.ended(why);
}

void IndependentLink::dropData() {
  counters_.bytesDropped += waitingBytes_;
  unacked_.clear();
  unsent_.clear();
  waitingBytes_ = 0;
  vs_ = va_;
}

void IndependentLink::enter(State s) {
  state_ = s;
  // What holds whatever the way in: no data outside a connection, at most
  // a window of frames out, and V(S) within the frames kept for sending.
  assert(connected() || state_ == State::AwaitingConnection || waitingBytes_ == 0);
  assert(unacked_.size() <= size_t(cfg_.window));
  assert(size_t((vs_ - va_) & 7) <= unacked_.size());
}

}  // namespace kvx::sim
