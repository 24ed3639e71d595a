#include "common/audio/wave_device.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numeric>
#include <vector>

#include "common/audio/wave_file.h"
#include "common/audio/wave_pacer.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

using test::TempDir;
using test::waitFor;

const WaveFormat kModem{9600, 1, 16};

std::vector<int16_t> ramp(size_t n) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = int16_t(int(i * 37) % 65536 - 32768);
  return s;
}

// Collects what an input delivers.
struct Collector {
  std::mutex m;
  std::vector<int16_t> got;
  std::vector<size_t> blocks;
  std::atomic<int> closed{0};
  WaveInput::Data data() {
    return [this](const int16_t* s, size_t n) {
      std::lock_guard<std::mutex> g(m);
      got.insert(got.end(), s, s + n);
      blocks.push_back(n);
    };
  }
  size_t size() {
    std::lock_guard<std::mutex> g(m);
    return got.size();
  }
};

TEST(WaveDeviceName, Parse) {
  struct Case {
    const char* text;
    WaveDeviceName::Kind kind;
    const char* target;
  };
  const Case cases[] = {
      {"", WaveDeviceName::Alsa, "default"},
      {"default", WaveDeviceName::Alsa, "default"},
      {"alsa:hw:1,0", WaveDeviceName::Alsa, "hw:1,0"},
      {"alsa:", WaveDeviceName::Alsa, "default"},
      {"plughw:2", WaveDeviceName::Alsa, "plughw:2"},
      {"file:in.wav", WaveDeviceName::WavFile, "/work/in.wav"},
      {"file:/tmp/x.wav", WaveDeviceName::WavFile, "/tmp/x.wav"},
      {"raw:a.pcm", WaveDeviceName::RawFile, "/work/a.pcm"},
  };
  for (const Case& c : cases) {
    const WaveDeviceName n = WaveDeviceName::parse(c.text, "/work");
    EXPECT_EQ(n.kind, c.kind) << c.text;
    EXPECT_EQ(n.target, c.target) << c.text;
  }
}

TEST(WavFile, HeaderRoundTripAndRefusals) {
  const auto h = wav::makeHeader(kModem, 2000);
  wav::Header got;
  ASSERT_TRUE(wav::parseHeader(h.data(), h.size(), got));
  EXPECT_TRUE(got.isFormat(kModem));
  EXPECT_EQ(got.dataOffset, 44u);
  EXPECT_EQ(got.dataBytes, 2000u);
  EXPECT_FALSE(got.isFormat(WaveFormat{8000, 1, 16}));

  // Cut anywhere before the data chunk's header ends: refused.
  for (size_t n = 0; n < h.size(); ++n) EXPECT_FALSE(wav::parseHeader(h.data(), n, got)) << n;
  // Not RIFF; a chunk claiming more than there is; data before fmt.
  std::vector<uint8_t> bad(h.begin(), h.end());
  bad[0] = 'X';
  EXPECT_FALSE(wav::parseHeader(bad.data(), bad.size(), got));
  bad = std::vector<uint8_t>(h.begin(), h.end());
  bad[16] = 0xFF;
  bad[17] = 0xFF;
  bad[18] = 0xFF;
  bad[19] = 0xFF;
  EXPECT_FALSE(wav::parseHeader(bad.data(), bad.size(), got));
  bad = std::vector<uint8_t>(h.begin(), h.end());
  std::memcpy(bad.data() + 12, "data", 4);
  EXPECT_FALSE(wav::parseHeader(bad.data(), bad.size(), got));

  // An odd-sized chunk before the samples is padded to even.
  std::vector<uint8_t> padded(h.begin(), h.begin() + 36);
  const uint8_t list[] = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
  padded.insert(padded.end(), list, list + sizeof list);
  padded.insert(padded.end(), h.begin() + 36, h.end());
  ASSERT_TRUE(wav::parseHeader(padded.data(), padded.size(), got));
  EXPECT_EQ(got.dataOffset, 44u + sizeof list);
}

