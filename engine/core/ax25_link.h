// AX25CLASS: one AX.25 connection between a callsign registered with the
// engine and a remote station - modulo-8 numbering, go-back-N window,
// polling recovery, reject, peer busy and DAMA slave behaviour, driven by
// received frames and by the protocol tick through a table of events by
// states.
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

class AX25CLASS {
 public:
  AX25CLASS();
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
  // when it was not accepted (shorter than 16 bytes).
  bool Receive(FrameBuffer* frame);
  // One protocol tick.
  void Tick();

  // The owner's side.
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
  void setDama(bool on);

  // Read-outs for the status window.
  int window() const;
  uint32_t bytesAcknowledged() const;
  uint32_t bytesReceived() const;
  const int32_t* frackTable() const;  // 8 entries
  const char* ownCall() const;
  const uint8_t* remoteAddress() const;
  const uint8_t* ownAddress() const;
  uint8_t state() const;

 private:
  struct Impl;
  Impl* d_;
};

}  // namespace kvx
