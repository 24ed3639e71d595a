#include "engine/ports/soundcard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/platform/message_box.h"
#include "engine/ports/kiss_codec.h"

namespace kvx {
namespace {

using Bytes = std::vector<uint8_t>;

// The devices, worked by hand: the test hands the modem its input blocks
// and its output-done callbacks.
class FakeIo : public SoundCardIo {
 public:
  WaveResult probe = WaveResult::Ok, start = WaveResult::Ok, output = WaveResult::Ok;
  bool keyLineOpens = true;
  bool inputRunning = false, outputOpen = false, keyOpen = false, rts = false;
  std::string keyLine;
  int outputOpens = 0, rtsRaised = 0, completions = 0, quitCode = -1;
  std::vector<int16_t> played;
  std::vector<size_t> bufferSizes;
  bool lastSeen = false;
  int buffersPending = 0;

  WaveResult probeInput() override { return probe; }
  WaveResult startInput() override {
    inputRunning = start == WaveResult::Ok;
    return start;
  }
  void stopInput() override { inputRunning = false; }
  WaveResult openOutput() override {
    if (output == WaveResult::Ok) {
      outputOpen = true;
      ++outputOpens;
    }
    return output;
  }
  void queueOutput(const int16_t* s, size_t n, bool last) override {
    EXPECT_TRUE(outputOpen);
    EXPECT_FALSE(lastSeen) << "a buffer after the last";
    played.insert(played.end(), s, s + n);
    bufferSizes.push_back(n);
    lastSeen = last;
    ++buffersPending;
  }
  void closeOutput() override {
    outputOpen = false;
    lastSeen = false;
    buffersPending = 0;
  }
  bool openKeyLine(const std::string& name) override {
    keyLine = name;
    keyOpen = keyLineOpens;
    return keyLineOpens;
  }
  void setRts(bool on) override {
    if (on && !rts) ++rtsRaised;
    rts = on;
  }
  void closeKeyLine() override { keyOpen = false; }
  void readCompleted() override { ++completions; }
  void quit(int code) override { quitCode = code; }
};

// A modem opened on its fake devices, with message boxes recorded. Its
// receiver is the classic one: these tests send frames of any bytes, and
// the default receiver keeps only frames with an AX.25 address field (its
// own tests are in afsk_multi_test.cpp).
struct Modem {
  FakeIo io;
  SoundCard card{0, io, 42, afsk::ReceiverKind::Classic};
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter{&boxes};

