// kvxsim's own AX.25 data link: one connection of an independent station.
//
// The engine's link class (AX25CLASS) is a table of events by states with
// rules of its own. A simulated station that ran the same class at both ends
// of a connection could never show a fault that both ends share, so kvxsim
// has this second implementation, written apart from the engine's from the
// AX.25 version 2.2 description of the data-link state machine: five states
// (disconnected, awaiting connection, awaiting release, connected, timer
// recovery), the send state V(S), the acknowledge state V(A), the receive
// state V(R), the retry count RC, the timers T1 (outstanding frames and
// polls) and T3 (idle link), and the flags peer busy, reject exception and
// acknowledge pending. It shares nothing with the engine but the control
// field values.
//
// What it does, as an AX.25 2.2 station does:
// - Frames are sent one window (k) at a time; the send and acknowledge
//   states are kept apart, and frames sent but not acknowledged are kept
//   apart from frames not yet sent. Any valid N(R) releases what it
//   acknowledges; REJ resends from its N(R); T1 expiry does not resend but
//   polls (RR command with P) and enters timer recovery.
// - Timer recovery is left only by a response with F set (RR, RNR or REJ),
//   which also says where to resend from; no I frame goes while it lasts.
//   Each further T1 expiry polls again, up to N2 times; then the link is
//   given up.
// - An N(R) outside V(A)..V(S), a UA while connected, an FRMR, or an I
//   field longer than N1 re-establishes the link (SABM), as a 2.2 station
//   does; what was queued is dropped and counted.
// - I frames in sequence are delivered; out of sequence the first one is
//   answered with REJ (F = P) and later ones are dropped until the gap is
//   filled. A command with P always gets its answer with F.
// - A received I frame the link already had is counted as a repeat; more
//   than repeatLimit repeats of one frame, or more than N2 sends of its
//   own oldest frame out, and the link gives up with a DISC. A repeat is
//   known by its N(S) and its content: under loss, frames of identical
//   content (the same line sent again and again) look like repeats when
//   they come out of sequence.
//
// Frames are not built when an event happens but when the station's
// transmitter takes them, the moment they go on the air (the 2.2
// description's seize-confirm): an acknowledgement that waits for the
// channel covers every frame that came in meanwhile, N(R) is always the
// newest, and T1 starts when a frame is on the air rather than when it was
// queued. hasFrame() tells whether takeFrame() has one to give, exactly.
//
// Plain logic: time comes in as an argument (the simulated clock), frames
// come in as their control byte, command flag and information field, and
// go out the same way; the station puts the addresses around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tools/kvxsim/channel.h"

namespace kvx::sim {

struct IndependentLinkConfig {
  int window = 7;               // k: frames sent and not acknowledged, 1 to 7
  size_t maxInfo = 256;         // N1: the longest I field taken or sent
  int retries = 10;             // N2: polls (or SABMs, DISCs) before giving up
  SimTime t1 = 3 * kSeconds;    // wait for an acknowledgement or an answer
  SimTime t3 = 180 * kSeconds;  // poll an idle link after this long
  int repeatLimit = 10;         // repeats of one I frame already had
  size_t maxQueued = 1 << 20;   // bytes waiting to be sent, at most
};

// A frame for the station to send: the control byte, whether it is a
// command, and the information field of an I frame (PID 0xF0 is the
// station's).
struct LinkFrame {
  uint8_t control = 0;
  bool command = false;
  std::vector<uint8_t> info;
};

class IndependentLink {
 public:
  enum class State { Disconnected, AwaitingConnection, AwaitingRelease, Connected, TimerRecovery };

  // Why a link ended.
  enum class End {
    Released,    // our DISC was answered (or the peer had already gone)
    ByPeer,      // the peer's DISC
    Refused,     // the peer answered our SABM (or a frame) with DM
    RetriedOut,  // N2 tries of SABM, DISC or polls went unanswered
    TooManyRepeats,
  };

  // Faults the link saw in the peer's frames and what it did about them.
  // The station reports them; the tests count them.
  enum class Fault {
    UnexpectedUa,    // a UA while connected: re-established
    InvalidNr,       // an N(R) outside V(A)..V(S): re-established
    InfoTooLong,     // an I field longer than N1: refused, re-established
    Frmr,            // the peer sent FRMR: re-established
    PeerReset,       // a SABM while connected: answered, both sides start over
    IResponse,       // an I frame in response form: dropped
    UaWithoutF,      // a UA with F clear where one with F was awaited: ignored
    TooManyRepeats,  // repeatLimit repeats of one frame, or N2 sends of our oldest one
  };

  struct Events {
    std::function<void(bool incoming)> connected;
    std::function<void(const uint8_t* p, size_t n)> data;
    std::function<void(End)> ended;
    std::function<void(Fault)> fault;
  };

  struct Counters {
    uint64_t iSent = 0, iResent = 0;  // I frames on the air; of those, sent again
    uint64_t bytesIn = 0;             // information delivered in sequence
    uint64_t bytesAcked = 0;          // our information the peer acknowledged
    uint64_t bytesDropped = 0;        // queued or unacknowledged, lost to a reset or an end
    uint64_t polls = 0;               // our commands with P in timer recovery (T1, T3)
    uint64_t pollsAnswered = 0;       // responses with F that ended timer recovery
    uint64_t pollsTimedOut = 0;       // polls whose T1 ran out
    uint64_t peerPolls = 0;           // the peer's S and I commands with P (each answered)
    uint64_t rejectsSent = 0, rejectsReceived = 0;
    uint64_t repeatsReceived = 0;   // I frames we already had
    uint64_t mostRepeatsOfOne = 0;  // the most repeats of one of them
    uint64_t mostSendsOfOne = 0;    // the most times one of ours went on the air
    uint64_t reestablished = 0;     // SABMs of ours on a running link
    uint64_t faults = 0;
  };

