// The link's table of events by states, the one function that reads it,
// and the one function through which the state changes.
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
// clang-format off
constexpr Cell kTable[kLinkEvents][kLinkStates] = {
/* IFrameP           */ {T1(D),       T1(W),       T1(R),       {RR, C},     {RR, C},     {RR, A},     {RR, B},     {RR, BA},    {RR, B}},
/* IFrame            */ {T1(D),       T1(W),       T1(R),       {RR, C},     {RR, C},     {I_, A},     {RR, B},     {RR, BA},    {RR, B}},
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
/* DM                */ {{kNone, D},  {kNone, D},  {kNone, D},  {SABMc, W},  {SABMc, W},  {SABMc, W},  {SABMc, W},  {SABMc, W},  {SABMc, W}},
/* FRMR              */ {{kNone, D},  {kNone, W},  {kNone, R},  {SABMc, W},  {SABMc, W},  {SABMc, W},  {SABMc, W},  {SABMc, W},  {SABMc, W}},
/* ConnectRequest    */ {{SABMc, W},  {kNone, W},  {SABMc, W},  {SABMc, W},  {SABMc, W},  {SABMc, W},  {SABMc, W},  {SABMc, W},  {SABMc, W}},
/* DisconnectRequest */ {{kNone, D},  {DISCc, R},  {kNone, R},  {DISCc, R},  {DISCc, R},  {DISCc, R},  {DISCc, R},  {DISCc, R},  {DISCc, R}},
/* T1Expired         */ {{kNone, D},  {SABMc, W},  {DISCc, R},  {RRc, A},    {RRc, A},    {RRc, A},    {RRc, BA},   {RRc, BA},   {RRc, BA}},
/* T3Expired         */ {{kNone, D},  {SABMc, W},  {DISCc, R},  {RRc, A},    {RRc, A},    {kNone, A},  {RRc, BA},   {kNone, BA}, {RRc, BA}},
/* RetriedOut        */ {{kNone, D},  {kNone, D},  {kNone, D},  {kNone, C},  {SABMc, W},  {SABMc, W},  {kNone, B},  {SABMc, W},  {kNone, BJ}},
/* OutOfSequence     */ {T1(D),       T1(W),       T1(R),       {REJ, C},    {kNone, J},  {kNone, A},  {REJ, BJ},   {kNone, BA}, {kNone, BJ}},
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

bool AX25CLASS::owesFinal() const {
  return sendPending_ && (pending_ & 1) && !(pending_ & 0x100) && (pending_ & ax25::kPF);
}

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
      // next tick.
      reset();
      t1Running_ = true;
    } else if (t == LinkState::Connected &&
               (s == LinkState::Disconnected || s == LinkState::AwaitingConnection)) {
      status_ = LinkStatus::Connected;
    }
  }
  enterState(t);
  if (cell.runT1) t1Running_ = true;
  if (cell.answer == kNone) return;
  if (rules.answerRules) t1Running_ = false;
  // A final response owed to the peer's poll is never replaced by a burst:
  // the peer waits for that F, and what we have to send follows it.
  if (owesFinal() && (cell.answer & 1) == 0) return;
  pending_ = cell.answer;
  sendPending_ = true;
  if (rules.alwaysPoll || pf) {
    responseDelay_ = 0;
    pending_ |= ax25::kPF;
  } else {
    responseDelay_ = timing_.responseTime;
  }
  if (rules.answerRules && !dama_) {
    const uint8_t frame = uint8_t(cell.answer & 0xFF);
    holdOffCount_ = (frame == ax25::kDM || frame == ax25::kUA) ? 0 : timing_.holdOff;
    if (immediate_ && (pending_ & 1)) {
      // The restarted peer hears its UA at once; the sender repeats it.
      sendSupervisory();
      immediate_ = false;
    }
  }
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
  else if (t1Count_ < 0 || t3Count_ < 0 || responseDelay_ < 0 || holdOffCount_ < 0)
    broken = "a timer below 0";
  else if (sendPending_ && !validCode(pending_))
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
