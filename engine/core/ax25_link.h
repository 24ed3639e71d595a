// AX25CLASS: one AX.25 connection between a callsign registered with the
// engine and a remote station - modulo-8 numbering, go-back-N window,
// polling recovery, reject, peer busy and DAMA slave behaviour.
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

#include "engine/core/frame_buffer.h"
#include "engine/core/link_timing.h"
#include "engine/core/live_params.h"

namespace kvx {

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
  RetriedOut,  // T1 expired with the retries used up
  OutOfSequence,
  DataToSend,
  T3ExpiredDama,
};
constexpr size_t kLinkEvents = 27;

class AX25CLASS {
 public:
  static constexpr int kMaxWindow = kMaxLinkWindow;
  static constexpr int kFrackEntries = kvx::kFrackEntries;
  static constexpr size_t kMaxDigis = 8;
  // The largest payload one I frame carries with a full digipeater path,
  // so that the frame is at most kMaxSentFrame: longer client data goes
  // out as several I frames.
  static constexpr size_t kMaxPayload = kMaxSentFrame - (17 + 7 * kMaxDigis);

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

  // The owner's side. Data longer than kMaxPayload is queued as several
  // payloads.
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
  bool t1Running() const { return t1Running_; }
  int32_t t1Count() const { return t1Count_; }
  bool t3Running() const { return t3Running_; }
  int32_t t3Count() const { return t3Count_; }
  int32_t retryCount() const { return retries_; }
  int32_t holdOffCount() const { return holdOffCount_; }
  int32_t holdOffValue() const { return timing_.holdOff; }
  int32_t responseTime() const { return timing_.responseTime; }
  int32_t responseDelay() const { return responseDelay_; }
  int32_t adjustCountdown() const { return adjustCount_; }
  int32_t pendingCode() const { return pending_; }
  bool sendPending() const { return sendPending_; }
  size_t digipeaterCount() const { return digiCount_; }
  size_t receivedWaiting() const { return rxCount_; }

  // What caused an event; apply() takes the cause's row of differences.
  enum class Cause : uint8_t { Tick, PeerControl, PeerInformation };

 private:
  // ax25_link.cpp
  void reset();
  void restart();
  void countDown();
  void checkEvents();
  void releaseChannelGrab();
  void clearQueues();
  // ax25_link_table.cpp
  void apply(LinkEvent event, Cause cause, bool pf);
  void enterState(LinkState next);
  void checkInvariants() const;
  // ax25_link_receive.cpp
  void receiveSupervisory(uint8_t c, bool command);
  void receiveInformation(const uint8_t* frame, size_t len, size_t info, uint8_t c);
  void acknowledge(uint8_t nr);
  LinkEvent answerDamaPoll(LinkEvent event) const;
  void adaptWindow(LinkEvent event, bool raised);
  // ax25_link_send.cpp
  void runSender();
  void sendSupervisory();
  int sendBurst();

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
  // How many frames from V(A) on have been sent: an N(R) beyond them
  // acknowledges nothing.
  uint8_t sentAhead_ = 0;
  int32_t window_ = 1;       // the current window, 1 to 7
  int32_t adjustCount_ = 0;  // frames to receive before the window may grow

  // The answer waiting to go out: a frame code of the table, sent when the
  // response delay has run down.
  int32_t pending_ = 0;
  bool sendPending_ = false;
  // A supervisory response with F is still to go: the answer to the
  // peer's poll.
  bool owesFinal() const;
  int32_t responseDelay_ = 0;
  int32_t holdOffCount_ = 0;  // ticks of silence after an answer

  bool t1Running_ = false;
  int32_t t1Count_ = 0;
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