  explicit Modem(bool open = true) {
    if (open) {
      EXPECT_EQ(card.Open("COM3"), SoundCard::OpenResult::Working);
    }
  }
  void param(uint8_t cmd, uint8_t value) {
    const Bytes f{kiss::FEND, cmd, value, kiss::FEND};
    card.Write(f.data(), f.size());
  }
  SoundCard::WriteResult send(const Bytes& frame) {
    Bytes k{kiss::FEND, 0};
    for (uint8_t b : frame) {
      if (b == kiss::FEND || b == kiss::FESC) {
        k.push_back(kiss::FESC);
        k.push_back(b == kiss::FEND ? kiss::TFEND : kiss::TFESC);
      } else {
        k.push_back(b);
      }
    }
    k.push_back(kiss::FEND);
    return card.Write(k.data(), k.size());
  }
  // Plays every queued buffer out until the output is to be closed.
  void playOut() {
    for (int guard = 0; guard < 100000 && io.buffersPending > 0; ++guard) {
      --io.buffersPending;
      card.onOutputDone();
    }
  }
  // Idle steps until the modem receives again.
  void finishTransmission() {
    playOut();
    ASSERT_EQ(card.txState(), SoundCard::kCloseOutput);
    card.idleStep();
    EXPECT_FALSE(io.rts);
    EXPECT_FALSE(io.outputOpen);
    EXPECT_EQ(card.txState(), SoundCard::kOutputClosed);
    card.idleStep();
    EXPECT_EQ(card.txState(), SoundCard::kReceiving);
    EXPECT_TRUE(io.inputRunning);
  }
  // Reads the receive side's KISS stream as frames (command byte first).
  std::vector<Bytes> frames() {
    std::vector<Bytes> out;
    kiss::Decoder d;
    uint8_t buf[1100];
    size_t n = 0;
    while (card.Read(buf, sizeof buf, &n))
      d.decode(buf, n, [&](const uint8_t* f, size_t len) { out.emplace_back(f, f + len); });
    return out;
  }
};

Bytes randomFrame(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes f(n);
  for (uint8_t& b : f) b = uint8_t(rng());
  return f;
}

Bytes withCommand(const Bytes& f) {
  Bytes k(f.size() + 1, 0);
  std::copy(f.begin(), f.end(), k.begin() + 1);
  return k;
}

// Reads a transmission back as bytes on the bit boundaries the modulator
// keeps: each eight-sample bit is matched against both tones, then NRZI is
// undone (the first bit, a flag's, is a 0).
Bytes toneBytes(const std::vector<int16_t>& s) {
  std::vector<int> level;
  for (size_t at = 0; at + 8 <= s.size(); at += 8) {
    double e[2];
    for (int t = 0; t < 2; ++t) {
      const double w = 2 * M_PI * (t ? 2200.0 : 1200.0) / 9600.0;
      double c = 0, q = 0;
      for (int k = 0; k < 8; ++k) {
        c += s[at + size_t(k)] * std::cos(w * k);
        q += s[at + size_t(k)] * std::sin(w * k);
      }
      e[t] = c * c + q * q;
    }
    level.push_back(e[1] > e[0] ? 1 : 0);
  }
  Bytes out;
  int prev = level.empty() ? 0 : 1 - level[0];
  for (size_t i = 0; i + 8 <= level.size(); i += 8) {
    uint8_t b = 0;
    for (int k = 0; k < 8; ++k) {
      const int bit = level[i + size_t(k)] == prev ? 1 : 0;
      prev = level[i + size_t(k)];
      b = uint8_t(b | (bit << k));
    }
    out.push_back(b);
  }
  return out;
}

size_t leadingFlags(const Bytes& b) {
  size_t n = 0;
  while (n < b.size() && b[n] == 0x7E) ++n;
  return n;
}
size_t trailingFlags(const Bytes& b) {
  size_t n = 0;
  while (n < b.size() && b[b.size() - 1 - n] == 0x7E) ++n;
  return n;
}

// A frame whose HDLC form needs no stuffing (FCS included), so that its
// transmission stays on byte boundaries.
Bytes unstuffedFrame() {
  for (uint32_t seed = 1; seed < 1000; ++seed) {
    Bytes f = randomFrame(20, seed);
    for (uint8_t& b : f) b &= 0x77;  // no run of five ones in the data
    const auto tx = afsk::transmission({withCommand(f)}, 0, 0);
    // 2 flags, 20 bytes, 2 of FCS, 2 flags and 1 of tail, 64 samples a byte.
    if (tx.size() == size_t(2 + 20 + 2 + 2 + 1) * 64) return f;
  }
  ADD_FAILURE() << "no frame without stuffing";
  return {};
}

TEST(SoundCardParameters, CommandsSetFlagCountsAndPersistence) {
  struct Case {
    uint8_t cmd, value;
    int delay, tail, persist;
  };
  const Case cases[] = {
      // A flag lasts 6.67 ms: one and a half flags per 10 ms, rounded up.
      {0x01, 25, 38, 15, 140},   // TXDELAY 25 (250 ms): 38 flags
      {0x01, 1, 2, 15, 140},     // TXDELAY 1: 2
      {0x04, 4, 30, 15, 140},    // TXTAIL 4: held at 10 units, 15
      {0x04, 8, 30, 12, 140},    // TXTAIL 8: 12
      {0x04, 2, 30, 15, 140},    // short tails: 15
      {0x14, 40, 30, 60, 140},   // any KISS port nibble
      {0x02, 200, 30, 15, 200},  // PERSIST
      {0x03, 99, 30, 15, 140},   // SLOTTIME and the rest: ignored
      {0xFF, 5, 30, 15, 140},    // leaving KISS: ignored
  };
  for (const Case& c : cases) {
    Modem m;
    m.param(c.cmd, c.value);
    EXPECT_EQ(m.card.delayFlags(), c.delay) << int(c.cmd) << " " << int(c.value);
    EXPECT_EQ(m.card.tailFlags(), c.tail) << int(c.cmd) << " " << int(c.value);
    EXPECT_EQ(m.card.persistence(), c.persist) << int(c.cmd) << " " << int(c.value);
    EXPECT_EQ(m.card.txBuffered(), 0u);
  }
  // An escaped value: FESC TFEND is 192.
  Modem m;
  const Bytes f{kiss::FEND, 0x01, kiss::FESC, kiss::TFEND, kiss::FEND};
  m.card.Write(f.data(), f.size());
  EXPECT_EQ(m.card.delayFlags(), 192 * 3 / 2);
}

TEST(SoundCardTransmit, KeysPlaysAndReturnsToReceiving) {
  Modem m;
  m.param(0x02, 255);  // always take the channel
  m.param(0x01, 25);
  m.param(0x04, 4);
  const Bytes f = unstuffedFrame();
  m.send(f);
  EXPECT_GT(m.card.txBuffered(), 0u);
  EXPECT_TRUE(m.io.inputRunning);
  m.card.idleStep();
  EXPECT_FALSE(m.io.inputRunning);
  EXPECT_TRUE(m.io.rts);
  EXPECT_EQ(m.io.outputOpens, 1);
  // A short transmission fits in the first buffers.
  EXPECT_TRUE(m.io.lastSeen);
  EXPECT_LE(m.io.bufferSizes.size(), size_t(SoundCard::kOutputBuffers));
  m.finishTransmission();
  EXPECT_EQ(m.io.rtsRaised, 1);

  const Bytes air = toneBytes(m.io.played);
  // 38 delay flags and the frame's two; the frame; its two closing flags,
  // the flag that found the ring empty and 15 tail flags.
  EXPECT_EQ(leadingFlags(air), 40u);
  EXPECT_EQ(trailingFlags(air), 18u);
  ASSERT_EQ(air.size(), 40u + f.size() + 2 + 18);
  EXPECT_EQ(Bytes(air.begin() + 40, air.begin() + 40 + long(f.size())), f);
  const uint16_t fcs = afsk::fcsOf(f.data(), f.size());
  EXPECT_EQ(air[40 + f.size()], uint8_t(fcs));
  EXPECT_EQ(air[41 + f.size()], uint8_t(fcs >> 8));

  // TXTAIL 8: twelve tail flags.
  m.io.played.clear();
  m.param(0x04, 8);
  m.send(f);
  m.card.idleStep();
  m.finishTransmission();
  EXPECT_EQ(trailingFlags(toneBytes(m.io.played)), 2u + 1 + 12);
}

TEST(SoundCardTransmit, WhatItSendsIsWhatAnotherModemHears) {
  Modem tx, rx;
  tx.param(0x02, 255);
  std::vector<Bytes> sent;
  for (size_t n : {14u, 15u, 60u, 200u, 330u}) sent.push_back(randomFrame(n, uint32_t(n)));
  for (const Bytes& f : sent) {
    tx.send(f);
    tx.card.idleStep();
    tx.finishTransmission();
  }
  rx.card.onInputData(tx.io.played.data(), tx.io.played.size());
  const auto got = rx.frames();
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(got[i], withCommand(sent[i])) << i;
}

TEST(SoundCardTransmit, AWriteDuringTheFramesJoinsTheTransmission) {
  Modem tx, rx;
  tx.param(0x02, 255);
  const Bytes a = randomFrame(330, 1), b = randomFrame(50, 2);
  tx.send(a);
  tx.card.idleStep();
  // Seven buffers hold 112 bytes of air: the ring still holds most of a.
  ASSERT_EQ(tx.card.txState(), SoundCard::kFrames);
  ASSERT_GT(tx.card.txBuffered(), 0u);
  tx.send(b);
  tx.finishTransmission();
  EXPECT_EQ(tx.io.outputOpens, 1);
  EXPECT_EQ(tx.io.rtsRaised, 1);
  rx.card.onInputData(tx.io.played.data(), tx.io.played.size());
  const auto got = rx.frames();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], withCommand(a));
  EXPECT_EQ(got[1], withCommand(b));
}

