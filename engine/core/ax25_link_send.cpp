// The sender: once per tick it sends the pending answer - one supervisory
// or unnumbered frame, or a burst of I frames - when its delay has run
// down.
#include <algorithm>

#include "engine/core/ax25_codec.h"
#include "engine/core/ax25_link.h"

namespace kvx {

void AX25CLASS::runSender() {
  if (!sendPending_ || responseDelay_ != 0) return;
  int result = 0;
  if (pending_ & 1) {
    sendSupervisory();
  } else {
    result = sendBurst();
    if (result < 0) return;  // no room: the burst stays pending
  }
  if (pending_ & 0x100) {
    t1Count_ = frack_[result];
    t1Running_ = true;
  }
  sendPending_ = false;
  t3Count_ = params_->TIMER3;
  t3Running_ = true;
}

void AX25CLASS::sendSupervisory() {
  uint8_t control = uint8_t(pending_ & 0xFF);
  const uint8_t low = control & 0x0F;
  if (low == ax25::kRR || low == ax25::kRNR || low == ax25::kREJ) control |= uint8_t(vr_ << 5);
  FrameBuffer* b = allocFrame();
  ax25::buildLinkFrame(b, kissId_, remote_, ownAddr_, digis_[0], digiCount_, sizeof digis_[0],
                       control, (pending_ & 0x100) != 0);
  portTx_->append(b);
}

int AX25CLASS::sendBurst() {
  const size_t w = size_t(window_);
  size_t n = std::min(txCount_, w);
  const size_t waiting = portTx_->count();
  if (waiting > w) return -1;
  if (waiting + n > w) n = w - waiting;
  if (n == 0) return -1;
  // Go-back-N: every burst starts again from the oldest unacknowledged
  // frame.
  const FrameBuffer* p = txQueue_.head;
  for (size_t i = 0; i < n && p; ++i, p = p->next) {
    uint8_t control = uint8_t((((va_ + i) & 7) << 1) | (vr_ << 5));
    if (i == n - 1 && !dama_) control |= ax25::kPF;
    FrameBuffer* b = allocFrame();
    ax25::buildIFrame(b, kissId_, remote_, ownAddr_, digis_[0], digiCount_, sizeof digis_[0],
                      control, pid_, p->data, p->length);
    portTx_->append(b);
  }
  sentAhead_ = uint8_t(std::max<size_t>(sentAhead_, n));
  return int(n) - 1;
}

}  // namespace kvx
