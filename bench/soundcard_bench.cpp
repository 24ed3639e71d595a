// The sound card modem's receiver: how many frames of a fixed test set it
// decodes at graded noise levels, and how fast it demodulates, as a
// multiple of real time on one core.
//
// The test set is made at start from a fixed seed (no file to carry): 40
// frames of 16 to 256 bytes at each of eight signal-to-noise ratios, each
// frame its own transmission with noise before and after it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "engine/ports/soundcard.h"
#include "engine/ports/soundcard_dsp.h"
#include "engine/ports/soundcard_signal.h"

namespace {

using namespace kvx;
using Bytes = std::vector<uint8_t>;

constexpr double kLevels[] = {30, 20, 15, 12, 10, 8, 6, 4};  // dB
constexpr int kFramesPerLevel = 40;

struct TestSet {
  std::vector<int16_t> samples;
  std::vector<Bytes> frames;  // KISS data frames, command byte first
  std::vector<double> level;  // the level each frame was sent at
  TestSet() {
    afsk::NoiseSource pick(2024);
    std::vector<afsk::ChannelBurst> bursts;
    for (double db : kLevels) {
      for (int i = 0; i < kFramesPerLevel; ++i) {
        Bytes f(1 + 16 + size_t(pick.next() % 241));
        f[0] = 0;
        for (size_t k = 1; k < f.size(); ++k) f[k] = uint8_t(pick.next());
        frames.push_back(f);
        level.push_back(db);
        bursts.push_back({{f}, db});
      }
    }
    samples = afsk::noisyChannel(bursts, 7);
  }
};

const TestSet& testSet() {
  static const TestSet set;
  return set;
}

// Devices that do nothing: the benchmark feeds the modem itself.
class NoDevices : public SoundCardIo {
 public:
  WaveResult probeInput() override { return WaveResult::Ok; }
  WaveResult startInput() override { return WaveResult::Ok; }
  void stopInput() override {}
  WaveResult openOutput() override { return WaveResult::Ok; }
  void queueOutput(const int16_t*, size_t, bool) override {}
  void closeOutput() override {}
  bool openKeyLine(const std::string&) override { return true; }
  void setRts(bool) override {}
  void closeKeyLine() override {}
  void readCompleted() override { completed = true; }
  void quit(int) override {}
  bool completed = false;
};

// The whole receive side: input blocks of 512 samples into the modem, the
// KISS stream read back as the port would, frames matched with those sent.
void BM_SoundCardTestSet(benchmark::State& state) {
  const TestSet& set = testSet();
  std::map<double, int> decodedAt;
  size_t decoded = 0, wrong = 0;
  for (auto _ : state) {
    NoDevices io;
    SoundCard card(0, io, 1);
    std::set<Bytes> got;
    kiss::Decoder d;
    uint8_t buf[1100];
    size_t n = 0;
    auto sink = [&](const uint8_t* f, size_t len) { got.emplace(f, f + len); };
    // As the port reads: a read that finds nothing stays pending until the
    // modem completes it.
    bool pending = false;
    for (size_t at = 0; at < set.samples.size(); at += SoundCard::kInputBlock) {
      const size_t m = std::min(SoundCard::kInputBlock, set.samples.size() - at);
      card.onInputData(set.samples.data() + at, m);
      if (pending && io.completed) {
        io.completed = pending = false;
        d.decode(buf, n, sink);
      }
      while (!pending) {
        if (!card.Read(buf, sizeof buf, &n)) {
          pending = true;
          break;
        }
        d.decode(buf, n, sink);
      }
    }
    decodedAt.clear();
    decoded = 0;
    for (size_t i = 0; i < set.frames.size(); ++i) {
      if (got.count(set.frames[i])) {
        ++decoded;
        ++decodedAt[set.level[i]];
      }
    }
    wrong = got.size() - decoded;
    benchmark::DoNotOptimize(got);
  }
  state.counters["frames_sent"] = double(set.frames.size());
  state.counters["frames_decoded"] = double(decoded);
  state.counters["false_frames"] = double(wrong);
  for (double db : kLevels) {
    char name[32];
    std::snprintf(name, sizeof name, "at_%02ddB", int(db));
    state.counters[name] = decodedAt[db];
  }
  state.counters["x_realtime"] = benchmark::Counter(
      double(set.samples.size()) / afsk::kSampleRate * double(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoundCardTestSet)->Unit(benchmark::kMillisecond);

// The demodulator and HDLC receiver alone.
void BM_Demodulator(benchmark::State& state) {
  const TestSet& set = testSet();
  size_t frames = 0;
  for (auto _ : state) {
    afsk::Demodulator dem;
    afsk::HdlcReceiver hdlc;
    frames = 0;
    dem.process(set.samples.data(), set.samples.size(),
                [&](uint8_t bit) { frames += hdlc.bit(bit); });
    benchmark::DoNotOptimize(frames);
  }
  state.counters["frames"] = double(frames);
  state.counters["x_realtime"] = benchmark::Counter(
      double(set.samples.size()) / afsk::kSampleRate * double(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Demodulator)->Unit(benchmark::kMillisecond);

// The transmit side: frames to samples.
void BM_Modulator(benchmark::State& state) {
  const TestSet& set = testSet();
  const std::vector<Bytes> some(set.frames.begin(), set.frames.begin() + 40);
  size_t n = 0;
  for (auto _ : state) {
    const auto s = afsk::transmission(some, 10, 4);
    n = s.size();
    benchmark::DoNotOptimize(s.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(
      double(n) / afsk::kSampleRate * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Modulator)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