TEST(SoundCardTransmit, NothingStartsWhileTheChannelIsBusy) {
  Modem m;
  m.param(0x02, 255);
  std::vector<Bytes> busy;
  for (int i = 0; i < 10; ++i) busy.push_back(withCommand(randomFrame(100, 20 + uint32_t(i))));
  const auto carrier = afsk::transmission(busy, 10, 4);
  m.card.onInputData(carrier.data(), carrier.size() / 2);
  ASSERT_TRUE(m.card.dcd());
  for (int i = 0; i < 5; ++i) m.send(randomFrame(30, uint32_t(i)));
  for (int i = 0; i < 200; ++i) m.card.idleStep();
  EXPECT_EQ(m.io.outputOpens, 0);
  EXPECT_FALSE(m.io.rts);
  EXPECT_EQ(m.card.txState(), SoundCard::kReceiving);
  // The channel falls quiet: the frames go, in one transmission.
  const std::vector<int16_t> quiet(960, 0);
  m.card.onInputData(quiet.data(), quiet.size());
  ASSERT_FALSE(m.card.dcd());
  m.card.idleStep();
  EXPECT_EQ(m.io.outputOpens, 1);
}

TEST(SoundCardTransmit, PersistenceTakesItsShareOfTheSlots) {
  // PERSIST 64 takes a free slot with odds 65 in 255.
  Modem m;
  m.param(0x02, 64);
  int slots = 0;
  for (int tx = 1; tx <= 200; ++tx) {
    m.send(randomFrame(20, uint32_t(tx)));
    while (m.io.outputOpens < tx && slots < 100000) {
      m.card.idleStep();
      ++slots;
    }
    m.finishTransmission();
  }
  ASSERT_EQ(m.io.outputOpens, 200);
  const double share = 200.0 / slots;
  EXPECT_GT(share, 0.18);
  EXPECT_LT(share, 0.34);
}

