#include "engine/ports/afsk_multi.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace kvx::afsk {

namespace {

constexpr double kMark = 1200, kSpace = 2200;

// The bit clock: 2^32 per bit, eight samples a bit.
constexpr int64_t kPerBit = int64_t(1) << 32;
constexpr int32_t kStep = int32_t(kPerBit / kSamplesPerBit);
// A transition this close to where the clock puts it counts for the lock.
constexpr int32_t kOnTime = int32_t(kPerBit / 10);
constexpr int32_t kScoreMax = 64;
constexpr int32_t kLocked = 16;  // the clock trusts itself more from here
constexpr int32_t kCarrier = 30;
constexpr uint8_t kLongestQuiet = 8;  // bits without a transition
constexpr float kInertiaSearching = 0.5f, kInertiaPathB = 0.65f;
// A locked clock learns the sender's rate: 1/2048 of each transition's
// error goes into its step (about 0.4 % of the error a bit), up to 3 % off
// the nominal step; a searching clock falls back to the nominal step over
// about a hundred bits.
constexpr int kRateShift = 11, kForgetShift = 10;
constexpr int32_t kStepMin = kStep - kStep / 33, kStepMax = kStep + kStep / 33;

// Path B's peak trackers: quick to rise, fall by about 10 % a flag.
constexpr float kPeakRise = 0.25f, kPeakFall = 0.9985f;

// Four floats or integers worked on at once (the compiler's vector
// extension). A comparison gives -1 in the lanes where it holds, 0
// elsewhere.
typedef float Lanes __attribute__((vector_size(16)));
typedef int32_t Ints __attribute__((vector_size(16)));
typedef uint32_t Uints __attribute__((vector_size(16)));

template <class V, class T>
V load(const T* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T, class V>
void store(T* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}
// a where the mask is set, b elsewhere.
inline Ints pick(Ints mask, Ints a, Ints b) {
  return (a & mask) | (b & ~mask);
}
inline Lanes pick(Ints mask, Lanes a, Lanes b) {
  return Lanes(pick(mask, Ints(a), Ints(b)));
}

// Filter taps, made once. Index k weighs the sample k samples old.
struct Taps {
  static constexpr size_t kWindow = MultiSlicerReceiver::kWindowB;  // the longest
  // Every tone filter of both paths as one matrix, tap by tap, so that all
  // of them run side by side: for bank b of path A, outputs 4b to 4b+3 are
  // the cosine and sine of mark, then of space; path B's four follow.
  static constexpr size_t kOutputs = 4 * (MultiSlicerReceiver::kBanks + 1);
  static constexpr size_t kPathB = 4 * MultiSlicerReceiver::kBanks;

  std::array<float, MultiSlicerReceiver::kBandTaps> band{};
  Lanes tone[kWindow][kOutputs / 4] = {};
  // Path A's space gains per bank, and the inertia of its clocks once
  // locked.
  float gain[MultiSlicerReceiver::kBanks][MultiSlicerReceiver::kGainsPerBank] = {};
  // How far each slicer's clock moves towards a transition once locked
  // (one less its inertia).
  float pull[MultiSlicerReceiver::kClockLanes] = {};

  void setTone(size_t out, size_t k, double w) {
    const double m = 2 * M_PI * kMark / kSampleRate * double(k);
    const double sp = 2 * M_PI * kSpace / kSampleRate * double(k);
    // Each group of four lanes is one tone pair of one filter.
    Lanes& l = tone[k][out / 4];
    l[0] = float(w * std::cos(m));
    l[1] = float(w * std::sin(m));
    l[2] = float(w * std::cos(sp));
    l[3] = float(w * std::sin(sp));
  }

  Taps() {
    // Band-pass 700-2700 Hz: the difference of two windowed sincs under a
    // Hamming window, scaled to unity in the middle of the band.
    const double lo = 700.0 / kSampleRate, hi = 2700.0 / kSampleRate;
    const int n = int(band.size());
    const double mid = (n - 1) / 2.0;
    for (int k = 0; k < n; ++k) {
      const double t = k - mid;
      const double ideal =
          t == 0 ? 2 * (hi - lo)
                 : (std::sin(2 * M_PI * hi * t) - std::sin(2 * M_PI * lo * t)) / (M_PI * t);
      band[size_t(k)] = float(ideal * (0.54 - 0.46 * std::cos(2 * M_PI * k / (n - 1))));
    }
    double re = 0, im = 0;
    for (int k = 0; k < n; ++k) {
      const double w = 2 * M_PI * 1700.0 / kSampleRate * k;
      re += band[size_t(k)] * std::cos(w);
      im += band[size_t(k)] * std::sin(w);
    }
    const double g = 1 / std::hypot(re, im);
    for (float& b : band) b = float(b * g);

    // Path A: flat windows (one of 9.6 samples weighs its tenth sample by
    // 0.6). Per bank: window length, the space gains (geometric from the
    // first to the last) that measured best with it, and the inertia of its
    // clocks once locked: high, so that noise moves them little (a sender's
    // rate that is off is learnt, not chased), the long window's highest.
    constexpr double kBankShape[MultiSlicerReceiver::kBanks][4] = {{9.6, 0.4, 2.5, 0.9},
                                                                   {12, 0.35, 2.8, 0.95}};
    static_assert(MultiSlicerReceiver::kWindowA <= kWindow);
    for (size_t b = 0; b < MultiSlicerReceiver::kBanks; ++b) {
      const double len = kBankShape[b][0];
      for (size_t k = 0; k < MultiSlicerReceiver::kWindowA; ++k)
        setTone(4 * b, k, double(k) + 1 <= len ? 1.0 : double(k) < len ? len - double(k) : 0.0);
      const double glo = kBankShape[b][1], ghi = kBankShape[b][2];
      for (int i = 0; i < MultiSlicerReceiver::kGainsPerBank; ++i)
        gain[b][i] =
            float(glo * std::pow(ghi / glo, double(i) / (MultiSlicerReceiver::kGainsPerBank - 1)));
      for (int i = 0; i < MultiSlicerReceiver::kGainsPerBank; ++i)
        pull[b * MultiSlicerReceiver::kGainsPerBank + size_t(i)] = float(1 - kBankShape[b][3]);
    }
    pull[MultiSlicerReceiver::kGainSlicers] = 1 - kInertiaPathB;
    // Path B: a raised-cosine window.
    for (size_t k = 0; k < kWindow; ++k)
      setTone(kPathB, k, 0.5 - 0.5 * std::cos(2 * M_PI * (double(k) + 0.5) / double(kWindow)));
  }
};

constexpr size_t kLaneGroups = Taps::kOutputs / 4;

const Taps& taps() {
  static const Taps t;
  return t;
}

}  // namespace

bool wellFormedAddressField(const uint8_t* p, size_t n) {
  for (size_t a = 0; a < 10; ++a) {
    const size_t end = a * 7 + 6;
    if (end >= n) return false;
    for (size_t k = a * 7; k < end; ++k)
      if (p[k] & 1) return false;
    if (p[end] & 1) return a >= 1 && end + 1 < n;
  }
  return false;
}

MultiSlicerReceiver::MultiSlicerReceiver() {
  taps();
  reset();
}

void MultiSlicerReceiver::reset() {
  std::memset(band_, 0, sizeof band_);
  std::memset(tones_, 0, sizeof tones_);
  pos_ = 0;
  peakMark_ = peakSpace_ = 0;
  sample_ = 0;
  clocks_ = Clocks{};
  for (int32_t& st : clocks_.step) st = kStep;
  for (HdlcReceiver& h : hdlc_) h.reset();
  for (Recent& r : recent_) r.window = 0;
  dcd_ = false;
}

void MultiSlicerReceiver::process(const int16_t* samples, size_t n, FrameSink& sink) {
  if (!samples) return;
  for (size_t i = 0; i < n; ++i) step(float(samples[i]), sink);
  int32_t best = 0;
  for (int32_t score : clocks_.carrier)
    if (score > best) best = score;
  dcd_ = best >= kCarrier;
}

void MultiSlicerReceiver::step(float x, FrameSink& sink) {
  const Taps& t = taps();
  ++sample_;
  // Two rings of recent samples, the raw input for the band-pass and the
  // band-passed signal for the tone filters, each stored twice over so that
  // the newest sample and those before it lie in a row from pos_ on.
  pos_ = (pos_ + kHistory - 1) & (kHistory - 1);
  band_[pos_] = band_[pos_ + kHistory] = x;
  const float* raw = band_ + pos_;
  float y0 = 0, y1 = 0, y2 = 0, y3 = 0;  // four sums that do not wait on each other
  size_t k = 0;
  for (; k + 4 <= kBandTaps; k += 4) {
    y0 += raw[k] * t.band[k];
    y1 += raw[k + 1] * t.band[k + 1];
    y2 += raw[k + 2] * t.band[k + 2];
    y3 += raw[k + 3] * t.band[k + 3];
  }
  for (; k < kBandTaps; ++k) y0 += raw[k] * t.band[k];
  tones_[pos_] = tones_[pos_ + kHistory] = (y0 + y1) + (y2 + y3);

  // Four outputs at a time, the sums held in registers across the taps.
  const float* win = tones_ + pos_;
  Lanes acc[kLaneGroups] = {};
  for (size_t i = 0; i < Taps::kWindow; ++i) {
    const Lanes x = {win[i], win[i], win[i], win[i]};
    for (size_t g = 0; g < kLaneGroups; ++g) acc[g] += x * t.tone[i][g];
  }
  float out[Taps::kOutputs];
  std::memcpy(out, acc, sizeof out);
  auto amplitude = [&](size_t o) { return std::sqrt(out[o] * out[o] + out[o + 1] * out[o + 1]); };

  float d[kClockLanes] = {};
  int slicer = 0;
  for (size_t b = 0; b < size_t(kBanks); ++b) {
    const float mark = amplitude(4 * b), space = amplitude(4 * b + 2);
    for (float g : t.gain[b]) d[slicer++] = mark - g * space;
  }
  const float markB = amplitude(Taps::kPathB), spaceB = amplitude(Taps::kPathB + 2);
  peakMark_ =
      markB > peakMark_ ? peakMark_ + kPeakRise * (markB - peakMark_) : peakMark_ * kPeakFall;
  peakSpace_ =
      spaceB > peakSpace_ ? peakSpace_ + kPeakRise * (spaceB - peakSpace_) : peakSpace_ * kPeakFall;
  const float tiny = 1e-3f;
  d[slicer] = markB / (peakMark_ + tiny) - spaceB / (peakSpace_ + tiny);
  slice(d, sink);
}

void MultiSlicerReceiver::slice(const float* d, FrameSink& sink) {
  const Taps& t = taps();
  Clocks& c = clocks_;
  static_assert(kClockLanes <= 32 && kSlicers < 32);
  uint32_t wrapped = 0;  // bit k: slicer k samples a bit now
  float lastOf[kClockLanes];
  const Lanes stepF = {float(kStep), float(kStep), float(kStep), float(kStep)};
  const Lanes searching = Lanes{} + (1 - kInertiaSearching);
  for (int k = 0; k < kClockLanes; k += 4) {
    // Where between the two samples the decision crossed zero, and where
    // the clock stood then: a bit boundary belongs at phase 0.
    const Lanes now = load<Lanes>(d + k), last = load<Lanes>(c.lastD + k);
    const Ints cross = (now > 0) ^ (last > 0);
    const Lanes f = pick(cross, last / (last - now), Lanes{});
    const Uints phase0 = load<Uints>(c.phase + k);
    const Ints atCross = Ints(phase0 + Uints(__builtin_convertvector(f * stepF, Ints)));
    const Ints score = load<Ints>(c.score + k), carrier = load<Ints>(c.carrier + k);
    const Ints step0 = load<Ints>(c.step + k);
    const Ints locked = score >= kLocked;
    const Lanes pull = pick(locked, load<Lanes>(t.pull + k), searching);
    const Ints moved =
        __builtin_convertvector(pull * __builtin_convertvector(atCross, Lanes), Ints);
    const Uints phase = phase0 - Uints(moved & cross);
    const Ints onTime = (atCross > -kOnTime) & (atCross < kOnTime);
    // A locked clock also learns the sender's rate from where the
    // transitions fall; a searching one forgets it again.
    const Ints learnt = step0 - ((atCross >> kRateShift) & cross);
    const Ints forgot = step0 + ((kStep - step0) >> kForgetShift);
    Ints step = pick(locked, learnt, forgot);
    step = pick(step < kStepMin, Ints{} + kStepMin, pick(step > kStepMax, Ints{} + kStepMax, step));
    const Ints up = pick(score + 3 > kScoreMax, Ints{} + kScoreMax, score + 3);
    const Ints down = pick(score > 0, score - 1, Ints{});
    const Ints cup = pick(carrier + 3 > kScoreMax, Ints{} + kScoreMax, carrier + 3);
    const Ints cdown = pick(carrier > 2, carrier - 2, Ints{});
    store(c.score + k, pick(cross, pick(onTime, up, down), score));
    store(c.carrier + k, pick(cross, pick(onTime, cup, cdown), carrier));
    store(c.quiet + k, load<Ints>(c.quiet + k) & ~cross);
    store(c.step + k, step);
    const Uints next = phase + Uints(step);
    const Ints wraps = (Ints(phase) >= 0) & (Ints(next) < 0);
    for (int i = 0; i < 4; ++i) wrapped |= uint32_t(wraps[i] & 1) << (k + i);
    store(c.phase + k, next);
    store(lastOf + k, last);
    store(c.lastD + k, now);
  }
  // The lanes past the last slicer have no receiver.
  wrapped &= (uint32_t(1) << kSlicers) - 1;
  while (wrapped) {
    const int k = std::countr_zero(wrapped);
    wrapped &= wrapped - 1;
    // The middle of a bit: the decision there, between the two samples.
    const int32_t before = int32_t(uint32_t(c.phase[k]) - uint32_t(c.step[k]));
    const float at = float(double(int64_t(1) << 31) - double(before)) / float(c.step[k]);
    const uint8_t level = lastOf[k] + at * (d[k] - lastOf[k]) > 0 ? 1 : 0;
    const uint8_t bit = level == c.level[k] ? 1 : 0;
    c.level[k] = level;
    if (c.quiet[k] < 255 && ++c.quiet[k] > kLongestQuiet)
      c.carrier[k] = c.carrier[k] > 4 ? c.carrier[k] - 4 : 0;
    if (hdlc_[k].bit(bit)) {
      ++frames_[k];
      offer(hdlc_[k].frame(), hdlc_[k].length(), sink);
    }
  }
}

void MultiSlicerReceiver::offer(const uint8_t* p, size_t n, FrameSink& sink) {
  if (!wellFormedAddressField(p, n)) return;
  const uint16_t fcs = fcsOf(p, n);
  for (const Recent& r : recent_) {
    if (r.window == 0 || sample_ - r.endSample > r.window) continue;
    if (r.fcs == fcs && r.length == n && std::memcmp(r.bytes, p, n) == 0) return;
  }
  Recent& r = recent_[nextRecent_];
  nextRecent_ = (nextRecent_ + 1) % kRecent;
  r.endSample = sample_;
  // Half the frame's time on the air, at most two seconds.
  const uint64_t air = uint64_t(n + 4) * 8 * kSamplesPerBit / 2;
  r.window = air < 2 * kSampleRate ? air : 2 * kSampleRate;
  r.fcs = fcs;
  r.length = uint16_t(n);
  std::memcpy(r.bytes, p, n);
  ++reported_;
  sink.frame(p, n);
}

// ---- the choice of receiver ----

ReceiverKind receiverKindFromName(const std::string& name, ReceiverKind fallback) {
  std::string up;
  for (char c : name)
    if (c != ' ' && c != '\t') up.push_back(char(std::toupper(static_cast<unsigned char>(c))));
  if (up == "CLASSIC") return ReceiverKind::Classic;
  if (up == "MULTI") return ReceiverKind::MultiSlicer;
  return fallback;
}

const char* receiverKindName(ReceiverKind k) {
  return k == ReceiverKind::Classic ? "CLASSIC" : "MULTI";
}

std::unique_ptr<Receiver> makeReceiver(ReceiverKind k) {
  if (k == ReceiverKind::Classic) return std::make_unique<ClassicReceiver>();
  return std::make_unique<MultiSlicerReceiver>();
}

}  // namespace kvx::afsk
