// The sender: once per tick it sends the answers and commands of the
// table that are due, oldest first, and then the data the table lets go.
//
// Nothing overtakes an answer: when something behind an answer is due
// (data, a later answer) the answer goes first, even before its own delay
// has run down, so a REJ, an F or a UA is never lost to what follows and
// never kept back by it. A plain RR (no F) that would go with data is left
// out: the first I frame carries the same N(R).
#include <algorithm>

#include "engine/core/ax25_codec.h"
#include "engine/core/ax25_link.h"

namespace kvx {

namespace {

bool plainAcknowledgement(int32_t code) {
  return (code & ~int32_t(ax25::kPF)) == ax25::kRR && !(code & ax25::kPF);
}

}  // namespace

bool AX25CLASS::mayStartBurst() const {
  if (!dataDue_ || pollOpen_) return false;
  // Not to a busy peer, and only within a connection.
  if (state_ != LinkState::Connected && state_ != LinkState::RejectSent &&
      state_ != LinkState::AwaitingAck)
    return false;
  const size_t w = size_t(window_);
  return unsentFrames() > 0 && framesOut() < w && portTx_->count() < w;
}

void AX25CLASS::runSender() {
  size_t go = 0;
  bool unnumbered = false;
  for (size_t i = 0; i < pendingCount_; ++i)
    if (pending_[i].delay == 0) go = i + 1;
  // A UA or DM goes in a tick of its own: the peer takes data only once it
  // has heard it.
  for (size_t i = 0; i < pendingCount_; ++i)
    if ((pending_[i].code & 3) == 3 && !(pending_[i].code & 0x100)) unnumbered = true;
  const bool wantBurst = !unnumbered && mayStartBurst();
  if (wantBurst) go = pendingCount_;
  // The data goes only if the answers ahead of it leave room in the port's
  // queue; a plain RR is left out only when an I frame does carry its N(R).
  size_t ahead = 0;
  for (size_t i = 0; i < go; ++i)
    if (!plainAcknowledgement(pending_[i].code)) ++ahead;
  const bool burst = wantBurst && portTx_->count() + ahead < size_t(window_);
  for (size_t i = 0; i < go; ++i)
    if (!(burst && plainAcknowledgement(pending_[i].code))) sendControl(pending_[i]);
  std::copy(pending_ + go, pending_ + pendingCount_, pending_);
  pendingCount_ -= go;
  const bool sent = burst && sendBurst();
  // Data the table let go that cannot go yet (the window is full, a poll
  // is open, the TNC has enough) goes at the first tick that it can.
  if (sent || unsentFrames() == 0) dataDue_ = false;
  if (go == 0 && !sent) return;
  t3Count_ = params_->TIMER3;
  t3Running_ = true;
}

void AX25CLASS::sendControl(const Pending& p) {
  uint8_t control = uint8_t(p.code & 0xFF);
  const uint8_t low = control & 0x0F;
  // A REJ whose gap an I frame in sequence has filled since says RR.
  if (low == ax25::kREJ && p.vr != vr_) control = uint8_t(ax25::kRR | (control & ax25::kPF));
  if (low == ax25::kRR || low == ax25::kRNR || low == ax25::kREJ) control |= uint8_t(vr_ << 5);
  const bool command = p.code & 0x100;
  FrameBuffer* b = allocFrame();
  ax25::buildLinkFrame(b, kissId_, remote_, ownAddr_, digis_[0], digiCount_, sizeof digis_[0],
                       control, command);
  portTx_->append(b);
  if (!command) return;
  // A SABM, a DISC or a poll: T1 waits for its answer.
  t1Count_ = t1Grace_ = frack_[0];
  t1Running_ = true;
  if (low == ax25::kRR) pollOpen_ = true;
}

bool AX25CLASS::sendBurst() {
  const size_t w = size_t(window_);
  size_t n = std::min(unsentFrames(), w - framesOut());
  const size_t waiting = portTx_->count();
  if (waiting >= w) return false;
  if (waiting + n > w) n = w - waiting;
  if (n == 0) return false;
  // From V(S): frames already out are not sent again here (they go again
  // only when a REJ or the answer to a poll has set V(S) back to them).
  const FrameBuffer* p = txQueue_.head;
  for (size_t skip = framesOut(); skip > 0 && p; --skip) p = p->next;
  for (size_t i = 0; i < n && p; ++i, p = p->next) {
    uint8_t control = uint8_t((((vs_ + i) & 7) << 1) | (vr_ << 5));
    if (i == n - 1 && !dama_) control |= ax25::kPF;
    FrameBuffer* b = allocFrame();
    ax25::buildIFrame(b, kissId_, remote_, ownAddr_, digis_[0], digiCount_, sizeof digis_[0],
                      control, pid_, p->data, p->length);
    portTx_->append(b);
  }
  vs_ = uint8_t((vs_ + n) & 7);
  sentAhead_ = uint8_t(std::max(size_t(sentAhead_), framesOut()));
  // The last frame's P asks for the peer's N(R); T1 waits for that answer
  // (under a DAMA master it waits for the next poll, and stands still).
  // Deviation: every burst starts T1, whichever cell of the table let the
  // data go; frames out without a timer were recovered only by T3.
  if (!dama_) pollOpen_ = true;
  t1Count_ = t1Grace_ = frack_[std::min(n, size_t(kFrackEntries)) - 1];
  t1Running_ = true;
  return true;
}

}  // namespace kvx