TEST(SoundCardTransmit, ZeroDelayStillEnds) {
  Modem m;
  m.param(0x02, 255);
  m.param(0x01, 0);
  m.send(unstuffedFrame());
  m.card.idleStep();
  m.finishTransmission();
  EXPECT_EQ(leadingFlags(toneBytes(m.io.played)), 1u + 2);
}

TEST(SoundCardTransmit, AnOutputThatWillNotOpenKeysNothing) {
  Modem m;
  m.param(0x02, 255);
  m.io.output = WaveResult::Allocated;
  m.send(randomFrame(20, 1));
  m.card.idleStep();
  EXPECT_EQ(m.io.rtsRaised, 0);
  EXPECT_EQ(m.card.txBuffered(), 0u);
  EXPECT_EQ(m.card.txDropped(), 1u);
  EXPECT_EQ(m.card.txState(), SoundCard::kCloseOutput);
  m.card.idleStep();
  m.card.idleStep();
  EXPECT_EQ(m.card.txState(), SoundCard::kReceiving);
  EXPECT_TRUE(m.io.inputRunning);
  // Told once, not with every frame.
  m.send(randomFrame(20, 2));
  for (int i = 0; i < 3; ++i) m.card.idleStep();
  ASSERT_EQ(m.boxes.count(), 1u);
  EXPECT_EQ(m.boxes.boxes()[0].text, "Your SoundCard is Already in use By Another Program !");
}

