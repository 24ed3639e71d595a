// SoundCard: the sound card as a 1200 baud AFSK modem that looks like a
// KISS TNC to its port.
//
// The port thread writes KISS-encoded frames (data or parameter commands)
// and reads a KISS byte stream; the input device's callbacks run the
// demodulator and fill the receive ring, the output device's callbacks
// take bytes from the transmit ring. The modem keys the transmitter
// through the RTS line of a serial port, and between frames the port's
// idle step starts and ends transmissions, after carrier detect and
// persistence allow.
//
// The modem itself holds no device and no thread: it drives a SoundCardIo
// (the port gives it the wave devices and the keying line; tests give it a
// fake) and is driven by its callbacks, so it can be run sample by sample.
//
// Threads: the port thread calls Open, Read, Write, idleStep and Close; the
// input and output callbacks come from the devices' audio threads. Each
// ring has one writer and one reader; the pending read passes from the
// port thread to the input callback and back through one atomic flag; the
// modulator is shared by the idle step and the output callback under one
// mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "common/audio/wave_device.h"
#include "engine/ports/afsk_receiver.h"
#include "engine/ports/kiss_codec.h"
#include "engine/ports/soundcard_dsp.h"
#include "engine/ports/soundcard_ring.h"

namespace kvx {

// What the modem drives.
class SoundCardIo {
 public:
  virtual ~SoundCardIo() = default;
  // Opens the input with the modem's format and closes it again.
  virtual WaveResult probeInput() = 0;
  // Starts recording: blocks of samples go to SoundCard::onInputData.
  virtual WaveResult startInput() = 0;
  // Stops and closes the input; no onInputData runs once it returns.
  virtual void stopInput() = 0;
  // Opens the output; every buffer queued is answered by one
  // SoundCard::onOutputDone, that of the last one after it has played out.
  virtual WaveResult openOutput() = 0;
  virtual void queueOutput(const int16_t* samples, size_t n, bool last) = 0;
  // Drops what has not played and closes; no onOutputDone runs once it
  // returns. Harmless when the output is not open.
  virtual void closeOutput() = 0;
  // The serial line whose RTS keys the transmitter ("COM2").
  virtual bool openKeyLine(const std::string& name) = 0;
  virtual void setRts(bool on) = 0;
  virtual void closeKeyLine() = 0;
  // The port thread's pending read has its bytes.
  virtual void readCompleted() = 0;
  // The engine must end (recording cannot be had).
  virtual void quit(int code) = 0;
};

class SoundCard {
 public:
  static constexpr size_t kRingSize = 16384;
  static constexpr size_t kInputBlock = 512;    // samples per input buffer
  static constexpr size_t kOutputBlock = 1024;  // samples per output buffer
  static constexpr int kOutputBuffers = 7;      // queued when a transmission starts
  static constexpr size_t kReadMax = 1000;      // bytes one immediate read takes
  static constexpr size_t kReadReserve = 10;    // left free in a pending read's buffer
  // The longest a received frame becomes in the ring: every byte escaped,
  // FEND, command byte and FEND.
  static constexpr size_t kRingFrameMax = 2 * (afsk::HdlcReceiver::kMaxFrame - 2) + 3;
  // The longest frame a port hands down (a frame buffer's capacity), and
  // what it can take in the transmit ring once stuffed.
  static constexpr size_t kLongestFrame = 3000;
  static constexpr size_t kTxFrameMax = afsk::hdlcEncodedMax(kLongestFrame);
  // Frames waiting in the transmit ring at most (each takes more than 16
  // bytes of it).
  static constexpr size_t kTxFrames = 1023;
  // Output level in percent of full scale: low enough that no sound card
  // or radio input clips it, high enough to drive a radio's microphone
  // input through the usual divider.
  static constexpr int kDefaultLevel = 50;
  // A transmission carries at most this many frames unless the port says
  // otherwise, and starts no new frame after this long keyed.
  static constexpr int kDefaultFramesPerTransmission = 7;
  static constexpr int kDefaultMaxKeyDownMs = 10000;
  // Carrier detect stays on this long after the receiver last saw a
  // carrier, so that a short fade or a gap in a flag preamble does not open
  // the channel to us in the middle of another station's transmission.
  static constexpr size_t kDcdHangSamples = afsk::kSampleRate / 10;  // 100 ms

