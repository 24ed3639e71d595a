// The signal side of the sound card modem: 1200 baud AFSK with 1200 Hz and
// 2200 Hz tones at 9600 samples a second, NRZI, HDLC framing with bit
// stuffing and the AX.25 frame check sequence.
//
// Everything here is plain integer arithmetic over samples and bytes, with
// no device, thread or clock behind it, so the modem can be driven and
// checked sample by sample.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvx::afsk {

constexpr int kSampleRate = 9600;
constexpr int kSamplesPerBit = 8;  // 1200 baud
constexpr uint8_t kFlag = 0x7E;

// ---- frame check sequence: reflected CRC-16, polynomial 0x8408 ----

constexpr uint16_t kFcsInit = 0xFFFF;
// What a frame leaves in the register when its own FCS is run through too.
constexpr uint16_t kFcsGood = 0xF0B8;

constexpr std::array<uint16_t, 256> makeFcsTable() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t c = uint16_t(i);
    for (int k = 0; k < 8; ++k) c = (c & 1) ? uint16_t((c >> 1) ^ 0x8408) : uint16_t(c >> 1);
    t[i] = c;
  }
  return t;
}
inline constexpr std::array<uint16_t, 256> kFcsTable = makeFcsTable();

constexpr uint16_t fcsUpdate(uint16_t fcs, uint8_t b) {
  return uint16_t((fcs >> 8) ^ kFcsTable[(fcs ^ b) & 0xFF]);
}
// The FCS as sent: the register over the bytes, inverted.
uint16_t fcsOf(const uint8_t* p, size_t n);

// ---- receive: tones to bits ----

// The demodulator: four 8-tap correlators for the two tones, a bit clock
// that is pulled towards the tone transitions, and a carrier detect that
// scores how regularly the transitions fall.
class Demodulator {
 public:
  Demodulator() { reset(); }
  // Bit clock phase 0, carrier score 2, a fresh 120-sample period; the
  // filter history is cleared too (the input starts anew).
  void reset();
  // Runs n samples and hands every recovered bit (0 or 1, after NRZI) to
  // onBit as it comes.
  template <class OnBit>
  void process(const int16_t* samples, size_t n, OnBit&& onBit) {
    // The sample area: the last seven samples of before, then a chunk, so
    // that every filter sees its full eight taps.
    int16_t area[7 + kChunk];
    while (n > 0) {
      const size_t m = n < kChunk ? n : kChunk;
      for (int k = 0; k < 7; ++k) area[k] = history_[k];
      for (size_t i = 0; i < m; ++i) area[7 + i] = samples[i];
      for (size_t i = 0; i < m; ++i) {
        const int bit = step(area + 7 + i);
        if (bit >= 0) onBit(uint8_t(bit));
      }
      for (int k = 0; k < 7; ++k) history_[k] = area[m + size_t(k)];
      samples += m;
      n -= m;
    }
  }
  bool dcd() const { return dcd_; }

 private:
  static constexpr size_t kChunk = 1024;
  // One sample (s points at it, the seven before lie below): gives the bit
  // sampled here, or -1.
  int step(const int16_t* s);

  int16_t history_[7];
  uint32_t phase_ = 0;            // bit clock, one bit per 65536
  uint8_t level_ = 0;             // current tone level (1: 1200 Hz stronger)
  uint8_t bitLevel_ = 0;          // level at the last bit sample
  uint32_t transitions_ = 0;      // one bit per sample, newest in bit 0
  int32_t score_[3] = {2, 0, 0};  // this carrier period's and the two before
  int32_t countdown_ = 120;
  bool dcd_ = false;
};

// The HDLC receiver: bits to frames, with flag and abort detection,
// destuffing and the FCS check.
class HdlcReceiver {
 public:
  static constexpr size_t kMaxFrame = 2051;  // bytes kept, FCS included
  static constexpr size_t kMinFrame = 16;    // shorter frames are noise

  HdlcReceiver() { reset(); }
  // A new frame begins: in-frame, nothing collected, FCS register fresh.
  void reset();
  // Takes one bit; true when it closed a good frame, which frame() and
  // length() then give (without its FCS) until the next bit.
  bool bit(uint8_t b);
  const uint8_t* frame() const { return buf_; }
  size_t length() const { return goodLength_; }

