// AX25CLASS: one AX.25 connection between a callsign registered with the
// engine and a remote station - modulo-8 numbering, go-back-N window,
// polling recovery, reject, peer busy and DAMA slave behaviour, driven by
// received frames and by the protocol tick through a table of events by
// states.
//
// Every count and timer is in protocol ticks. The engine serialises all
// calls on one link with its link-table lock; the tick guard and the
// receiving and sending flags keep a tick and a reception of the same link
// apart even so (the extra tick before removal runs on the user-interface
// thread while the timer thread may be ticking).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/frame_buffer.h"
#include "engine/core/live_params.h"

namespace kvx {

// Link status values, as the engine reads them.
enum LinkStatus : uint8_t {
  kLinkConnected = 0,
  kLinkDisconnected = 1,
  kLinkNew = 2,
  kLinkRetriedOut = 4,
  kLinkConnecting = 5,
  kLinkDisconnecting = 10,
};

// Link states that occur (the table has 16).
enum LinkState : uint8_t {
  kStateDisconnected = 0,
  kStateAwaitingConnection = 1,
  kStateAwaitingRelease = 3,
  kStateConnected = 4,
  kStateRejectSent = 5,
  kStateAwaitingAck = 6,
  kStatePeerBusy = 8,
  kStatePeerBusyAwaitingAck = 11,
  kStatePeerBusyRejectSent = 14,
};

class AX25CLASS {
 public:
  static constexpr int kMaxWindow = 7;  // modulo-8 numbering
  static constexpr int kFrackEntries = 8;
  static constexpr size_t kMaxDigis = 8;
  // The largest payload one I frame carries with a full digipeater path:
  // longer client data goes out as several I frames.
  static constexpr size_t kMaxPayload = kFrameCapacity - (17 + 7 * kMaxDigis);
  // No end reported yet (see reportedStatus).
  static constexpr uint8_t kNoReport = 0xFF;

  AX25CLASS() = default;
  // Destroy: resets the link, freeing both queues.
  ~AX25CLASS();
  AX25CLASS(const AX25CLASS&) = delete;
  AX25CLASS& operator=(const AX25CLASS&) = delete;

  // Create: own callsign text, the port's live parameter set and transmit
  // queue (both outlive the link), the port's KISS id, its automatic-mode
  // flag and the PID of the link's I frames. mainSettingsPath is where
  // [IDIOT] and [AUTO] are read.
  void Create(const char* ownCall, LiveParams& params, GuardedQueue& portTx, uint8_t kissId,
              bool autoMode, uint8_t pid, const std::string& mainSettingsPath);

  // The remote station's shifted address.
  void setRemote(const uint8_t addr[7]);
  // The digipeaters in path order (at most 8 shifted addresses, stride
  // bytes apart), then the FRACK table scaled for them.
  void setDigipeaters(const uint8_t* addrs, size_t n, size_t stride);

  // Processes one frame addressed to the link and frees the buffer; false
  // when it was not accepted (shorter than 16 bytes, or its address field
  // has no end within the frame).
  bool Receive(FrameBuffer* frame);
  // One protocol tick.
  void Tick();

  // The owner's side. Data longer than kMaxPayload is queued as several
  // payloads.
  void queueData(const uint8_t* p, size_t n);
  void requestConnect();
  void requestDisconnect();
  // Takes one received payload (the caller frees it), or null.
  FrameBuffer* takeReceived();
  // I-frame payloads not yet acknowledged.
  size_t outstanding() const;

  uint8_t status() const;
  void setStatus(uint8_t s);
  bool isDama() const;
  // Making a link a DAMA link adds it to the channel-grab count given by
  // attachChannelGrab; it takes itself off again whenever it stops being
  // one (setDama(false), a reset, a restart, its destruction), each time
  // setting the port's parameters request. The count thus always equals the
  // number of the port's links that are DAMA links.
  void setDama(bool on);
  void attachChannelGrab(std::atomic<int32_t>* count, std::atomic<uint8_t>* paramsRequest);

  // The status last reported to the user-interface thread as the link's
  // end, kNoReport when none is outstanding.
  uint8_t reportedStatus() const { return reported_; }
  void setReportedStatus(uint8_t s) { reported_ = s; }

