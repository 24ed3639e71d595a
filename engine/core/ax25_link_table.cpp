// The link's table of events by states, the one function that reads it,
// and the one function through which the state changes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/core/ax25_codec.h"
#include "engine/core/ax25_link.h"

namespace kvx {

namespace {

// Frame codes: the control value of the answer, plus 0x100 when it goes
// out as a command. An even code sends the pending I frames as a burst (as
// a command burst, which starts T1, with 0x100).
constexpr int16_t kNone = -1;
constexpr int16_t I_ = 0x000, Ic = 0x100;
constexpr int16_t RR = 0x001, REJ = 0x009, DM = 0x00F, UA = 0x063;
constexpr int16_t RRc = 0x101, SABMc = 0x12F, DISCc = 0x143;

bool validCode(int32_t code) {
  switch (code & ~int32_t(ax25::kPF)) {
    case I_:
    case Ic:
    case RR:
    case REJ:
    case DM:
    case UA:
    case RRc:
    case SABMc:
    case DISCc:
      return true;
    default:
      return false;
  }
}

struct Cell {
  int16_t answer;  // a frame code, or kNone
  LinkState next;
  // An I frame outside a connection sets T1 running without loading its
  // count (when that count is 0, the next tick polls at once).
  bool runT1 = false;
};

using S = LinkState;
constexpr S D = S::Disconnected, W = S::AwaitingConnection, R = S::AwaitingRelease,
            C = S::Connected, J = S::RejectSent, A = S::AwaitingAck, B = S::PeerBusy,
            BA = S::PeerBusyAwaitingAck, BJ = S::PeerBusyRejectSent;
constexpr Cell T1(LinkState s) {
  return {kNone, s, true};
}

// Rows are the events in LinkEvent order, columns the states in LinkState
// order: Disconnected, AwaitingConnection, AwaitingRelease, Connected,
// RejectSent, AwaitingAck, PeerBusy, PeerBusyAwaitingAck,
// PeerBusyRejectSent.
//
// Deviations from the table the link was first written to, each a fault
// seen against other stacks:
// - A DM in a connected state ends the link (Disconnected, and the owner
//   hears of it); it used to set the link up again with a SABM, silently.
// - An I frame without a connection: one with P is answered with DM and
//   F, any other is passed over; they used to run T1, which ended in a
//   retried-out notice for a link nobody had made. Outside a connection I
//   frames are told apart by P alone, so the Disconnected cells of the
//   two OutOfSequence rows are never reached; they hold what those of
//   IFrameP and IFrame hold.
// - An I frame out of sequence with P gets its answer with F wherever no
//   REJ answers it (the table passed over its P).
// - An I frame out of sequence in Connected is rejected once: the link
//   goes to RejectSent, where later ones are not rejected again until one
//   in sequence fills the gap (as under a busy peer). A REJ for every
//   such frame reached the peer after it had sent the gap's frames again,
//   and made it send them once more, or take our next N(R) for one it
//   never sent.
// clang-format off
constexpr Cell kTable[kLinkEvents][kLinkStates] = {
/* IFrameP           */ {{DM, D},     T1(W),       T1(R),       {RR, C},     {RR, C},     {RR, A},     {RR, B},     {RR, BA},    {RR, B}},
/* IFrame            */ {{kNone, D},  T1(W),       T1(R),       {RR, C},     {RR, C},     {I_, A},     {RR, B},     {RR, BA},    {RR, B}},
/* RRCommandP        */ {{DM, D},     {kNone, W},  {DM, D},     {RR, C},     {RR, J},     {RR, A},     {RR, C},     {RR, A},     {RR, J}},
/* RRCommand         */ {{kNone, D},  {kNone, W},  {kNone, R},  {I_, C},     {I_, J},     {I_, A},     {I_, C},     {I_, A},     {I_, J}},
/* REJCommandP       */ {{DM, D},     {kNone, W},  {DM, D},     {RR, C},     {RR, J},     {RR, A},     {RR, C},     {RR, A},     {RR, J}},
/* REJCommand        */ {{kNone, D},  {kNone, W},  {kNone, R},  {I_, C},     {I_, J},     {I_, A},     {I_, C},     {I_, A},     {I_, J}},
/* RNRCommandP       */ {{DM, D},     {kNone, W},  {DM, D},     {RR, B},     {RR, BJ},    {RR, BA},    {RR, B},     {RR, BA},    {RR, BJ}},
/* RNRCommand        */ {{kNone, D},  {kNone, W},  {kNone, R},  {kNone, B},  {kNone, BJ}, {kNone, BA}, {kNone, B},  {kNone, BA}, {kNone, BJ}},
/* SABM              */ {{UA, C},     {UA, C},     {DM, D},     {UA, C},     {UA, C},     {UA, C},     {UA, C},     {UA, C},     {UA, C}},
/* DISC              */ {{DM, D},     {DM, D},     {UA, D},     {UA, D},     {UA, D},     {UA, D},     {UA, D},     {UA, D},     {UA, D}},
/* RRResponseF       */ {{kNone, D},  {kNone, W},  {kNone, R},  {I_, C},     {I_, J},     {I_, C},     {I_, C},     {I_, C},     {I_, J}},
/* RRResponse        */ {{kNone, D},  {kNone, W},  {kNone, R},  {I_, C},     {I_, J},     {I_, A},     {I_, C},     {I_, A},     {I_, J}},
/* REJResponseF      */ {{kNone, D},  {kNone, W},  {kNone, R},  {I_, C},     {I_, J},     {I_, C},     {I_, C},     {I_, C},     {I_, J}},
/* REJResponse       */ {{kNone, D},  {kNone, W},  {kNone, R},  {I_, C},     {I_, J},     {I_, A},     {I_, C},     {I_, A},     {I_, J}},
/* RNRResponseF      */ {{kNone, D},  {kNone, W},  {kNone, R},  {kNone, B},  {kNone, BJ}, {kNone, B},  {kNone, B},  {kNone, BA}, {kNone, BJ}},
/* RNRResponse       */ {{kNone, D},  {kNone, W},  {kNone, R},  {kNone, B},  {kNone, BJ}, {kNone, BA}, {kNone, B},  {kNone, BA}, {kNone, BJ}},
/* UA                */ {{kNone, D},  {kNone, C},  {kNone, D},  {kNone, C},  {SABMc, W},  {SABMc, W},  {SABMc, W},  {SABMc, W},  {SABMc, W}},
/* DM                */ {{kNone, D},  {kNone, D},  {kNone, D},  {kNone, D},  {kNone, D},  {kNone, D},  {kNone, D},  {kNone, D},  {kNone, D}},
/* FRMR              */ {{kNone, D},  {kNone, W},  {kNone, R},  {SABMc, W},  {SABMc, W},  {SABMc, W},  {SABMc, W},  {SABMc, W},  {SABMc, W}},
/* ConnectRequest    */ {{SABMc, W},  {kNone, W},  {SABMc, W},  {SABMc, W},  {SABMc, W},  {SABMc, W},  {SABMc, W},  {SABMc, W},  {SABMc, W}},
/* DisconnectRequest */ {{kNone, D},  {DISCc, R},  {kNone, R},  {DISCc, R},  {DISCc, R},  {DISCc, R},  {DISCc, R},  {DISCc, R},  {DISCc, R}},
/* T1Expired         */ {{kNone, D},  {SABMc, W},  {DISCc, R},  {RRc, A},    {RRc, A},    {RRc, A},    {RRc, BA},   {RRc, BA},   {RRc, BA}},
/* T3Expired         */ {{kNone, D},  {SABMc, W},  {DISCc, R},  {RRc, A},    {RRc, A},    {kNone, A},  {RRc, BA},   {kNone, BA}, {RRc, BA}},
/* RetriedOut        */ {{kNone, D},  {kNone, D},  {kNone, D},  {kNone, C},  {SABMc, W},  {SABMc, W},  {kNone, B},  {SABMc, W},  {kNone, BJ}},
/* OutOfSequenceP    */ {{DM, D},     T1(W),       T1(R),       {REJ, J},    {RR, J},     {RR, A},     {REJ, BJ},   {RR, BA},    {RR, BJ}},
/* OutOfSequence     */ {{kNone, D},  T1(W),       T1(R),       {REJ, J},    {kNone, J},  {kNone, A},  {REJ, BJ},   {kNone, BA}, {kNone, BJ}},
/* DataToSend        */ {{kNone, D},  {kNone, W},  {kNone, R},  {Ic, C},     {kNone, J},  {Ic, C},     {kNone, B},  {kNone, BA}, {kNone, BJ}},
/* T3ExpiredDama     */ {{kNone, D},  {DISCc, R},  {kNone, R},  {DISCc, R},  {DISCc, R},  {DISCc, R},  {DISCc, R},  {DISCc, R},  {DISCc, R}},
};
// clang-format on

// What differs between the causes of an event.
struct CauseRules {
  // The status follows the state: Disconnected on entering it (unless the
  // link retried out, or was still calling), Connected on entering
  // Connected from Disconnected or AwaitingConnection; entering
  // AwaitingConnection resets the link and sets T1 running unloaded.
  bool statusRules;
  // The answer goes out with P/F and without delay whatever the frame; a
  // frame's own P/F decides otherwise.
  bool alwaysPoll;
  // An answer stops T1 and holds the link silent for the hold-off (none
  // after a UA or DM), except on a DAMA link; a restarting peer hears its
  // answer at once.
  bool answerRules;
};
constexpr CauseRules kCauses[] = {
    /* Tick            */ {false, true, false},
    /* PeerControl     */ {true, false, true},
    /* PeerInformation */ {false, false, false},
};

const char* const kStateNames[kLinkStates] = {"disconnected",
                                              "awaiting connection",
                                              "awaiting release",
                                              "connected",
                                              "reject sent",
                                              "awaiting acknowledgement",
                                              "peer busy",
                                              "peer busy, awaiting acknowledgement",
                                              "peer busy, reject sent"};

}  // namespace

const char* linkStateName(LinkState s) {
  return size_t(s) < kLinkStates ? kStateNames[size_t(s)] : "?";
}

namespace {

bool inConnection(LinkState s) {
  return s != LinkState::Disconnected && s != LinkState::AwaitingConnection &&
         s != LinkState::AwaitingRelease;
}

bool isCommandCode(int32_t code) {
  return code & 0x100;
}
bool isSupervisoryResponse(int32_t code) {
  return (code & 3) == 1 && !isCommandCode(code);
}
bool isUnnumberedResponse(int32_t code) {
  return (code & 3) == 3 && !isCommandCode(code);
}

}  // namespace

void AX25CLASS::apply(LinkEvent event, Cause cause, bool pf) {
  const Cell& cell = kTable[size_t(event)][size_t(state_)];
  const CauseRules& rules = kCauses[size_t(cause)];
  const LinkState s = state_, t = cell.next;
  if (rules.statusRules) {
    if (t == LinkState::Disconnected) {
      if ((s != LinkState::Disconnected && status_ != LinkStatus::RetriedOut) ||
          (s == LinkState::Disconnected && status_ != LinkStatus::Connecting))
        status_ = LinkStatus::Disconnected;
    } else if (t == LinkState::AwaitingConnection) {
      // Running without a fresh count: an expired T1 sends the SABM at the
      // next tick. A running link (or one being set up again) keeps what
      // the owner queued.
      if (inConnection(s) || reestablishing_)
        reestablish();
      else
        reset();
      t1Running_ = true;
    } else if (t == LinkState::Connected &&
               (s == LinkState::Disconnected || s == LinkState::AwaitingConnection)) {
      if (s == LinkState::AwaitingConnection && reestablishing_) reset_ = LinkReset::Reestablished;
      reestablishing_ = false;
      status_ = LinkStatus::Connected;
    }
  }
  enterState(t);
  // Nothing is timed in Disconnected.
  if (t == LinkState::Disconnected) t1Running_ = t3Running_ = false;
  if (cell.runT1) t1Running_ = true;
  if (cell.answer == kNone) return;
  if ((cell.answer & 1) == 0) {
    // I or Ic: the waiting data may go (the sender starts T1 for it).
    dataDue_ = true;
  } else if (isCommandCode(cell.answer) || rules.alwaysPoll || pf) {
    // Deviation: a command of ours (SABM, DISC, the RR poll) always asks
    // for its answer with P; the SABM after a DM or FRMR went without it.
    queueAnswer(cell.answer | ax25::kPF, 0);
  } else {
    queueAnswer(cell.answer, timing_.responseTime);
  }
  if (rules.answerRules && !dama_) {
    const uint8_t frame = uint8_t(cell.answer & 0xFF);
    // Deviation: a hold-off already running is not made longer, so a peer
    // that keeps sending cannot keep an answer back (one was held 20 s).
    if (frame == ax25::kDM || frame == ax25::kUA)
      holdOffCount_ = 0;
    else if (holdOffCount_ == 0)
      holdOffCount_ = timing_.holdOff;
    if (immediate_ && (cell.answer & 1) && pendingCount_ > 0) {
      // The restarted peer hears its UA at once. Deviation: once only; the
      // sender used to repeat it, and a stack that sets a link up again on
      // a UA it did not ask for looped SABM, UA, UA.
      sendControl(pending_[pendingCount_ - 1]);
      --pendingCount_;
      immediate_ = false;
    }
  }
}

void AX25CLASS::queueAnswer(int32_t code, int32_t delay) {
  auto drop = [this](bool (*what)(int32_t)) {
    size_t k = 0;
    for (size_t i = 0; i < pendingCount_; ++i)
      if (!what(pending_[i].code)) pending_[k++] = pending_[i];
    pendingCount_ = k;
  };
  if (isUnnumberedResponse(code)) {
    // A UA or DM answers a SABM or DISC: what was said before it no longer
    // holds.
    drop(isUnnumberedResponse);
    drop(isSupervisoryResponse);
  } else if (isSupervisoryResponse(code)) {
    for (size_t i = 0; i < pendingCount_; ++i) {
      Pending& p = pending_[i];
      if (!isSupervisoryResponse(p.code)) continue;
      // One RR or REJ carries all there is to say: a REJ still stands unless
      // an I frame in sequence has filled its gap since (then the new
      // answer is an RR); F if either had it, and then at once; otherwise
      // the response time counts again from this frame, so that frames
      // still coming in are acknowledged together.
      const bool rej =
          (code & 0x0F) == ax25::kREJ || ((p.code & 0x0F) == ax25::kREJ && p.vr == vr_);
      const bool f = (p.code | code) & ax25::kPF;
      p.code = (rej ? ax25::kREJ : ax25::kRR) | (f ? ax25::kPF : 0);
      p.delay = f ? 0 : delay;
      p.vr = vr_;
      return;
    }
  } else {
    // Our command: a SABM or DISC takes the place of any other; a poll
    // gives way to them.
    const uint8_t u = uint8_t(code & ~ax25::kPF);
    const bool poll = (u & 3) == 1;
    for (size_t i = 0; i < pendingCount_; ++i)
      if (isCommandCode(pending_[i].code) && poll) return;
    drop(isCommandCode);
    if (u == ax25::kSABM) drop(isSupervisoryResponse);
  }
  if (pendingCount_ < kMaxPending) pending_[pendingCount_++] = {code, delay, vr_};
}

void AX25CLASS::enterState(LinkState next) {
  state_ = next;
  checkInvariants();
}

void AX25CLASS::checkInvariants() const {
  const char* broken = nullptr;
  if (size_t(state_) >= kLinkStates)
    broken = "state outside the table";
  else if (vr_ > 7 || va_ > 7)
    broken = "sequence number outside 0 to 7";
  else if (sentAhead_ > 7 || sentAhead_ > txCount_)
    broken = "more frames in flight than queued";
  else if ((txCount_ == 0) != (txQueue_.head == nullptr) ||
           (rxCount_ == 0) != (rxQueue_.head == nullptr))
    broken = "queue count and queue disagree";
  else if (window_ < 1 || window_ > kMaxWindow)
    broken = "window outside 1 to 7";
  else if (grabHeld_ && !dama_)
    broken = "channel grab held by a link that is not a DAMA link";
  else if (t1Count_ < 0 || t3Count_ < 0 || responseDelay() < 0 || holdOffCount_ < 0)
    broken = "a timer below 0";
  else if (((vs_ - va_) & 7) > sentAhead_)
    broken = "V(S) beyond the frames sent";
  else if (pendingCount_ > kMaxPending)
    broken = "too many answers pending";
  for (size_t i = 0; !broken && i < pendingCount_; ++i)
    if (!validCode(pending_[i].code) || (pending_[i].code & 1) == 0)
      broken = "an answer pending that the table does not name";
  if (!broken) return;
  // A broken invariant is a fault of this class, never of the peer: a
  // debug build (the tests' sanitizer build, the fuzzer) stops at once.
  std::fprintf(stderr, "kvxpe: link %s: %s\n", own_, broken);
#ifndef NDEBUG
  std::abort();
#endif
}

}  // namespace kvx
