// Making a link, its resets, the tick with its event check and count-down,
// and the owner's requests.
#include "engine/core/ax25_link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/core/ax25_codec.h"

namespace kvx {

AX25CLASS::~AX25CLASS() {
  reset();
}

void AX25CLASS::Create(const char* ownCall, LiveParams& p, GuardedQueue& tx, uint8_t kiss,
                       const LinkTiming& timing, uint8_t pid) {
  pid_ = pid;
  immediate_ = false;
  dama_ = false;
  connectRequest_ = disconnectRequest_ = false;
  status_ = LinkStatus::New;
  std::snprintf(own_, sizeof own_, "%s", ownCall ? ownCall : "");
  ax25::encodeCall(own_, ownAddr_);
  params_ = &p;
  portTx_ = &tx;
  kissId_ = kiss;
  digiCount_ = 0;
  reset();
  timing_ = timing;
  window_ = clampLinkWindow(timing.window);
  std::copy(std::begin(timing.frack), std::end(timing.frack), std::begin(frack_));
  adjustCount_ = 0;
}

void AX25CLASS::setRemote(const uint8_t addr[7]) {
  std::memcpy(remote_, addr, 7);
}

void AX25CLASS::setDigipeaters(const uint8_t* addrs, size_t n, size_t stride) {
  if (!addrs) n = 0;
  n = std::min(n, kMaxDigis);
  std::memset(digis_, 0, sizeof digis_);
  for (size_t i = 0; i < n; ++i) std::memcpy(digis_[i], addrs + i * stride, 7);
  digiCount_ = uint8_t(n);
  if (n == 0) return;
  // Every digipeater adds two hops of air time to the round trip.
  for (int k = 0; k < kFrackEntries - 1; ++k)
    frack_[k] = int32_t(std::min<int64_t>(int64_t(frack_[k]) * int64_t(2 * (n + 1)),
                                          std::numeric_limits<int32_t>::max()));
}

void AX25CLASS::clearQueues() {
  clearQueue(rxQueue_);
  clearQueue(txQueue_);
  rxCount_ = txCount_ = 0;
}

void AX25CLASS::releaseChannelGrab() {
  if (!grabHeld_) return;
  grabHeld_ = false;
  if (grabCount_) grabCount_->fetch_sub(1);
  if (grabRequest_) *grabRequest_ = 1;
}

void AX25CLASS::startSequenceOver() {
  connectRequest_ = disconnectRequest_ = false;
  vr_ = va_ = vs_ = 0;
  sentAhead_ = 0;
  pollOpen_ = dataDue_ = reestablishing_ = earlierAnswerDue_ = false;
  pendingCount_ = 0;
  t1Running_ = t3Running_ = false;
  retries_ = 0;
  holdOffCount_ = 0;
}

void AX25CLASS::reset(bool keepDama) {
  startSequenceOver();
  clearQueues();
  bytesIn_ = bytesAcked_ = 0;
  if (!keepDama) {
    releaseChannelGrab();
    dama_ = false;
  }
  immediate_ = false;
  enterState(LinkState::Disconnected);
}

void AX25CLASS::restart() {
  // A SABM on a running connection: the peer starts over, but what either
  // side has queued is kept and goes again from N(S) 0.
  // Deviation: in every connected state, not only in Connected (the peer's
  // fresh I frames were rejected and ours carried an old N(R)); the DAMA
  // state stays, since the SABM's own DAMA bit has just decided it; and the
  // owner is told that the connection started over - unless the peer has
  // neither sent nor acknowledged anything yet: then the SABM is its call
  // again, after our UA was lost, and what we sent goes again unharmed.
  const bool used = vr_ || va_ || bytesIn_ || bytesAcked_;
  startSequenceOver();
  bytesIn_ = bytesAcked_ = 0;
  immediate_ = true;
  if (used) reset_ = LinkReset::ByPeer;
  enterState(LinkState::Disconnected);
}

void AX25CLASS::reestablish() {
  // Deviation: setting a running link up again after a fault of the peer's
  // (an FRMR, a UA out of place, a poll that never got its answer) keeps
  // what the owner queued, which goes again from N(S) 0 once the UA is in;
  // emptying the queues lost the owner's lines without a word.
  startSequenceOver();
  immediate_ = false;
  reestablishing_ = true;
}

size_t AX25CLASS::unsentFrames() const {
  return txCount_ > framesOut() ? txCount_ - framesOut() : 0;
}

// ---- the owner's side ----

void AX25CLASS::queueData(const uint8_t* p, size_t n) {
  if (!p) n = 0;
  // No I field longer than PACLEN: a stack that takes at most 256 bytes
  // (the AX.25 default) acknowledges a longer frame and drops it, and the
  // far end never gets the line.
  const int32_t paclen = params_ ? params_->PACLEN.load() : kDefaultPaclen;
  const size_t most =
      paclen >= 1 && size_t(paclen) <= kMaxPayload ? size_t(paclen) : size_t(kDefaultPaclen);
  size_t off = 0;
  do {
    const size_t piece = std::min(n - off, most);
    enqueue(txQueue_, copyFrame(p ? p + off : nullptr, piece));
    ++txCount_;
    off += piece;
  } while (off < n);
}

void AX25CLASS::requestConnect() {
  status_ = LinkStatus::Connecting;
  connectRequest_ = true;
}

void AX25CLASS::armForIncoming() {
  connectRequest_ = true;
}

void AX25CLASS::requestDisconnect() {
  disconnectRequest_ = true;
}

FrameBuffer* AX25CLASS::takeReceived() {
  FrameBuffer* b = dequeue(rxQueue_);
  if (b) --rxCount_;
  return b;
}

void AX25CLASS::setDama(bool on) {
  if (on && !dama_) {
    dama_ = true;
    if (grabCount_) {
      grabHeld_ = true;
      grabCount_->fetch_add(1);
      if (grabRequest_) *grabRequest_ = 1;
    }
  } else if (!on && dama_) {
    releaseChannelGrab();
    dama_ = false;
  }
}

void AX25CLASS::attachChannelGrab(std::atomic<int32_t>* count, std::atomic<uint8_t>* request) {
  if (grabHeld_) return;  // the count already holds this link
  grabCount_ = count;
  grabRequest_ = request;
}

// ---- the tick ----

void AX25CLASS::Tick() {
  if (!params_) return;
  if (holdOffCount_ == 0) {
    checkEvents();
    runSender();
  }
  countDown();
}

void AX25CLASS::countDown() {
  for (size_t i = 0; i < pendingCount_; ++i)
    if (pending_[i].delay > 0) --pending_[i].delay;
  if (t1Running_ && t1Count_ > 0 && !dama_) --t1Count_;
  if (t3Running_ && t3Count_ > 0) --t3Count_;
  if (holdOffCount_ > 0) --holdOffCount_;
}

void AX25CLASS::checkEvents() {
  LinkEvent event;
  if (connectRequest_) {
    connectRequest_ = false;
    reset();
    status_ = LinkStatus::Connecting;
    event = LinkEvent::ConnectRequest;
  } else if (disconnectRequest_) {
    disconnectRequest_ = false;
    status_ = LinkStatus::Disconnecting;
    event = LinkEvent::DisconnectRequest;
  } else if (t1Running_ && t1Count_ == 0) {
    // An earlier answer that has not come by now is lost: T1's poll asks
    // again.
    earlierAnswerDue_ = false;
    if (retries_++ < params_->RETRIES) {
      event = LinkEvent::T1Expired;
    } else {
      t1Running_ = false;
      status_ = LinkStatus::RetriedOut;
      event = LinkEvent::RetriedOut;
    }
  } else if (t3Running_ && t3Count_ == 0) {
    t3Running_ = false;
    event = dama_ ? LinkEvent::T3ExpiredDama : LinkEvent::T3Expired;
  } else if (!dama_ && !dataDue_ && !pollOpen_ && unsentFrames() > 0 &&
             framesOut() < size_t(window_)) {
    // Deviation: new data goes while earlier frames are still out, as long
    // as the window has room and no poll awaits its answer (the table
    // waited for T1 to stop, and every acknowledgement stopped it, so the
    // whole window went again each time).
    event = LinkEvent::DataToSend;
  } else {
    return;
  }
  apply(event, Cause::Tick, true);
}

}  // namespace kvx