  // Read-outs for the status window.
  int window() const;
  uint32_t bytesAcknowledged() const;
  uint32_t bytesReceived() const;
  const int32_t* frackTable() const;  // 8 entries
  const char* ownCall() const;
  const uint8_t* remoteAddress() const;
  const uint8_t* ownAddress() const;
  uint8_t state() const;

  // Further read-outs (status window and tests).
  uint8_t vr() const { return VR; }
  uint8_t va() const { return VA; }
  bool t1Running() const { return T1running; }
  int32_t t1Count() const { return T1count; }
  bool t3Running() const { return T3running; }
  int32_t t3Count() const { return T3count; }
  int32_t retryCount() const { return retries; }
  int32_t holdOffCount() const { return idiotCount; }
  int32_t holdOffValue() const { return idiotValue; }
  int32_t responseTime() const { return respTime; }
  int32_t responseDelay() const { return respDelay; }
  int32_t adjustCountdown() const { return adjustCount; }
  int32_t pendingCode() const { return pendingFrame; }
  bool sendPending() const { return sendFlag != 0; }
  size_t digipeaterCount() const { return digiCount; }
  size_t receivedWaiting() const { return rxCount_; }

 private:
  void reset();
  void restart();
  void applyAutomaticValues(const std::string& mainSettingsPath);
  void countDown();
  void checkEvents();
  void runSender();
  void takeCell(int event);
  bool sendSupervisory();
  int sendBurst();
  void acknowledge(uint8_t nr);
  void receiveSupervisory(uint8_t c, bool command);
  void receiveInformation(const uint8_t* frame, size_t len, size_t info, uint8_t c);
  int classifyDamaPoll(int event) const;
  void releaseChannelGrab();
  void clearQueues();

  // ---- members, in the order the link keeps them ----
  uint8_t immediate = 0;               // answer a restarting SABM at once
  uint8_t DAMA = 0;                    // under a DAMA master
  uint8_t autoMode = 0;                // the port's AUTO when the link was made
  int32_t maxFrame = 1;                // the current window, 1 to 7
  int32_t adjustCount = 0;             // frames to receive before the window may grow
  int32_t frack[kFrackEntries] = {0};  // T1 after a burst of k+1 frames
  int32_t idiotValue = 10;             // hold-off after answering
  int32_t maxMaxFrame = 7, minMaxFrame = 1;
  uint8_t digiCount = 0;
  uint8_t digis[kMaxDigis][10] = {};  // shifted addresses in path order
  char own[40] = {0};
  uint8_t linkStatus = kLinkNew;
  uint8_t linkState = kStateDisconnected;
  uint8_t connectRequest = 0, disconnectRequest = 0;
  uint8_t ownAddr[7] = {0};
  uint8_t remoteAddr[7] = {0};
  uint8_t kissId = 0;
  uint8_t VR = 0;  // next N(S) expected
  uint8_t VA = 0;  // N(S) of the oldest unacknowledged I frame
  int32_t pendingFrame = 0;
  int32_t sendFlag = 0;
  uint8_t T1running = 0;
  int32_t T1count = 0;
  int32_t respDelay = 0;
  uint8_t T3running = 0;
  int32_t T3count = 0;
  int32_t retries = 0;
  FrameQueue rxQueue, txQueue;
  uint32_t bytesIn = 0, bytesAcked = 0;
  int32_t idiotCount = 0;
  GuardedQueue* portTx = nullptr;
  LiveParams* params = nullptr;
  int32_t respTime = 0;
  std::atomic<uint8_t> tickGuard{0}, receiving{0}, sending{0};
  uint8_t pid = 0xF0;

  // Kept beside them: queue lengths (so the tick never walks a queue), how
  // many frames from V(A) on have been sent (an N(R) beyond them
  // acknowledges nothing), the channel-grab count and the end report.
  size_t rxCount_ = 0, txCount_ = 0;
  uint8_t sentAhead_ = 0;
  std::atomic<int32_t>* grabCount_ = nullptr;
  std::atomic<uint8_t>* grabRequest_ = nullptr;
  uint8_t grabHeld_ = 0;
  uint8_t reported_ = kNoReport;
};

}  // namespace kvx
