// AX25CLASS: one AX.25 connection between a callsign registered with the
// engine and a remote station - modulo-8 numbering, go-back-N window,
// polling recovery, reject, peer busy and DAMA slave behaviour.
//
// How it sends. The payloads the owner queued stay in the transmit queue
// until the peer acknowledges them; V(A) is the oldest of them and V(S)
// the next one to send, so the frames from V(A) up to V(S) are out and
// the rest wait. Each burst carries P on its last frame and is answered
// with F; while that poll is open nothing new goes, T1 times it, and its
// expiry polls again (RR with P) rather than sending the frames again.
// Any N(R) releases what it acknowledges. Frames go again only from the
// N(R) of a REJ, or of the answer with F when it shows that frames before
// the poll were lost (the answer to a poll that a REJ overtook speaks of
// what the REJ already had sent again, and sends nothing). Answers (RR, REJ, UA, DM) wait in a
// short queue of their own, so neither data nor a later answer ever takes their place, and nothing
// overtakes them.
//
// How it is driven. Two things move a link: frames from the peer
// (Receive) and the protocol tick (Tick), on which it raises its timer and
// request events and sends. Both come from one thread - the engine's
// user-interface thread, to which the protocol timer posts its ticks - so
// a link has no locks; nothing may call it from another thread.
//
// How it decides. Every frame and every tick becomes at most one event
// (LinkEvent), and the table of events by states (ax25_link_table.cpp)
// says, for each pair, the answer to send and the next state. apply() is
// the one reader of that table; what differs between the three causes of
// an event (a tick, a peer's supervisory or unnumbered frame, a peer's I
// frame) is a row of data there too. Every change of state goes through
// enterState(), which checks the link's invariants.
//
// Where the rules are:
//   ax25_link.cpp        making the link, its timing, resets, the tick,
//                        the owner's requests, counting down
//   ax25_link_table.cpp  the state table, apply(), enterState() and the
//                        invariants
//   ax25_link_receive.cpp frames from the peer: classification into
//                        events, acknowledgement, the adaptive window
//   ax25_link_send.cpp   the sender: supervisory and unnumbered frames,
//                        I-frame bursts
//
// Every count and timer is in protocol ticks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/core/frame_buffer.h"
#include "engine/core/link_timing.h"
#include "engine/core/live_params.h"

namespace kvx {

// A restart of a running link that its owner should hear of.
enum class LinkReset : uint8_t {
  None,
  ByPeer,         // the peer's SABM started the connection over
  Reestablished,  // our SABM, after a fault of the peer's, was answered
};

// The link's status as the engine reads it: what the owner has been or
// will be told.
enum class LinkStatus : uint8_t {
  Connected,      // the state machine entered Connected from Disconnected or AwaitingConnection
  Disconnected,   // the state machine entered Disconnected
  New,            // the link was made for a frame heard
  RetriedOut,     // the retry count ran out
  Connecting,     // a connect request was made
  Disconnecting,  // a disconnect request was taken by the tick
};

enum class LinkState : uint8_t {
  Disconnected,
  AwaitingConnection,  // SABM sent
  AwaitingRelease,     // DISC sent
  Connected,
  RejectSent,
  AwaitingAck,  // a poll sent
  PeerBusy,
  PeerBusyAwaitingAck,
  PeerBusyRejectSent,
};
constexpr size_t kLinkStates = 9;
const char* linkStateName(LinkState s);

// Everything that can happen to a link. The first nineteen are the peer's
// frames (command or response, with P/F or without), then the owner's
// requests and the timers.
enum class LinkEvent : uint8_t {
  IFrameP,  // an I frame in sequence with P set
  IFrame,
  RRCommandP,
  RRCommand,
  REJCommandP,
  REJCommand,
  RNRCommandP,
  RNRCommand,
  SABM,
  DISC,
  RRResponseF,
  RRResponse,
  REJResponseF,
  REJResponse,
  RNRResponseF,
  RNRResponse,
  UA,
  DM,
  FRMR,
  ConnectRequest,
  DisconnectRequest,
  T1Expired,  // retries left
  T3Expired,
  RetriedOut,      // T1 expired with the retries used up
  OutOfSequenceP,  // an I frame out of sequence with P set
  OutOfSequence,
  DataToSend,
  T3ExpiredDama,
};
constexpr size_t kLinkEvents = 28;

class AX25CLASS {
 public:
  static constexpr int kMaxWindow = kMaxLinkWindow;
  static constexpr int kFrackEntries = kvx::kFrackEntries;
  static constexpr size_t kMaxDigis = 8;
  // The largest payload one I frame carries with a full digipeater path,
  // so that the frame is at most kMaxSentFrame: longer client data goes
  // out as several I frames. It is also the largest PACLEN a port takes.
  static constexpr size_t kMaxPayload = kMaxSentFrame - (17 + 7 * kMaxDigis);
  static_assert(kMaxPayload == size_t(kMaxPaclen));