// Chunks of any size may come before the samples: the header is found by
// walking them, in memory and in a file.
TEST(WavFile, ChunksOfAnySizeBeforeTheSamples) {
  const auto samples = ramp(700);
  TempDir dir;
  ASSERT_TRUE(wav::writeFile(dir.file("plain.wav"), samples.data(), samples.size()));
  const std::string plain = dir.read("plain.wav");
  for (uint32_t extra : {100001u, 70000u, 3u}) {
    std::string file = plain.substr(0, 36);
    file += "LIST";
    for (int i = 0; i < 4; ++i) file += char(uint8_t(extra >> (8 * i)));
    file += std::string(extra + (extra & 1), 'n');
    file += plain.substr(36);
    dir.write("big.wav", file);
    wav::Header h;
    ASSERT_TRUE(wav::parseHeader(reinterpret_cast<const uint8_t*>(file.data()), file.size(), h));
    EXPECT_EQ(h.dataOffset, 44u + 8u + extra + (extra & 1)) << extra;
    WaveInput in(WaveDeviceName::parse("file:big.wav", dir.path()), false);
    Collector c;
    ASSERT_EQ(in.start(kModem, 512, c.data()), WaveResult::Ok) << extra;
    ASSERT_TRUE(waitFor(5000, [&] { return c.size() >= samples.size(); })) << extra;
    in.close();
    EXPECT_EQ(std::vector<int16_t>(c.got.begin(), c.got.begin() + long(samples.size())), samples)
        << extra;
  }
  // A chunk that claims more than the file holds hides the samples.
  std::string file = plain.substr(0, 36) + "LIST\xff\xff\xff\x7f" + plain.substr(36);
  dir.write("lying.wav", file);
  WaveInput in(WaveDeviceName::parse("file:lying.wav", dir.path()), false);
  EXPECT_EQ(in.probe(kModem), WaveResult::BadFormat);
}