  // Transmit states.
  enum : int {
    kReceiving = 0,
    kInputClosing = 1,
    kDelay = 2,
    kFrames = 3,
    kTail = 4,
    kDraining = 5,
    kLastBuffer = 6,
    kCloseOutput = 7,
    kOutputClosed = 8,
  };
  enum class OpenResult { Working, Idle };

  // The port number, the devices, the seed of the persistence draw and the
  // receiver that demodulates.
  SoundCard(int port, SoundCardIo& io, uint32_t seed,
            afsk::ReceiverKind receiver = afsk::ReceiverKind::MultiSlicer);
  SoundCard(const SoundCard&) = delete;
  SoundCard& operator=(const SoundCard&) = delete;

  // Tests the input, starts recording and opens the keying line named by
  // the port's COMMUNICATION PORT. Working when the port can work;
  // otherwise it has told the operator what is wrong (or the line was
  // left unset on purpose) and holds no device.
  OpenResult Open(const std::string& keyLine);
  // Takes up to kReadMax bytes of the KISS stream from the receive ring
  // into buf (at most size) and answers true with the count in *target.
  // With nothing there the read stays pending and answers false; the
  // demodulator completes it with the next frame (at most size minus
  // kReadReserve bytes) and calls SoundCardIo::readCompleted.
  bool Read(uint8_t* buf, size_t size, size_t* target);
  // One KISS-encoded frame: a parameter command, applied at once, or a data
  // frame that goes HDLC-encoded into the transmit ring and waits there for
  // the air. Refused: a frame larger than any port hands down, or one that
  // does not fit (counted in txDropped); readyToWrite says beforehand
  // whether the longest frame fits.
  enum class WriteResult { Refused, Applied, Queued };
  WriteResult Write(const uint8_t* p, size_t n);
  bool readyToWrite() const {
    return tx_.free() >= kTxFrameMax && txLengths_.free() >= 2 && written_ - told_ < kTxFrames;
  }
  // What became of the queued data frames, one answer each, oldest first:
  // on the air once the output has played the buffer that holds the
  // frame's closing flag, lost when the output would not open; Waiting
  // while the oldest one is still to go. Frames whose fate is not yet
  // taken count against kTxFrames, so the port must take them.
  enum class Sent { Waiting, OnAir, Lost };
  Sent takeSent();
  // Output level in percent of full scale (1 to 100).
  void setOutputLevel(int percent);
  int outputLevel() const { return level_.load(); }
  // The bounds of one transmission: frames (the port's MAXFRAME) and the
  // time keyed after which no new frame starts. What is left waits for the
  // next channel access.
  void setFramesPerTransmission(int frames) { framesPerTx_ = frames < 1 ? 1 : frames; }
  void setMaxKeyDownMs(int ms) { maxKeyDownMs_ = ms < 100 ? 100 : ms; }
  int framesPerTransmission() const { return framesPerTx_.load(); }
  int maxKeyDownMs() const { return maxKeyDownMs_.load(); }
  // The port has nothing to send: start or end a transmission.
  void idleStep();
  // Transmitter off, devices and keying line closed.
  void Close();

  // Device callbacks.
  void onInputData(const int16_t* samples, size_t n);
  void onInputClosed();
  void onOutputDone();
  void onOutputClosed();

  // Whether the receive ring has room for the longest frame: a file read
  // at its own pace waits for this, so that it never loses frames.
  bool readyForInput() const { return rx_.free() >= kRingFrameMax; }

