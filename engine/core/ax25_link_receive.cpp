// Frames from the peer: where the control byte is, acknowledgement by
// N(R), the event each frame raises, and the adaptive window.
#include <algorithm>

#include "engine/core/ax25_codec.h"
#include "engine/core/ax25_link.h"

namespace kvx {

namespace {

bool inConnection(LinkState s) {
  return s != LinkState::Disconnected && s != LinkState::AwaitingConnection &&
         s != LinkState::AwaitingRelease;
}

bool isReject(LinkEvent e) {
  return e == LinkEvent::REJCommandP || e == LinkEvent::REJCommand ||
         e == LinkEvent::REJResponseF || e == LinkEvent::REJResponse;
}

// The event of a supervisory frame: type by command or response, P/F set
// or not.
LinkEvent supervisoryEvent(LinkEvent commandP, bool command, bool pf) {
  // In LinkEvent, each type's command events (P set, clear) and response
  // events (F set, clear) are pairs in this order.
  const int base =
      int(commandP) + (command ? 0 : int(LinkEvent::RRResponseF) - int(LinkEvent::RRCommandP));
  return LinkEvent(base + (pf ? 0 : 1));
}

}  // namespace

bool AX25CLASS::Receive(FrameBuffer* f) {
  if (!f) return false;
  const bool accepted = receive(f->data, f->length);
  freeFrame(f);
  return accepted;
}

bool AX25CLASS::receive(const uint8_t* frame, size_t len) {
  if (!frame || !params_ || len < ax25::kMinFrame) return false;
  // The control byte follows this frame's own address field, which ends
  // with the address that carries the end bit.
  const ax25::AddressField addr = ax25::AddressField::parse(frame + 1, len - 1);
  if (!addr.hasControl()) return false;
  const size_t ctl = 1 + addr.size();
  if (state_ == LinkState::Disconnected) {
    // The DAMA state stays: the engine has just set it from this very
    // frame's DAMA bit. Deviation: the reset cleared it, so a DAMA
    // master's SABM opened a link that sent unpolled until the master's
    // next frame.
    reset(/*keepDama=*/true);
    ax25::copyAddress(addr.source(), remote_);
  }
  if (adjustCount_ != 0) --adjustCount_;
  const LinkState stateBefore = state_;
  const int32_t retriesBefore = retries_;
  retries_ = 0;
  const uint8_t c = frame[ctl];
  if (c & 1)
    receiveSupervisory(c, ax25::isCommand(frame));
  else
    receiveInformation(frame, len, ctl + 2, c);
  // Deviation: a frame no longer stops T1 whatever it is; T1 runs while it
  // times something (a poll of ours, a busy peer, a SABM or DISC). A link
  // that waits for the answer to its SABM or DISC keeps that wait, and its
  // count of tries, when some other frame of the peer's comes (a late RR
  // of the connection, crossing the DISC on the air): stopped, the SABM or
  // DISC was never sent again, and after a lost DISC the link hung half
  // closed until the peer polled it.
  if (inConnection(state_))
    followT1();
  else if (state_ == stateBefore &&
           (state_ == LinkState::AwaitingRelease || state_ == LinkState::AwaitingConnection))
    retries_ = retriesBefore;
  t3Count_ = params_->TIMER3;
  t3Running_ = true;
  return true;
}

void AX25CLASS::acknowledge(uint8_t nr) {
  nr &= 7;
  // An N(R) beyond the frames sent names nothing we can have delivered:
  // taking it would throw away data never sent.
  if (uint8_t((nr - va_) & 7) > sentAhead_) return;
  const size_t acked = size_t((nr - va_) & 7);
  // The peer has had frames sent after its REJ: the answer to the poll
  // before it, had it come at all, came before this.
  if (acked > 0) earlierAnswerDue_ = false;
  const bool pastVs = acked > framesOut();
  while (nr != va_ && txQueue_.head) {
    FrameBuffer* b = dequeue(txQueue_);
    --txCount_;
    bytesAcked_ += b->length;
    freeFrame(b);
    va_ = uint8_t((va_ + 1) & 7);
    if (sentAhead_) --sentAhead_;
  }
  // Frames set to go again that the peer had after all stay with it.
  if (pastVs) vs_ = va_;
  // Everything sent is acknowledged: no answer to a poll is still needed.
  if (acked > 0 && sentAhead_ == 0) pollOpen_ = false;
}

void AX25CLASS::followT1() {
  const bool busy = state_ == LinkState::PeerBusy || state_ == LinkState::PeerBusyAwaitingAck ||
                    state_ == LinkState::PeerBusyRejectSent;
  if (!pollOpen_ && !(busy && txCount_ > 0)) {
    t1Running_ = false;
    return;
  }
  // Deviation: a busy peer that our data waits for is polled on T1 (RR
  // with P) until it can take frames again; after an RNR nothing started
  // T1, and recovery waited for T3.
  const int32_t full = frack_[std::clamp(framesOut(), size_t(1), size_t(kFrackEntries)) - 1];
  if (!t1Running_) {
    t1Running_ = true;
    t1Count_ = full;
    t1Grace_ = full;
    return;
  }
  // While the peer sends, our frames wait for the channel in the TNC: T1
  // counts on from the peer's latest frame, by at most one FRACK more in
  // all. (A T1 that ran out under a long burst of the peer's polled a
  // second time; the late answer to the first poll was then taken for the
  // answer to the next burst, which went twice. Without a bound, a peer
  // that never stops sending kept T1 from ever running out.)
  const int32_t more = std::min(std::max(full - t1Count_, 0), t1Grace_);
  t1Count_ += more;
  t1Grace_ -= more;
}

LinkEvent AX25CLASS::answerDamaPoll(LinkEvent event) {
  // The DAMA master's poll is answered with the data that waits, from the
  // oldest frame it has not acknowledged.
  if (!txQueue_.head || !dama_) return event;
  vs_ = va_;
  return LinkEvent::DataToSend;
}

void AX25CLASS::adaptWindow(LinkEvent event, bool raised) {
  // The window adapts: a reject costs one frame of window and holds growth
  // back; a quiet stretch earns one frame back.
  if (raised && isReject(event) && window_ > 1 && window_ > timing_.minWindow) {
    --window_;
    adjustCount_ = 10;
  }
  if (adjustCount_ == 0 && window_ < kMaxWindow && window_ < timing_.maxWindow) {
    ++window_;
    adjustCount_ = 5;
  }
}

void AX25CLASS::receiveSupervisory(uint8_t c, bool command) {
  const bool pf = c & ax25::kPF;
  bool raised = true;
  LinkEvent event = LinkEvent::SABM;
  if ((c & 3) == 1) {
    const uint8_t type = c & 0x0F;
    if (type == ax25::kRR || type == ax25::kRNR || type == ax25::kREJ) {
      const uint8_t nr = uint8_t(c >> 5);
      acknowledge(nr);
      const bool answer = !command && pf;
      if (type == ax25::kREJ) {
        // The peer lacks N(R): everything from there goes again. A REJ
        // that is not the answer to our open poll was sent before the
        // peer heard that poll (still in the TNC, or on the air): the
        // poll's own answer is still to come, and it will name the same
        // gap.
        earlierAnswerDue_ = pollOpen_ && !answer;
        earlierAnswerNr_ = nr;
        vs_ = va_;
        pollOpen_ = false;
      } else if (answer && earlierAnswerDue_ && nr == earlierAnswerNr_) {
        // That answer, after the frames the REJ asked for went again (or
        // while they wait): it says nothing of them, and sending them a
        // second time would only give the peer repeats. Our open poll
        // stays open; T1 times it.
        earlierAnswerDue_ = false;
      } else if (answer && pollOpen_) {
        // The answer to our poll: the peer has seen everything we sent
        // before it, so what it still lacks was lost and goes again.
        earlierAnswerDue_ = false;
        pollOpen_ = false;
        vs_ = va_;
      }
    }
    if (type == ax25::kRR)
      event = answerDamaPoll(supervisoryEvent(LinkEvent::RRCommandP, command, pf));
    else if (type == ax25::kREJ)
      event = supervisoryEvent(LinkEvent::REJCommandP, command, pf);
    else if (type == ax25::kRNR)
      event = supervisoryEvent(LinkEvent::RNRCommandP, command, pf);
    else
      raised = false;
  } else {
    switch (uint8_t(c & ~ax25::kPF)) {
      case ax25::kSABM:
        event = LinkEvent::SABM;
        break;
      case ax25::kDISC:
        event = LinkEvent::DISC;
        break;
      case ax25::kUA:
        event = LinkEvent::UA;
        break;
      case ax25::kDM:
        event = LinkEvent::DM;
        break;
      case ax25::kFRMR:
        event = LinkEvent::FRMR;
        break;
      default:
        raised = false;  // a UI frame, or a control value no frame has
        break;
    }
  }
  // For every supervisory or unnumbered frame, with or without an event.
  if (timing_.automatic) adaptWindow(event, raised);
  if (!raised) return;
  if (event == LinkEvent::SABM && inConnection(state_)) restart();
  apply(event, Cause::PeerControl, pf);
}

void AX25CLASS::receiveInformation(const uint8_t* frame, size_t len, size_t info, uint8_t c) {
  const bool p = c & ax25::kPF;
  const bool inSequence = ((c >> 1) & 7) == vr_;
  if (!inConnection(state_)) {
    // Outside a connection nothing is taken, and the sequence means
    // nothing: the table looks at P alone.
    apply(p ? LinkEvent::IFrameP : LinkEvent::IFrame, Cause::PeerInformation, p);
    return;
  }
  acknowledge(uint8_t(c >> 5));
  LinkEvent event = p ? LinkEvent::OutOfSequenceP : LinkEvent::OutOfSequence;
  if (inSequence) {
    vr_ = uint8_t((vr_ + 1) & 7);
    const size_t n = len > info ? len - info : 0;
    bytesIn_ += uint32_t(n);
    enqueue(rxQueue_, copyFrame(frame + info, n));
    ++rxCount_;
    event = answerDamaPoll(p ? LinkEvent::IFrameP : LinkEvent::IFrame);
  }
  apply(event, Cause::PeerInformation, p);
}

}  // namespace kvx