TEST(SoundCardReceive, APendingReadIsCompletedByTheNextFrame) {
  Modem m;
  uint8_t buf[1100];
  size_t got = 12345;
  EXPECT_FALSE(m.card.Read(buf, 40, &got));
  const Bytes f = randomFrame(60, 3);
  const auto sig = afsk::transmission({withCommand(f)}, 10, 4);
  m.card.onInputData(sig.data(), sig.size());
  EXPECT_EQ(m.io.completions, 1);
  // The frame takes 63 bytes or more in the ring; the read takes its size
  // less ten, the rest follows with the next read.
  ASSERT_EQ(got, 30u);
  EXPECT_EQ(buf[0], kiss::FEND);
  EXPECT_EQ(buf[1], 0);
  Bytes stream(buf, buf + got);
  size_t more = 0;
  while (m.card.Read(buf, sizeof buf, &more)) stream.insert(stream.end(), buf, buf + more);
  std::vector<Bytes> frames;
  kiss::Decoder d;
  d.decode(stream.data(), stream.size(),
           [&](const uint8_t* p, size_t n) { frames.emplace_back(p, p + n); });
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], withCommand(f));
}

TEST(SoundCardReceive, AFullRingDropsWholeFramesAndKeepsTheRest) {
  Modem m;
  std::vector<Bytes> sent;
  for (int i = 0; i < 80; ++i) sent.push_back(withCommand(randomFrame(300, 100 + uint32_t(i))));
  const auto sig = afsk::transmission(sent, 10, 4);
  m.card.onInputData(sig.data(), sig.size());  // nobody reads meanwhile
  EXPECT_GT(m.card.rxDropped(), 0u);
  EXPECT_EQ(m.card.rxDropped() + m.card.framesReceived(), sent.size());
  const auto got = m.frames();
  ASSERT_EQ(got.size(), m.card.framesReceived());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], sent[i]) << i;
}

TEST(SoundCardReceive, InputIsIgnoredWhileItCloses) {
  // A block that was on its way when the input began to close.
  Modem m;
  m.card.onInputClosed();
  ASSERT_EQ(m.card.txState(), SoundCard::kInputClosing);
  const auto sig = afsk::transmission({withCommand(randomFrame(40, 1))}, 10, 4);
  m.card.onInputData(sig.data(), sig.size());
  EXPECT_EQ(m.card.framesReceived(), 0u);
}

TEST(SoundCardOpen, DeviceErrorsAreToldAndLeaveThePortIdle) {
  struct Case {
    WaveResult probe;
    const char* text;  // nullptr: idle without a word
  };
  const Case cases[] = {
      {WaveResult::BadDevice, "Bad SoundCard Device"},
      {WaveResult::Allocated, "Your SoundCard is Already in use By Another Program !"},
      {WaveResult::NoDriver, "No SoundCard driver!"},
      {WaveResult::NoMemory, "Not enough memory for SoundCard"},
      {WaveResult::BadFormat, "Your SoundCard cannot Support the Wave Format"},
      {WaveResult::Error, nullptr},
  };
  for (const Case& c : cases) {
    Modem m(false);
    m.io.probe = c.probe;
    EXPECT_EQ(m.card.Open("COM1"), SoundCard::OpenResult::Idle);
    EXPECT_FALSE(m.io.inputRunning);
    if (c.text) {
      ASSERT_EQ(m.boxes.count(), 1u);
      EXPECT_EQ(m.boxes.boxes()[0].text, c.text);
      EXPECT_EQ(m.boxes.boxes()[0].caption, "KVXPE");
    } else {
      EXPECT_EQ(m.boxes.count(), 0u);
    }
  }
}

