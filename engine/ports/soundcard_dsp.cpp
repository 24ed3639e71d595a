/*
 * Receiving turns samples into bits and bits into checked frames; sending turns KISS data into
 * stuffed, flagged bytes, which a modulator plays as tones. The demodulator and the frame receiver
 * carry state from call to call, so samples and bits must come in order, with a reset before an
 * unrelated signal. Both directions handle each byte's lowest bit first and run the same frame
 * check register.
 */
#include "engine/ports/soundcard_dsp.h"

#include <bit>
#include <cstring>

#include "engine/ports/kiss_codec.h"

namespace kvx::afsk {

uint16_t fcsOf(const uint8_t* p, size_t n) {
  uint16_t f = kFcsInit;
  for (size_t i = 0; i < n; ++i) f = fcsUpdate(f, p[i]);
  return uint16_t(~f);
}

// ---- Demodulator ----

namespace {

// The correlators over s[n], s[n-1] ... s[n-7], in that order: one whole
// cycle of 1200 Hz, close to two of 2200 Hz.
constexpr int32_t kCos1200[8] = {127, 89, 0, -89, -127, -89, 0, 89};
constexpr int32_t kSin1200[8] = {0, 89, 127, 89, 0, -89, -127, -89};
constexpr int32_t kCos2200[8] = {127, 16, -122, -48, 109, 77, -89, -100};
constexpr int32_t kSin2200[8] = {0, 125, 32, -117, -63, 100, 89, -77};

constexpr uint32_t kPhaseStep = 8192;     // eight samples a bit
constexpr uint32_t kPhaseNudge = 4096;    // pull of one transition
constexpr uint32_t kPhaseEarly = 0x7000;  // a transition before this is early
constexpr int32_t kCarrierPeriod = 120;
constexpr uint32_t kRecent = 0x38;    // transitions 3 to 5 samples ago
constexpr uint32_t kRegular = 0x7C0;  // transitions 6 to 10 samples ago

// Adding the squared cosine and sine results makes the strength independent of the tone's phase.
// Shifting before squaring keeps it within 32 bits: full-scale input sums to at most 688 * 32768,
// which shifts to 688 and squares to 473344.
inline int32_t energy(const int16_t* s, const int32_t* c) {
  // s points at the newest sample; older ones lie below it.
  int32_t acc = 0;
  for (int k = 0; k < 8; ++k) acc += c[k] * int32_t(s[-k]);
  acc >>= 15;
  return acc * acc;
}

}  // namespace

void Demodulator::reset() {
  std::memset(history_, 0, sizeof history_);
  phase_ = 0;
  level_ = bitLevel_ = 0;
  transitions_ = 0;
  // A fresh input has shown no carrier yet: every period starts neutral.
  score_[0] = score_[1] = score_[2] = 2;
  countdown_ = kCarrierPeriod;
  dcd_ = false;
}

int Demodulator::step(const int16_t* s) {
  const int32_t d =
      (energy(s, kCos1200) + energy(s, kSin1200)) - (energy(s, kCos2200) + energy(s, kSin2200));
  const uint8_t level = d > 0 ? 1 : 0;
  transitions_ <<= 1;
  uint32_t p = phase_;
  if (level != level_) {
    level_ = level;
    transitions_ |= 1;
    // This draws transitions to about 0x7000, so that bits are sampled in mid-bit. One at 0x6000
    // moves to 0x7000, and at 8192 a sample the clock passes 0xFFFF four samples later, half a
    // bit.
    p = p < kPhaseEarly ? p + kPhaseNudge : p - kPhaseNudge;
    // Transitions about one bit apart lower the score; those about half a bit apart raise it four
    // times as fast. Three periods without any total 6, so silence is no carrier.
    score_[0] += 4 * std::popcount(transitions_ & kRecent) - std::popcount(transitions_ & kRegular);
  }
  p += kPhaseStep;
  if (--countdown_ == 0) {
    dcd_ = score_[0] + score_[1] + score_[2] < 0;
    score_[2] = score_[1];
    score_[1] = score_[0];
    score_[0] = 2;
    countdown_ = kCarrierPeriod;
  }
  int bit = -1;
  if (p > 0xFFFF) {
    p &= 0xFFFF;
    bit = level == bitLevel_ ? 1 : 0;
    bitLevel_ = level;
  }
  phase_ = p;
  return bit;
}

// ---- HdlcReceiver ----

void HdlcReceiver::reset() {
  // last8_ and goodLength_ are kept: bit() stores the length just before calling this, and the old
  // bits let two flags share a zero.
  len_ = 0;
  bits_ = ones_ = byte_ = 0;
  inFrame_ = true;
  fcs_ = kFcsInit;
}

bool HdlcReceiver::bit(uint8_t b) {
  b &= 1;
  last8_ = uint8_t((last8_ >> 1) | (b << 7));
  // The flag's first seven bits have already gone into byte_, one short of a full byte, so after a
  // byte-aligned frame none of the flag reaches buf_ or fcs_. The same flag also opens the next
  // frame.
  if (last8_ == kFlag) {
    const bool good = inFrame_ && len_ >= kMinFrame && fcs_ == kFcsGood;
    if (good) goodLength_ = len_ - 2;
    reset();
    return good;
  }
  if ((last8_ & 0xFE) == 0xFE) {  // seven ones: the sender aborted
    inFrame_ = false;
    return false;
  }
  if (!inFrame_) return false;
  if (b == 0 && ones_ == 5) {  // stuffed
    ones_ = 0;
    return false;
  }
  byte_ = uint8_t((byte_ >> 1) | (b << 7));
  ones_ = b ? uint8_t(ones_ + 1) : 0;
  if (++bits_ == 8) {
    if (len_ < kMaxFrame) {
      buf_[len_++] = byte_;
      fcs_ = fcsUpdate(fcs_, byte_);
      bits_ = 0;
    } else {
      inFrame_ = false;  // longer than any frame we keep
    }
  }
  return false;
}

// ---- BitPacker ----

void BitPacker::put(uint8_t bit) {
  byte_ = uint8_t(byte_ | (bit << bits_));
  if (++bits_ == 8) {
    if (n_ < cap_)
      out_[n_++] = byte_;
    else
      overflow_ = true;
    bits_ = 0;
    byte_ = 0;
  }
}

void BitPacker::flag() {
  for (int k = 0; k < 8; ++k) put((kFlag >> k) & 1);
  ones_ = 0;
}

// The run of ones carries over between bytes. After a flag, 0xFF goes out as five ones, a 0 and
// three ones, so two more ones at the start of the next byte bring another 0.
void BitPacker::dataByte(uint8_t b) {
  for (int k = 0; k < 8; ++k) {
    const uint8_t bit = (b >> k) & 1;
    put(bit);
    if (bit) {
      if (++ones_ == 5) {
        put(0);
        ones_ = 0;
      }
    } else {
      ones_ = 0;
    }
  }
}

size_t hdlcEncodeKiss(const uint8_t* kiss, size_t n, uint8_t* out, size_t capacity) {
  BitPacker pk(out, capacity);
  pk.flag();
  pk.flag();
  uint16_t fcs = kFcsInit;
  for (size_t i = 0; i < n && kiss[i] != kiss::FEND; ++i) {
    uint8_t b = kiss[i];
    if (b == kiss::FESC && i + 1 < n) {
      const uint8_t e = kiss[++i];
      b = e == kiss::TFEND ? kiss::FEND : e == kiss::TFESC ? kiss::FESC : e;
    }
    fcs = fcsUpdate(fcs, b);
    pk.dataByte(b);
  }
  fcs = uint16_t(~fcs);
  pk.dataByte(uint8_t(fcs & 0xFF));
  pk.dataByte(uint8_t(fcs >> 8));
  pk.flag();
  // Stuffing can leave the end off a byte boundary, and the part byte is dropped. That cuts at
  // most seven bits from this second flag, so the first one still closes the frame whole.
  pk.flag();
  return pk.overflowed() ? 0 : pk.size();
}

// ---- Modulator ----

const int16_t Modulator::kCosine[64] = {
    32767,  32609,  32137,  31356,  30273,  28898,  27245,  25329,  23170,  20787,  18204,
    15446,  12539,  9512,   6393,   3212,   0,      -3212,  -6393,  -9512,  -12539, -15446,
    -18204, -20787, -23170, -25329, -27245, -28898, -30273, -31356, -32137, -32609, -32767,
    -32609, -32137, -31356, -30273, -28898, -27245, -25329, -23170, -20787, -18204, -15446,
    -12539, -9512,  -6393,  -3212,  0,      3212,   6393,   9512,   12539,  15446,  18204,
    20787,  23170,  25329,  27245,  28898,  30273,  31356,  32137,  32609};

std::vector<int16_t> transmission(const std::vector<std::vector<uint8_t>>& frames, int delayFlags,
                                  int tailFlags) {
  std::vector<uint8_t> bytes(size_t(delayFlags > 0 ? delayFlags : 0), kFlag);
  for (const std::vector<uint8_t>& f : frames) {
    if (f.empty()) continue;
    // The frame as the port hands it down: escaped, after the command byte.
    std::vector<uint8_t> esc;
    for (size_t i = 1; i < f.size(); ++i) {
      if (f[i] == kiss::FEND) {
        esc.push_back(kiss::FESC);
        esc.push_back(kiss::TFEND);
      } else if (f[i] == kiss::FESC) {
        esc.push_back(kiss::FESC);
        esc.push_back(kiss::TFESC);
      } else {
        esc.push_back(f[i]);
      }
    }
    std::vector<uint8_t> hd(hdlcEncodedMax(f.size()));
    hd.resize(hdlcEncodeKiss(esc.data(), esc.size(), hd.data(), hd.size()));
    bytes.insert(bytes.end(), hd.begin(), hd.end());
  }
  // The extra flag is the one the modem sends on passing from frames to tail. With no frames and
  // both counts 0, the result is one flag, 64 samples.
  bytes.insert(bytes.end(), size_t(tailFlags > 0 ? tailFlags : 0) + 1, kFlag);
  Modulator m;
  m.restart();
  std::vector<int16_t> out(bytes.size() * 8 * kSamplesPerBit);
  size_t at = 0;
  out.resize(m.fill(out.data(), out.size(),
                    [&]() -> int { return at < bytes.size() ? bytes[at++] : -1; }));
  return out;
}

}  // namespace kvx::afsk
