// The modem's receive side behind one small interface: samples in, good
// frames out, and a carrier-detect answer for the channel access.
//
// Two receivers stand behind it and the operator picks one per sound card
// ([SOUNDCARD] DEMODULATOR):
//  - the classic receiver: the four 8-tap integer correlators, the bit
//    clock and the carrier score of soundcard_dsp.h, exactly as they have
//    always worked (DEMODULATOR=CLASSIC);
//  - the multi-slicer receiver (afsk_multi.h, the default): a band-pass,
//    full-precision tone energies, a bank of slicers for every tilt of the
//    audio and a second path of another kind for tone offsets and speed
//    skew, each frame reported once.
//
// A receiver is made once, when its sound card is made; nothing in it
// allocates while samples flow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/ports/soundcard_dsp.h"

namespace kvx::afsk {

// Where a receiver hands its frames: the frame without its FCS, valid
// until the call returns.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void frame(const uint8_t* p, size_t n) = 0;
};

class Receiver {
 public:
  virtual ~Receiver() = default;
  // Forgets the signal: a new input starts.
  virtual void reset() = 0;
  // Runs n samples (9600 a second) and hands every good frame to sink as
  // soon as its closing flag is heard.
  virtual void process(const int16_t* samples, size_t n, FrameSink& sink) = 0;
  // Whether a data carrier is on the channel now.
  virtual bool dcd() const = 0;
};

enum class ReceiverKind { Classic, MultiSlicer };

// The name a setting gives a receiver ("CLASSIC", "MULTI"; any case), and
// back. Unknown names give `fallback`.
ReceiverKind receiverKindFromName(const std::string& name,
                                  ReceiverKind fallback = ReceiverKind::MultiSlicer);
const char* receiverKindName(ReceiverKind k);

std::unique_ptr<Receiver> makeReceiver(ReceiverKind k);

// The classic receiver: Demodulator and HdlcReceiver as they are. Its
// carrier score alone stays off over long stretches of a flag preamble, so
// two flags in a row (a pattern noise makes about once a minute) also
// count as a carrier until two flags' time has passed without them.
class ClassicReceiver : public Receiver {
 public:
  void reset() override {
    demod_.reset();
    hdlc_.reset();
    last16_ = 0;
    sinceFlags_ = kFlagHold;
  }
  void process(const int16_t* samples, size_t n, FrameSink& sink) override {
    demod_.process(samples, n, [&](uint8_t bit) {
      last16_ = uint16_t((last16_ >> 1) | (bit << 15));
      sinceFlags_ = last16_ == 0x7E7E ? 0 : sinceFlags_ < kFlagHold ? sinceFlags_ + 1 : kFlagHold;
      if (hdlc_.bit(bit)) sink.frame(hdlc_.frame(), hdlc_.length());
    });
  }
  bool dcd() const override { return demod_.dcd() || sinceFlags_ < kFlagHold; }

 private:
  Demodulator demod_;
  HdlcReceiver hdlc_;
  static constexpr int kFlagHold = 16;  // bits
  uint16_t last16_ = 0;                 // the last sixteen bits, newest in bit 15
  int sinceFlags_ = kFlagHold;          // bits since two flags in a row
};

}  // namespace kvx::afsk