TEST(SoundCardOpen, RecordingAndKeyLine) {
  {
    Modem m(false);
    m.io.start = WaveResult::Error;
    EXPECT_EQ(m.card.Open("COM1"), SoundCard::OpenResult::Idle);
    ASSERT_EQ(m.boxes.count(), 1u);
    EXPECT_EQ(m.boxes.boxes()[0].text, "Multimedia Recording Error");
    EXPECT_EQ(m.boxes.boxes()[0].caption, "");
    EXPECT_EQ(m.io.quitCode, 1);
  }
  for (const char* line : {"0", "", "0COM"}) {
    Modem m(false);
    EXPECT_EQ(m.card.Open(line), SoundCard::OpenResult::Idle);
    EXPECT_FALSE(m.io.inputRunning);
    EXPECT_EQ(m.boxes.count(), 0u);
  }
  {
    Modem m(false);
    m.io.keyLineOpens = false;
    EXPECT_EQ(m.card.Open("COM2"), SoundCard::OpenResult::Idle);
    EXPECT_FALSE(m.io.inputRunning);
    EXPECT_EQ(m.boxes.count(), 0u);
  }
  Modem m(false);
  m.io.rts = true;
  EXPECT_EQ(m.card.Open("COM12345"), SoundCard::OpenResult::Working);
  EXPECT_EQ(m.io.keyLine, "COM1");
  EXPECT_FALSE(m.io.rts);
  EXPECT_TRUE(m.io.inputRunning);
  m.card.Close();
  EXPECT_FALSE(m.io.inputRunning);
  EXPECT_FALSE(m.io.keyOpen);
}

TEST(SoundCardWrite, OddWritesAreRefusedQuietly) {
  Modem m;
  // Empty, FENDs only, a command without its value, a value cut after FESC.
  const uint8_t odd[] = {kiss::FEND, kiss::FEND, 0x01, kiss::FESC};
  const size_t cuts[][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {1, 3}};
  for (const auto& c : cuts) m.card.Write(odd + c[0], c[1]);
  m.card.Write(nullptr, 5);
  EXPECT_EQ(m.card.delayFlags(), 30);
  // A frame larger than any port hands down is not sent.
  Bytes huge(kiss::kEncodeSize + 10, 0x55);
  huge[0] = kiss::FEND;
  huge[1] = 0;
  m.card.Write(huge.data(), huge.size());
  EXPECT_EQ(m.card.txBuffered(), 0u);
  EXPECT_EQ(m.card.txDropped(), 1u);
  // Until the ring is full, frames queue up; then whole frames are refused.
  for (int i = 0; i < 10; ++i) m.send(randomFrame(2000, uint32_t(i)));
  EXPECT_GT(m.card.txDropped(), 1u);
  EXPECT_LE(m.card.txBuffered(), SoundCard::kRingSize - 1);
}

TEST(SoundCardTransmit, OutputLevelSetsThePeak) {
  struct Case {
    int set, level, peak;
  };
  const Case cases[] = {
      {0, 1, 327}, {10, 10, 3276}, {50, 50, 16383}, {100, 100, 32767}, {250, 100, 32767}};
  for (const Case& c : cases) {
    Modem m;
    m.param(0x02, 255);
    EXPECT_EQ(m.card.outputLevel(), SoundCard::kDefaultLevel);
    m.card.setOutputLevel(c.set);
    EXPECT_EQ(m.card.outputLevel(), c.level);
    m.send(randomFrame(30, 1));
    m.card.idleStep();
    m.finishTransmission();
    int peak = 0;
    for (int16_t v : m.io.played) peak = std::max(peak, std::abs(int(v)));
    EXPECT_NEAR(peak, c.peak, 2) << c.set;
  }
}