  AX25CLASS() = default;
  // Destroy: resets the link, freeing both queues.
  ~AX25CLASS();
  AX25CLASS(const AX25CLASS&) = delete;
  AX25CLASS& operator=(const AX25CLASS&) = delete;

  // Create: own callsign text, the port's live parameter set and transmit
  // queue (both outlive the link), the port's KISS id, the link's timing
  // (LinkTiming::of) and the PID of its I frames. Status New.
  void Create(const char* ownCall, LiveParams& params, GuardedQueue& portTx, uint8_t kissId,
              const LinkTiming& timing, uint8_t pid);

  // The remote station's shifted address.
  void setRemote(const uint8_t addr[7]);
  // The digipeaters in path order (at most 8 shifted addresses, stride
  // bytes apart), then the FRACK table scaled for them.
  void setDigipeaters(const uint8_t* addrs, size_t n, size_t stride);

  // Processes one frame addressed to the link (from its KISS id byte on);
  // false when it was not accepted (shorter than 16 bytes, or its address
  // field has no end and control byte within the frame).
  bool receive(const uint8_t* frame, size_t len);
  // The same for a frame in a buffer, which it frees.
  bool Receive(FrameBuffer* frame);
  // One protocol tick.
  void Tick();

  // The owner's side. Data is cut into payloads of at most PACLEN bytes
  // (the port's, read at each call; 256 when it is not 1 to kMaxPayload),
  // in order.
  void queueData(const uint8_t* p, size_t n);
  // Calls the remote station: the status is Connecting at once, the SABM
  // goes out at the next tick.
  void requestConnect();
  // For a link made for a frame heard: the status stays New, and the
  // connect request is armed all the same (the reset that the first frame
  // received causes clears it again).
  void armForIncoming();
  void requestDisconnect();
  // Takes one received payload (the caller frees it), or null.
  FrameBuffer* takeReceived();
  // I-frame payloads not yet acknowledged.
  size_t outstanding() const { return txCount_; }

  // A restart the owner should hear of, once; None when there is none.
  LinkReset takeReset() { return std::exchange(reset_, LinkReset::None); }

  LinkStatus status() const { return status_; }
  // Tests stand in for what a peer would have done with this.
  void setStatus(LinkStatus s) { status_ = s; }
  bool isDama() const { return dama_; }
  // Making a link a DAMA link adds it to the channel-grab count given by
  // attachChannelGrab; it takes itself off again whenever it stops being
  // one (setDama(false), a reset, a restart, its destruction), each time
  // setting the port's parameters request. The count thus always equals the
  // number of the port's links that are DAMA links.
  void setDama(bool on);
  void attachChannelGrab(std::atomic<int32_t>* count, std::atomic<uint8_t>* paramsRequest);

  // Read-outs (status window and tests).
  int window() const { return window_; }
  uint32_t bytesAcknowledged() const { return bytesAcked_; }
  uint32_t bytesReceived() const { return bytesIn_; }
  const int32_t* frackTable() const { return frack_; }  // 8 entries
  const char* ownCall() const { return own_; }
  const uint8_t* remoteAddress() const { return remote_; }
  const uint8_t* ownAddress() const { return ownAddr_; }
  LinkState state() const { return state_; }
  uint8_t vr() const { return vr_; }
  uint8_t va() const { return va_; }
  uint8_t vs() const { return vs_; }
  // A burst's P or an RR poll of ours awaits its answer with F.
  bool pollOpen() const { return pollOpen_; }
  bool t1Running() const { return t1Running_; }
  int32_t t1Count() const { return t1Count_; }
  bool t3Running() const { return t3Running_; }
  int32_t t3Count() const { return t3Count_; }
  int32_t retryCount() const { return retries_; }
  int32_t holdOffCount() const { return holdOffCount_; }
  int32_t holdOffValue() const { return timing_.holdOff; }
  int32_t responseTime() const { return timing_.responseTime; }
  // The first answer waiting to go out: its delay and frame code (0 when
  // none waits).
  int32_t responseDelay() const { return pendingCount_ ? pending_[0].delay : 0; }
  int32_t adjustCountdown() const { return adjustCount_; }
  int32_t pendingCode() const { return pendingCount_ ? pending_[0].code : 0; }
  bool sendPending() const { return pendingCount_ > 0; }
  size_t digipeaterCount() const { return digiCount_; }
  size_t receivedWaiting() const { return rxCount_; }

  // What caused an event; apply() takes the cause's row of differences.
  enum class Cause : uint8_t { Tick, PeerControl, PeerInformation };

 private:
  // Answers and commands of the table waiting to go out, oldest first,
  // each sent when its delay has run down: at most an unnumbered response
  // (UA, DM), a supervisory response (RR, REJ) and a command (SABM, DISC,
  // the RR poll).
  struct Pending {
    int32_t code = 0;  // a frame code of the table, with P/F
    int32_t delay = 0;
    uint8_t vr = 0;  // V(R) when queued: a REJ is void once an I frame in sequence came
  };