// The pacer holds a device that runs ahead of the clock and never one that
// keeps to it.
TEST(WavePacer, HoldsBackOnlyWhatRunsAheadOfTheClock) {
  constexpr int64_t kMs = 1'000'000;
  // 9600 samples a second: 960 are 100 ms.
  WavePacer card(9600, 400 * kMs);
  for (int64_t t = 0; t < 100; ++t) EXPECT_EQ(card.moved(960, t * 100 * kMs), 0) << t;

  // A device that takes everything at once: 400 ms go free, then each
  // block waits for its time.
  WavePacer null(9600, 400 * kMs);
  EXPECT_EQ(null.moved(960 * 4, 0), 0);
  EXPECT_EQ(null.moved(960, 0), 100 * kMs);
  EXPECT_EQ(null.moved(0, 60 * kMs), 40 * kMs);
  EXPECT_EQ(null.moved(960, 100 * kMs), 100 * kMs);
  // After a pause the count starts again: no burst beyond the slack.
  EXPECT_EQ(null.moved(960 * 4, 10'000 * kMs), 0);
  EXPECT_EQ(null.moved(960, 10'000 * kMs), 100 * kMs);
}

TEST(WaveInput, FileIsDeliveredInBlocksThenFallsSilentAndGoesOnAfterReopening) {
  TempDir dir;
  const auto samples = ramp(5000);
  ASSERT_TRUE(wav::writeFile(dir.file("in.wav"), samples.data(), samples.size()));
  WaveInput in(WaveDeviceName::parse("file:in.wav", dir.path()), false);
  Collector c;
  // Hold the file back after the first 2048 samples, as a full modem does.
  std::atomic<bool> open{false};
  in.setReady([&] { return c.size() < 2048 || open.load(); });
  ASSERT_EQ(in.probe(kModem), WaveResult::Ok);
  ASSERT_EQ(in.start(kModem, 512, c.data(), [&] { ++c.closed; }), WaveResult::Ok);
  ASSERT_TRUE(waitFor(5000, [&] { return c.size() >= 2048; }));
  in.close();
  EXPECT_EQ(c.closed, 1);
  EXPECT_EQ(c.size(), 2048u);
  open = true;
  ASSERT_EQ(in.start(kModem, 512, c.data(), [&] { ++c.closed; }), WaveResult::Ok);
  // The file, then a second of silence.
  ASSERT_TRUE(waitFor(5000, [&] { return c.size() >= samples.size() + 9600; }));
  in.close();
  EXPECT_EQ(std::vector<int16_t>(c.got.begin(), c.got.begin() + long(samples.size())), samples);
  EXPECT_TRUE(std::all_of(c.got.begin() + long(samples.size()), c.got.end(),
                          [](int16_t s) { return s == 0; }));
  EXPECT_LT(c.got.size(), samples.size() + 9600 + 512);
  for (size_t i = 0; i < c.blocks.size(); ++i)
    EXPECT_EQ(c.blocks[i], i == samples.size() / 512 ? samples.size() % 512 : 512u) << i;
}

TEST(WaveDevice, RawFilesPacedInAndOut) {
  TempDir dir;
  const auto samples = ramp(1500);
  std::FILE* f = std::fopen(dir.file("in.raw").c_str(), "wb");
  ASSERT_TRUE(f);
  for (int16_t s : samples) {
    std::fputc(s & 0xFF, f);
    std::fputc((uint16_t(s) >> 8) & 0xFF, f);
  }
  std::fclose(f);
  // 1500 samples at 9600 a second: paced, this takes about 160 ms.
  WaveInput in(WaveDeviceName::parse("raw:in.raw", dir.path()), true);
  Collector c;
  ASSERT_EQ(in.start(kModem, 512, c.data()), WaveResult::Ok);
  ASSERT_TRUE(waitFor(5000, [&] { return c.size() >= samples.size(); }));
  in.close();
  EXPECT_EQ(std::vector<int16_t>(c.got.begin(), c.got.begin() + long(samples.size())), samples);

  // Paced output to a raw file: the same samples, headerless.
  WaveOutput out(WaveDeviceName::parse("raw:out.raw", dir.path()), true);
  std::atomic<int> done{0};
  ASSERT_EQ(out.open(kModem, [&] { ++done; }), WaveResult::Ok);
  out.write(samples.data(), 1000);
  out.write(samples.data() + 1000, samples.size() - 1000, true);
  ASSERT_TRUE(waitFor(5000, [&] { return done == 2; }));
  out.close();
  const std::string raw = dir.read("out.raw");
  ASSERT_EQ(raw.size(), samples.size() * 2);
  EXPECT_EQ(std::memcmp(raw.data(), c.got.data(), raw.size()), 0);
}

TEST(WaveInput, OpenErrors) {
  TempDir dir;
  const auto samples = ramp(100);
  ASSERT_TRUE(wav::writeFile(dir.file("fast.wav"), samples.data(), samples.size(),
                             WaveFormat{44100, 1, 16}));
  ASSERT_TRUE(wav::writeFile(dir.file("stereo.wav"), samples.data(), samples.size(),
                             WaveFormat{9600, 2, 16}));
  dir.write("text.wav", "this is not a sound file at all, just words");
  struct Case {
    const char* name;
    WaveResult want;
  };
  ASSERT_EQ(::mkfifo(dir.file("pipe.wav").c_str(), 0600), 0);
  const Case cases[] = {
      {"file:missing.wav", WaveResult::BadDevice},
      {"file:pipe.wav", WaveResult::BadDevice},  // would wait for a writer
      {"file:.", WaveResult::BadDevice},
      {"file:fast.wav", WaveResult::BadFormat},
      {"file:stereo.wav", WaveResult::BadFormat},
      {"file:text.wav", WaveResult::BadFormat},
  };
  Collector c;
  for (const Case& k : cases) {
    WaveInput in(WaveDeviceName::parse(k.name, dir.path()), false);
    EXPECT_EQ(in.probe(kModem), k.want) << k.name;
    EXPECT_EQ(in.start(kModem, 512, c.data()), k.want) << k.name;
    EXPECT_FALSE(in.running());
  }
  // A sound card that is not there is refused in the modem's terms.
  WaveInput alsa(WaveDeviceName::parse("alsa:no-such-device", ""), false);
  const WaveResult r = alsa.probe(kModem);
  EXPECT_TRUE(r == WaveResult::BadDevice || r == WaveResult::NoDriver) << int(r);
}

TEST(WaveOutput, FileCollectsEveryTransmissionAndEveryBufferIsDone) {
  TempDir dir;
  const std::string path = dir.file("out.wav");
  WaveOutput out(WaveDeviceName::parse("file:out.wav", dir.path()));
  std::atomic<int> done{0}, closed{0};
  const auto a = ramp(1024), b = ramp(300);
  for (int tx = 0; tx < 2; ++tx) {
    ASSERT_EQ(out.open(
                  kModem, [&] { ++done; }, [&] { ++closed; }),
              WaveResult::Ok);
    EXPECT_EQ(out.open(kModem, nullptr), WaveResult::Allocated);
    EXPECT_TRUE(out.write(a.data(), a.size()));
    EXPECT_TRUE(out.write(b.data(), b.size(), true));
    ASSERT_TRUE(waitFor(5000, [&] { return done == 2 * (tx + 1); }));
    // The header is right while the file is still open.
    std::vector<int16_t> got;
    WaveFormat f;
    ASSERT_TRUE(wav::readFile(path, got, &f));
    EXPECT_EQ(f, kModem);
    EXPECT_EQ(got.size(), size_t(tx + 1) * (a.size() + b.size()));
    out.close();
    EXPECT_EQ(closed, tx + 1);
  }
  EXPECT_FALSE(out.write(a.data(), a.size()));
  std::vector<int16_t> got;
  ASSERT_TRUE(wav::readFile(path, got));
  std::vector<int16_t> want = a;
  want.insert(want.end(), b.begin(), b.end());
  want.insert(want.end(), a.begin(), a.end());
  want.insert(want.end(), b.begin(), b.end());
  EXPECT_EQ(got, want);
}

TEST(WaveAlsa, CaptureAndPlaybackOnTheNullDevice) {
  // ALSA's null device stands in for a sound card on a machine without one.
  // It gives samples as fast as they are asked for; held to the clock, it
  // never delivers more than real time and the pacer's slack allow,
  // however the machine is loaded.
  WaveInput in(WaveDeviceName::parse("alsa:null", ""), false);
  Collector c;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(in.start(kModem, 512, c.data()), WaveResult::Ok);
  ASSERT_TRUE(waitFor(5000, [&] { return c.size() >= 6000; }));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  in.close();
  EXPECT_LE(double(c.size()), 9600 * (seconds + 0.4) + 512);
  {
    std::lock_guard<std::mutex> g(c.m);
    for (size_t n : c.blocks) EXPECT_EQ(n, 512u);
  }
  WaveOutput out(WaveDeviceName::parse("alsa:null", ""));
  std::atomic<int> done{0};
  ASSERT_EQ(out.open(kModem, [&] { ++done; }), WaveResult::Ok);
  const auto a = ramp(1024);
  out.write(a.data(), a.size());
  out.write(a.data(), a.size());
  out.write(a.data(), 100, true);
  EXPECT_TRUE(waitFor(5000, [&] { return done == 3; }));
  out.close();
}

TEST(WaveOutput, UnwritableFileIsABadDevice) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("pipe.wav").c_str(), 0600), 0);
  for (const std::string& name : {dir.file("no/such/dir/out.wav"), dir.file("pipe.wav")}) {
    WaveOutput out(WaveDeviceName::parse("file:" + name, ""));
    EXPECT_EQ(out.open(kModem, [] {}), WaveResult::BadDevice) << name;
    EXPECT_FALSE(out.isOpen());
  }
  WaveOutput discard(WaveDeviceName::parse("raw:/dev/null", ""));
  EXPECT_EQ(discard.open(kModem, [] {}), WaveResult::Ok);
}

}  // namespace
}  // namespace kvx