TEST(SoundCardTransmit, ATransmissionIsBoundedByFramesAndByTime) {
  struct Case {
    int frames, keyDownMs;
    size_t send;
    int transmissions;
  };
  // 100-byte frames take about 0.75 s each after a 0.2 s delay: a bound of
  // one second lets a second frame start, not a third.
  const Case cases[] = {{3, 60000, 8, 3}, {7, 1000, 6, 3}, {7, 60000, 7, 1}};
  for (const Case& c : cases) {
    Modem tx, rx;
    tx.param(0x02, 255);
    tx.card.setFramesPerTransmission(c.frames);
    tx.card.setMaxKeyDownMs(c.keyDownMs);
    std::vector<Bytes> sent;
    for (size_t i = 0; i < c.send; ++i) {
      sent.push_back(randomFrame(100, uint32_t(i)));
      tx.send(sent.back());
    }
    for (int guard = 0; guard < 20 && tx.card.txFramesWaiting() > 0; ++guard) {
      tx.card.idleStep();
      tx.finishTransmission();
    }
    EXPECT_EQ(tx.card.txFramesWaiting(), 0u);
    EXPECT_EQ(tx.io.outputOpens, c.transmissions) << c.frames << " " << c.keyDownMs;
    EXPECT_EQ(tx.io.rtsRaised, c.transmissions);
    rx.card.onInputData(tx.io.played.data(), tx.io.played.size());
    const auto got = rx.frames();
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(got[i], withCommand(sent[i])) << i;
  }
}

TEST(SoundCardTransmit, AFullRingSaysSoBeforeAFrameIsRefused) {
  // The port asks readyToWrite before it takes a frame off its queue: as
  // long as it does, nothing is ever refused, and the ring takes frames
  // again once a transmission has drained it.
  Modem m;
  m.param(0x02, 255);
  size_t taken = 0;
  while (m.card.readyToWrite()) {
    Bytes big = randomFrame(SoundCard::kLongestFrame - 1, uint32_t(taken));
    m.send(big);
    ++taken;
  }
  EXPECT_GE(taken, 3u);
  EXPECT_EQ(m.card.txDropped(), 0u);
  EXPECT_EQ(m.card.txFramesWaiting(), taken);
  m.card.idleStep();
  m.finishTransmission();
  EXPECT_TRUE(m.card.readyToWrite());
}

// The frames whose closing flag lies in the first n samples of a
// transmission's sound, read exactly on its bit boundaries.
size_t framesIn(const std::vector<int16_t>& played, size_t n) {
  const Bytes bytes = toneBytes(std::vector<int16_t>(played.begin(), played.begin() + long(n)));
  afsk::HdlcReceiver h;
  size_t frames = 0;
  for (uint8_t b : bytes)
    for (int k = 0; k < 8; ++k) frames += h.bit(uint8_t(b >> k));
  return frames;
}

TEST(SoundCardTransmit, AFrameIsToldSentOnlyOnceTheBufferEndingItHasPlayed) {
  // Frames of several sizes, two to a transmission: buffer by buffer, the
  // frames told as on the air are those whole in what has played, at most
  // one buffer late.
  Modem m;
  m.param(0x02, 255);
  m.card.setFramesPerTransmission(2);
  const size_t sizes[] = {20, 100, 15, 300, 60};
  for (size_t i = 0; i < std::size(sizes); ++i)
    ASSERT_EQ(m.send(randomFrame(sizes[i], uint32_t(i))), SoundCard::WriteResult::Queued);
  size_t told = 0;
  for (int tx = 0; tx < 3; ++tx) {
    m.io.played.clear();
    m.io.bufferSizes.clear();
    m.card.idleStep();
    ASSERT_EQ(m.io.rtsRaised, tx + 1);
    size_t done = 0, playedBefore = 0, playedNow = 0;
    while (m.io.buffersPending > 0) {
      EXPECT_EQ(m.card.takeSent(), SoundCard::Sent::Waiting) << "before buffer " << done;
      --m.io.buffersPending;
      m.card.onOutputDone();
      playedBefore = playedNow;
      playedNow += m.io.bufferSizes[done++];
      while (m.card.takeSent() == SoundCard::Sent::OnAir) ++told;
      const size_t whole = framesIn(m.io.played, playedNow);
      EXPECT_LE(told - 2 * size_t(tx), whole) << "transmission " << tx << " buffer " << done;
      EXPECT_GE(told - 2 * size_t(tx), framesIn(m.io.played, playedBefore));
    }
    m.finishTransmission();
  }
  EXPECT_EQ(told, std::size(sizes));
  EXPECT_EQ(m.card.takeSent(), SoundCard::Sent::Waiting);
}