 private:
  uint8_t buf_[kMaxFrame];
  size_t len_ = 0;
  size_t goodLength_ = 0;
  uint8_t bits_ = 0;  // bits in the byte being assembled
  uint8_t ones_ = 0;  // consecutive ones
  uint8_t byte_ = 0;
  uint8_t last8_ = 0;  // the last eight bits, newest in bit 7
  bool inFrame_ = true;
  uint16_t fcs_ = kFcsInit;
};

// ---- transmit: frames to tones ----

// Packs bits least significant first into bytes, stuffing a 0 after five
// consecutive ones of frame data (flags go in unstuffed).
class BitPacker {
 public:
  BitPacker(uint8_t* out, size_t capacity) : out_(out), cap_(capacity) {}
  void flag();
  void dataByte(uint8_t b);
  // Whole bytes packed so far; a part byte left at the end is not kept.
  size_t size() const { return n_; }
  bool overflowed() const { return overflow_; }

 private:
  void put(uint8_t bit);
  uint8_t* out_;
  size_t cap_;
  size_t n_ = 0;
  uint8_t ones_ = 0, bits_ = 0, byte_ = 0;
  bool overflow_ = false;
};

// HDLC-encodes one frame given as KISS data (the bytes after the command
// byte, still escaped, up to the closing FEND or the end): two flags, the
// stuffed frame and its FCS, two flags. Gives the bytes written to out, or 0
// when they would not fit in capacity.
size_t hdlcEncodeKiss(const uint8_t* kiss, size_t n, uint8_t* out, size_t capacity);
// The most bytes hdlcEncodeKiss can give for n frame bytes.
constexpr size_t hdlcEncodedMax(size_t n) {
  return 4 + ((n + 2) * 8 * 6 / 5 + 7) / 8 + 2;
}

// The modulator: one tone per bit, eight samples a bit, NRZI (a 0 changes
// the tone), phase-continuous from a 64-entry cosine table.
class Modulator {
 public:
  static const int16_t kCosine[64];
  static constexpr uint16_t kIncrement[2] = {8192, 15018};  // 1200 Hz, 2200 Hz

  // The peak of the tone, as a share of full scale in 1/32768 (32768:
  // the table as it stands).
  void setGain(int32_t gain) { gain_ = gain < 0 ? 0 : gain > 32768 ? 32768 : gain; }
  int32_t gain() const { return gain_; }
  // Samples made since the last restart.
  uint64_t samplesMade() const { return counter_; }
  // A transmission starts on a bit boundary with no byte in hand.
  void restart() {
    counter_ = 0;
    bitsLeft_ = 0;
  }
  // Makes up to max samples; next() gives the next byte to send, or a
  // negative value to end here. Gives the number of samples made.
  template <class Next>
  size_t fill(int16_t* out, size_t max, Next&& next) {
    size_t i = 0;
    for (; i < max; ++i) {
      if ((counter_ & 7) == 0) {
        if (bitsLeft_ == 0) {
          int b = next();
          if (b < 0) break;
          byte_ = uint8_t(b);
          bitsLeft_ = 8;
        }
        if (!(byte_ & 1)) level_ ^= 1;
        byte_ >>= 1;
        --bitsLeft_;
      }
      out[i] = int16_t((int32_t(kCosine[(phase_ >> 10) & 63]) * gain_) >> 15);
      phase_ = uint16_t(phase_ + kIncrement[level_]);
      ++counter_;
    }
    return i;
  }

 private:
  uint64_t counter_ = 0;
  int32_t gain_ = 32768;
  uint16_t phase_ = 0;
  uint8_t level_ = 0;
  uint8_t byte_ = 0;
  uint8_t bitsLeft_ = 0;
};

// A whole transmission as samples: delayFlags flags, the frames (each
// given as a KISS data frame: command byte, then the frame), the closing
// flag and tailFlags more - what the modem itself sends. For test signals,
// the benchmark and tools.
std::vector<int16_t> transmission(const std::vector<std::vector<uint8_t>>& frames, int delayFlags,
                                  int tailFlags);

}  // namespace kvx::afsk