  int port() const { return port_; }
  afsk::ReceiverKind receiverKind() const { return receiverKind_; }
  int txState() const { return state_.load(); }
  bool dcd() const { return dcd_.load(); }
  int delayFlags() const { return delayFlags_.load(); }
  int tailFlags() const { return tailFlags_.load(); }
  int persistence() const { return persist_.load(); }
  uint32_t framesReceived() const { return rxFrames_.load(); }
  uint32_t rxDropped() const { return rxDropped_.load(); }
  uint32_t txDropped() const { return txDropped_.load(); }
  size_t rxBuffered() const { return rx_.used(); }
  size_t txBuffered() const { return tx_.used(); }
  size_t txFramesWaiting() const { return txLengths_.used() / 2; }

 private:
  void resetReceiver();
  bool startRecording();
  void startTransmission();
  void parameter(uint8_t command, const uint8_t* p, size_t n);
  void deliver(const uint8_t* frame, size_t len);
  void completePendingRead();
  bool nextFrame();                            // under txMutex_
  int nextByte();                              // under txMutex_
  void fillAndQueue();                         // under txMutex_
  void settleDraining();                       // under txMutex_
  void tellSent(uint8_t fate, size_t frames);  // under txMutex_
  void reportOpenFailure(WaveResult r);

  int port_;
  SoundCardIo& io_;
  afsk::ReceiverKind receiverKind_;
  std::minstd_rand rng_;

  // Transmit side.
  std::atomic<int> state_{kReceiving};
  std::atomic<int> tailFlags_{15};
  std::atomic<int> delayFlags_{30};
  std::atomic<int> persist_{140};
  std::mutex txMutex_;
  afsk::Modulator mod_;
  int delayLeft_ = 0, tailLeft_ = 0;
  size_t frameLeft_ = 0;  // bytes of the frame on the air still in the ring
  int framesThisTx_ = 0;
  std::atomic<int> level_{kDefaultLevel};
  std::atomic<int> framesPerTx_{kDefaultFramesPerTransmission};
  std::atomic<int> maxKeyDownMs_{kDefaultMaxKeyDownMs};
  int queued_ = 0;  // output buffers queued and not yet done
  // For each of those, oldest first from endsHead_, the frames whose
  // closing flag it holds; endsInFill_ counts them while a buffer fills.
  uint8_t bufferEnds_[kOutputBuffers + 1] = {};
  int endsHead_ = 0;
  uint8_t endsInFill_ = 0;
  bool outputFailed_ = false;
  ByteRing<kRingSize> tx_;
  // The length of each frame in tx_, two bytes each, stored after the
  // frame's bytes: a frame is there to send once its length is.
  ByteRing<2 * (kTxFrames + 1)> txLengths_;
  uint8_t txScratch_[afsk::hdlcEncodedMax(kiss::kEncodeSize)];
  // The fate of each queued frame, one byte each (1 on the air, 0 lost),
  // written under txMutex_ and taken by the port thread; the port thread
  // counts the frames it queued and the fates it took.
  ByteRing<kTxFrames + 1> sent_;
  uint32_t written_ = 0, told_ = 0;

  // Receive side.
  struct Delivery : afsk::FrameSink {
    SoundCard* card;
    explicit Delivery(SoundCard* c) : card(c) {}
    void frame(const uint8_t* p, size_t n) override { card->deliver(p, n); }
  };
  std::unique_ptr<afsk::Receiver> receiver_;
  Delivery delivery_{this};
  uint8_t rxScratch_[kRingFrameMax];
  ByteRing<kRingSize> rx_;
  std::atomic<bool> dcd_{false};
  size_t dcdHold_ = 0;  // samples of hang time left

  // The port thread's pending read.
  std::atomic<bool> readPending_{false};
  uint8_t* pendBuf_ = nullptr;
  size_t pendSize_ = 0;
  size_t* pendTarget_ = nullptr;

  std::atomic<uint32_t> rxFrames_{0}, rxDropped_{0}, txDropped_{0};
};

}  // namespace kvx