TEST(SoundCardTransmit, FramesThatCannotGoOutAreToldLost) {
  // The output will not open: every frame waiting is lost, once each and
  // in order; the next ones go out when it opens again.
  Modem m;
  m.param(0x02, 255);
  m.io.output = WaveResult::BadDevice;
  for (int i = 0; i < 3; ++i) m.send(randomFrame(40, uint32_t(i)));
  EXPECT_EQ(m.card.takeSent(), SoundCard::Sent::Waiting);
  m.card.idleStep();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.card.takeSent(), SoundCard::Sent::Lost) << i;
  EXPECT_EQ(m.card.takeSent(), SoundCard::Sent::Waiting);
  EXPECT_EQ(m.card.txDropped(), 3u);
  m.card.idleStep();
  m.card.idleStep();
  m.io.output = WaveResult::Ok;
  m.send(randomFrame(40, 9));
  m.card.idleStep();
  m.finishTransmission();
  EXPECT_EQ(m.card.takeSent(), SoundCard::Sent::OnAir);
  EXPECT_EQ(m.card.takeSent(), SoundCard::Sent::Waiting);
}

TEST(SoundCardWrite, FramesWhoseFateIsNotTakenHoldTheRingBack) {
  // A port that never asks what became of its frames stops being given
  // room after kTxFrames of them, and gets it back one by one as it asks:
  // no fate is ever lost for want of room.
  Modem m;
  m.param(0x02, 255);
  m.card.setFramesPerTransmission(1000);
  m.card.setMaxKeyDownMs(600000);
  size_t queued = 0;
  for (int round = 0; round < 100; ++round) {
    for (; m.card.readyToWrite(); ++queued)
      ASSERT_EQ(m.send(randomFrame(16, uint32_t(queued))), SoundCard::WriteResult::Queued);
    if (m.card.txFramesWaiting() == 0) break;
    m.card.idleStep();
    m.finishTransmission();
    m.io.played.clear();
  }
  EXPECT_EQ(queued, SoundCard::kTxFrames);
  EXPECT_EQ(m.send(randomFrame(16, 1)), SoundCard::WriteResult::Refused);
  EXPECT_EQ(m.card.takeSent(), SoundCard::Sent::OnAir);
  EXPECT_TRUE(m.card.readyToWrite());
  size_t onAir = 1;
  while (m.card.takeSent() == SoundCard::Sent::OnAir) ++onAir;
  EXPECT_EQ(onAir, SoundCard::kTxFrames);
}

TEST(SoundCardReceive, CarrierDetectHoldsThroughAFlagPreamble) {
  // Another station's key-up: a second of flags. After the first 100 ms
  // the channel must read busy all through it, with either receiver, so
  // that we never key up into its TXDELAY; after it ends the channel comes
  // free again.
  for (afsk::ReceiverKind kind : {afsk::ReceiverKind::Classic, afsk::ReceiverKind::MultiSlicer}) {
    FakeIo io;
    SoundCard card(0, io, 1, kind);
    ScriptedMessageBoxes boxes;
    ScopedMessageBoxPresenter presenter(&boxes);
    ASSERT_EQ(card.Open("COM1"), SoundCard::OpenResult::Working);
    const auto flags = afsk::transmission({}, 150, 0);
    size_t busy = 0, blocks = 0;
    for (size_t at = 0; at + 96 <= flags.size(); at += 96) {
      card.onInputData(flags.data() + at, 96);
      if (at >= 960) {
        ++blocks;
        busy += card.dcd();
      }
    }
    EXPECT_EQ(busy, blocks) << afsk::receiverKindName(kind);
    EXPECT_TRUE(card.dcd()) << afsk::receiverKindName(kind);
    const std::vector<int16_t> quiet(4800, 0);
    card.onInputData(quiet.data(), quiet.size());
    EXPECT_FALSE(card.dcd()) << afsk::receiverKindName(kind);
    EXPECT_EQ(card.receiverKind(), kind);
  }
}

}  // namespace
}  // namespace kvx