  // ax25_link.cpp
  // The sequence numbers, the timers, the retries and what was due on them
  // back to the start of a connection; the queues, the byte counts and the
  // DAMA state are the caller's to keep or clear.
  void startSequenceOver();
  // Back to Disconnected with nothing queued; the DAMA state stays when
  // keepDama (the frame that opens the link decided it).
  void reset(bool keepDama = false);
  // The peer's SABM on a running link: both sides start over from 0, what
  // either side queued stays.
  void restart();
  // Our SABM after a fault of the peer's: the same, and the owner hears of
  // it when the UA comes.
  void reestablish();
  size_t unsentFrames() const;
  size_t framesOut() const { return size_t((vs_ - va_) & 7); }
  void countDown();
  void checkEvents();
  void releaseChannelGrab();
  void clearQueues();
  // ax25_link_table.cpp
  void apply(LinkEvent event, Cause cause, bool pf);
  // Queues an answer or command of the table (a frame code with P/F) to go
  // out after delay ticks, merged with what waits (see there).
  void queueAnswer(int32_t code, int32_t delay);
  void enterState(LinkState next);
  void checkInvariants() const;
  // ax25_link_receive.cpp
  void receiveSupervisory(uint8_t c, bool command);
  void receiveInformation(const uint8_t* frame, size_t len, size_t info, uint8_t c);
  void acknowledge(uint8_t nr);
  // T1 in a connection: running while a poll of ours is open or the peer
  // is busy, stopped otherwise.
  void followT1();
  LinkEvent answerDamaPoll(LinkEvent event);
  void adaptWindow(LinkEvent event, bool raised);
  // ax25_link_send.cpp
  void runSender();
  bool mayStartBurst() const;
  void sendControl(const Pending& p);
  // Sends what the window and the port's queue leave room for; false when
  // that is nothing.
  bool sendBurst();

  // Made with the link.
  LinkTiming timing_;
  LiveParams* params_ = nullptr;
  GuardedQueue* portTx_ = nullptr;
  uint8_t kissId_ = 0;
  uint8_t pid_ = 0xF0;
  char own_[40] = {0};
  uint8_t ownAddr_[7] = {0};
  uint8_t remote_[7] = {0};
  uint8_t digiCount_ = 0;
  uint8_t digis_[kMaxDigis][7] = {};  // shifted addresses in path order
  int32_t frack_[kFrackEntries] = {0};

  // The state machine.
  LinkStatus status_ = LinkStatus::New;
  LinkState state_ = LinkState::Disconnected;
  bool connectRequest_ = false, disconnectRequest_ = false;
  bool immediate_ = false;  // answer a restarting SABM at once
  bool dama_ = false;       // under a DAMA master
  uint8_t vr_ = 0;          // next N(S) expected
  uint8_t va_ = 0;          // N(S) of the oldest unacknowledged I frame
  uint8_t vs_ = 0;          // N(S) of the next I frame to send
  // How many frames from V(A) on have been sent at least once: an N(R)
  // beyond them acknowledges nothing.
  uint8_t sentAhead_ = 0;
  bool pollOpen_ = false;  // a poll of ours awaits its answer with F
  // A REJ came while a poll of ours was open: the answer to that earlier
  // poll, with the REJ's N(R), may still come and is not the answer to
  // the burst sent since.
  bool earlierAnswerDue_ = false;
  uint8_t earlierAnswerNr_ = 0;
  bool dataDue_ = false;  // the table says the waiting data may go
  bool reestablishing_ = false;
  LinkReset reset_ = LinkReset::None;
  int32_t window_ = 1;       // the current window, 1 to 7
  int32_t adjustCount_ = 0;  // frames to receive before the window may grow

  static constexpr size_t kMaxPending = 3;
  Pending pending_[kMaxPending];
  size_t pendingCount_ = 0;
  int32_t holdOffCount_ = 0;  // ticks of silence after an answer

  bool t1Running_ = false;
  int32_t t1Count_ = 0;
  int32_t t1Grace_ = 0;  // ticks the peer's frames may still add to T1
  bool t3Running_ = false;
  int32_t t3Count_ = 0;
  int32_t retries_ = 0;

  // Payloads received in sequence and not yet taken; payloads queued by
  // the owner and not yet acknowledged. The counts spare the tick a walk.
  FrameQueue rxQueue_, txQueue_;
  size_t rxCount_ = 0, txCount_ = 0;
  uint32_t bytesIn_ = 0, bytesAcked_ = 0;

  // The port's channel-grab count and parameters request.
  std::atomic<int32_t>* grabCount_ = nullptr;
  std::atomic<uint8_t>* grabRequest_ = nullptr;
  bool grabHeld_ = false;
};

}  // namespace kvx
