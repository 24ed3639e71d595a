// The multi-slicer receiver: the sound card's default demodulator for
// 1200 baud AFSK (1200 Hz mark, 2200 Hz space, 9600 samples a second).
//
// Real receivers do not deliver the two tones at one level: an FM set's
// de-emphasis leaves 2200 Hz several dB below 1200 Hz, a transmitter with
// pre-emphasis and a flat receiver the other way round; tones drift off
// their frequencies and sound cards off their rates. One fixed decision
// between the tones loses most frames on such audio. This receiver runs
// several decisions side by side and keeps whatever any of them decodes:
//
//  - A band-pass (about 700 to 2700 Hz) takes away the noise outside the
//    two tones.
//  - Path A: correlators per tone give the two tone amplitudes in floating
//    point, so that a signal at -50 dBFS is measured as well as one at full
//    scale. Their windows are a little longer than a bit, 9.6 and 12
//    samples: 9.6 samples put each tone's filter null exactly on the other
//    tone (1000 Hz apart), so that a strong tone does not leak into the
//    weak one's filter when the audio is tilted; 12 samples trade a little
//    intersymbol interference for more selectivity. Two banks of slicers
//    compare the amplitudes with different space gains, so that whatever
//    the tilt some slicer sees the tones balanced.
//  - Path B: each tone mixed down and low-passed over a longer
//    raised-cosine window, each tone's amplitude held against its own
//    slowly tracked peak, so that the decision balances itself. Its window
//    and its clock are of another kind than path A's and lose other bits:
//    tone offsets and speed skew that cost path A a frame often leave
//    path B's intact.
//  - Every slicer has its own bit clock (a phase accumulator pulled
//    towards each zero crossing of its decision, found between samples,
//    with more inertia once it is locked, and learning the sender's bit
//    rate while locked, so that a clock 2 % off is followed through a long
//    frame) and its own HDLC receiver.
//  - Identical frames from several slicers are one frame: a frame is
//    reported when the first slicer closes it, and the same bytes closed by
//    another slicer within half the frame's own air time (at most 2 s) are
//    dropped. A station cannot send the same frame again sooner than that.
//  - A frame must have a well-formed AX.25 address field (2 to 10
//    addresses, the end mark on the last one only) besides its FCS: many
//    slicers listening to noise find more frames with a chance FCS than
//    one, and every frame on a packet channel has such a field.
//
// Carrier detect is the lock of the bit clocks: each transition that falls
// where the clock expects it raises a slicer's carrier score, each stray
// one lowers it more, and more than eight bits without any transition (a
// sender never leaves that long a gap) let it fall fast; the channel is
// busy while any slicer holds a good score. A flag preamble locks it
// within a few flags, long before the first frame; noise, whose
// transitions come at random, does not.
//
// Everything lives inside the object (about 40 KB); nothing allocates while
// samples flow.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/ports/afsk_receiver.h"

namespace kvx::afsk {

class MultiSlicerReceiver : public Receiver {
 public:
  static constexpr int kBanks = 2;  // path A
  static constexpr int kGainsPerBank = 9;
  static constexpr int kGainSlicers = kBanks * kGainsPerBank;
  static constexpr int kSlicers = kGainSlicers + 1;  // and path B
  // The clocks step four at a time; the lanes past the last slicer idle.
  static constexpr int kClockLanes = (kSlicers + 3) / 4 * 4;
  static constexpr size_t kBandTaps = 17;
  static constexpr size_t kWindowA = 12;  // the longest of path A's windows
  static constexpr size_t kWindowB = 14;  // raised cosine, about 1.75 bits
  static constexpr size_t kHistory = 32;  // samples kept for the filters (power of two)

  MultiSlicerReceiver();
  void reset() override;
  void process(const int16_t* samples, size_t n, FrameSink& sink) override;
  bool dcd() const override { return dcd_; }

  // For tests and the benchmark: frames each slicer closed (duplicates
  // included) and frames reported.
  uint32_t slicerFrames(int k) const { return frames_[k]; }
  uint32_t framesReported() const { return reported_; }

 private:
  // The slicers' bit clocks, one array per field so that four clocks
  // step at once without a branch (on noise the decisions cross zero at
  // random, and a branch per slicer would be mispredicted at every other
  // sample); their HDLC receivers lie apart.
  struct Clocks {
    int32_t phase[kClockLanes];    // a bit is sampled when it wraps
    int32_t step[kClockLanes];     // phase a sample: the sender's rate as learnt
    float lastD[kClockLanes];      // the decision at the sample before
    int32_t score[kClockLanes];    // how well the clock is locked
    int32_t carrier[kClockLanes];  // the same, stricter, for carrier detect
    int32_t quiet[kClockLanes];    // bits since the last transition
    uint8_t level[kSlicers];       // the tone at the last bit sample (1: mark)
  };
  struct Recent {
    uint64_t endSample = 0;
    uint64_t window = 0;  // 0: empty
    uint16_t fcs = 0;
    uint16_t length = 0;
    uint8_t bytes[HdlcReceiver::kMaxFrame];
  };
  static constexpr int kRecent = 8;

  void step(float x, FrameSink& sink);
  void slice(const float* d, FrameSink& sink);
  void offer(const uint8_t* p, size_t n, FrameSink& sink);

  float band_[2 * kHistory];   // raw input, newest at pos_
  float tones_[2 * kHistory];  // band-passed, newest at pos_
  size_t pos_ = 0;
  float peakMark_ = 0, peakSpace_ = 0;  // path B's level tracking
  uint64_t sample_ = 0;
  Clocks clocks_;
  HdlcReceiver hdlc_[kSlicers];
  uint32_t frames_[kSlicers] = {};
  Recent recent_[kRecent];
  int nextRecent_ = 0;
  uint32_t reported_ = 0;
  bool dcd_ = false;
};

// Whether a frame starts with a well-formed AX.25 address field: 2 to 10
// addresses of seven bytes, the end mark (bit 0) set on the last one only,
// and at least a control byte after it.
bool wellFormedAddressField(const uint8_t* p, size_t n);

}  // namespace kvx::afsk