  explicit IndependentLink(const IndependentLinkConfig& cfg = {});

  Events events;

  // What the layer above asks for.
  void connect(SimTime now);
  void disconnect(SimTime now);
  // Queues data, cut into I fields of at most N1 bytes. False (nothing
  // queued) when the link is not connecting or connected, or the queue
  // would pass maxQueued.
  bool send(const uint8_t* p, size_t n);

  // One frame from the peer: its control byte, whether it is a command,
  // and for an I frame the information field after the PID.
  void receive(uint8_t control, bool command, const uint8_t* info, size_t n, SimTime now);
  // Runs the timers that are due at now.
  void runTimers(SimTime now);

  // Whether takeFrame would give a frame now.
  bool hasFrame() const;
  // The next frame to go on the air; false when there is none.
  bool takeFrame(LinkFrame& out, SimTime now);

  State state() const { return state_; }
  // Connected or in timer recovery.
  bool connected() const { return state_ == State::Connected || state_ == State::TimerRecovery; }
  // Disconnected with nothing left to send: the station may forget it.
  bool idle() const { return state_ == State::Disconnected && control_.empty(); }
  const Counters& counters() const { return counters_; }
  // Bytes queued or sent and not yet acknowledged.
  size_t bytesWaiting() const { return waitingBytes_; }
  uint8_t vs() const { return vs_; }
  uint8_t va() const { return va_; }
  uint8_t vr() const { return vr_; }
  int retryCount() const { return rc_; }
  bool t1Running() const { return t1At_ != kNever; }
  bool t3Running() const { return t3At_ != kNever; }
  bool peerBusy() const { return peerBusy_; }
  // When the next timer is due, kNever when none runs.
  SimTime nextTimer() const { return t1At_ < t3At_ ? t1At_ : t3At_; }

 private:
  // A supervisory or unnumbered frame waiting for the transmitter. Its
  // N(R), where it has one, is filled in when it goes out.
  struct Control {
    uint8_t control;  // with P/F, without N(R)
    bool command;
    bool startsT1;  // a SABM, a DISC or a poll
  };
  // One of our I fields, sent or not.
  struct Outgoing {
    std::vector<uint8_t> info;
    int sends = 0;
    int sendsFirst = 0;  // of those, sends as the oldest frame out (N(S) = V(A))
  };

  void inDisconnected(uint8_t c, bool command, bool pf, SimTime now);
  void inAwaitingConnection(uint8_t c, bool pf, SimTime now);
  void inAwaitingRelease(uint8_t c, bool command, bool pf);
  void inConnected(uint8_t c, bool command, bool pf, const uint8_t* info, size_t n, SimTime now);
  void supervisory(uint8_t type, uint8_t nr, bool command, bool pf, SimTime now);
  void information(uint8_t c, bool command, const uint8_t* info, size_t n, SimTime now);

  bool nrValid(uint8_t nr) const;
  void releaseTo(uint8_t nr);
  void checkAcknowledged(uint8_t nr, SimTime now);
  void resendFromVa();
  void answerPoll();
  void poll();
  void establish();
  void giveUp(End why);
  void reestablish(Fault why);
  void fault(Fault f);
  void finish(End why);
  void dropData();
  void startT1(SimTime now) { t1At_ = now + cfg_.t1; }
  void stopT1() { t1At_ = kNever; }
  void startT3(SimTime now) { t3At_ = now + cfg_.t3; }
  void stopT3() { t3At_ = kNever; }
  void queueControl(uint8_t control, bool command, bool startsT1 = false);
  bool canSendI() const;
  void enter(State s);

  IndependentLinkConfig cfg_;
  State state_ = State::Disconnected;
  uint8_t vs_ = 0, va_ = 0, vr_ = 0;
  int rc_ = 0;
  SimTime t1At_ = kNever, t3At_ = kNever;
  bool peerBusy_ = false;
  bool rejectSent_ = false;  // the reject exception: a REJ is out, later gaps are not rejected
  bool ackPending_ = false;
  bool weAsked_ = false;               // the connection was asked for by our side
  End releaseReason_ = End::Released;  // what an end in awaiting release reports
  std::deque<Control> control_;
  // Sent and not acknowledged, oldest (N(S) = V(A)) first; those from
  // V(S) on are to be sent again.
  std::deque<Outgoing> unacked_;
  std::deque<Outgoing> unsent_;
  size_t waitingBytes_ = 0;
  // What the last frames taken in sequence held, by N(S), to know a repeat.
  struct Had {
    bool valid = false;
    uint64_t hash = 0;
    size_t size = 0;
    uint64_t repeats = 0;
  };
  Had had_[8];
  Counters counters_;
};

const char* toString(IndependentLink::End e);
const char* toString(IndependentLink::Fault f);
// The counters as "name=value" words, for kvxsim's output and the tests
// that read it.
std::string toString(const IndependentLink::Counters& c);

}  // namespace kvx::sim
