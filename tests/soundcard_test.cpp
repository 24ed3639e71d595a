// The sound card port end to end: the engine reads a recording of frames
// sent by the project's own modulator through white noise, and prints
// their monitor lines.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/audio/wave_file.h"
#include "common/platform/message_box.h"
#include "engine/core/frame_buffer.h"
#include "engine/ports/serialport.h"
#include "engine/ports/soundcard.h"
#include "engine/ports/soundcard_dsp.h"
#include "engine/ports/soundcard_signal.h"
#include "engine/station/engine.h"
#include "engine/station/engine_host.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/running_engine.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

using test::TempDir;
using test::waitFor;

// kvxpe --headless --monitor in a directory of its own, its output
// gathered as it comes.
std::unique_ptr<test::Process> startEngineIn(const TempDir& dir) {
  const std::string run = dir.file("run");
  ::mkdir(run.c_str(), 0700);
  return test::startEngine(dir.path(), run, {"--monitor"});
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// A sound card port whose keying line is a pty, reading `input`.
void configure(const TempDir& dir, const test::FakeTnc& keyLine, const std::string& input) {
  dir.write("KVXPE.INI", "[MAIN]\nPORTS=1\n[SOUNDCARD]\nINPUT=" + input +
                             "\nOUTPUT=file:out.wav\n[COMPORTS]\nCOM1=" + keyLine.device() + "\n");
  dir.write("port0.ini", "[TNC]\nTYPE=SoundCard\n[COMMUNICATION]\nPORT=COM1\n");
}

TEST(SoundCardPort, FramesHeardThroughNoiseBecomeMonitorLines) {
  TempDir dir;
  test::FakeTnc keyLine;
  const double levels[] = {30, 20, 12, 10};  // dB, all well above where frames get lost
  std::vector<afsk::ChannelBurst> bursts;
  std::vector<std::string> texts;
  for (double db : levels) {
    for (int i = 0; i < 5; ++i) {
      const std::string text =
          "frame " + std::to_string(i) + " at " + std::to_string(int(db)) + " dB";
      bursts.push_back({{test::uiFrame("QQ2BBB", "QQ1AAA-3", text)}, db});
      texts.push_back(text);
    }
  }
  const auto signal = afsk::noisyChannel(bursts, 11);
  ASSERT_TRUE(wav::writeFile(dir.file("in.wav"), signal.data(), signal.size()));
  configure(dir, keyLine, "file:in.wav");

  auto engine = startEngineIn(dir);
  const bool all = waitFor(30000, [&] {
    const std::string out = engine->out();
    for (const std::string& t : texts)
      if (out.find(t) == std::string::npos) return false;
    return true;
  });
  const std::string out = engine->out();
  EXPECT_TRUE(all) << "stdout:\n" << out << "\nstderr:\n" << engine->err();
  EXPECT_EQ(count(out, "1:Fm QQ1AAA-3 To QQ2BBB <UI"), texts.size()) << out;
  EXPECT_TRUE(engine->running());
}

TEST(SoundCardPort, ARecordingOfTheWrongFormatIsRefusedAndTheEngineCarriesOn) {
  TempDir dir;
  test::FakeTnc keyLine;
  const std::vector<int16_t> quiet(8000, 0);
  ASSERT_TRUE(
      wav::writeFile(dir.file("in.wav"), quiet.data(), quiet.size(), WaveFormat{8000, 1, 16}));
  configure(dir, keyLine, "file:in.wav");
  auto engine = startEngineIn(dir);
  EXPECT_TRUE(waitFor(20000, [&] {
    return engine->err().find("KVXPE: Your SoundCard cannot Support the Wave Format") !=
           std::string::npos;
  })) << engine->err();
  EXPECT_TRUE(engine->running());
}

// A host that runs nothing: the frames stay in the received-frame queue
// for the test to look at.
class QuietHost : public EngineHost {
 public:
  std::atomic<int> quits{0};
  void postFrameArrived(int) override {}
  void postLinkEnded(uint32_t) override {}
  void postQuit(int) override { ++quits; }
  void exitNow(int) override { ++quits; }
  bool startProtocolTimer(int, std::function<void()>) override { return true; }
  void stopProtocolTimer() override {}
  bool startAdjustTimer(int, std::function<void()>) override { return true; }
  void stopAdjustTimer() override {}
  void pause(int) override {}
  int64_t now() override { return 0; }
};

using Bytes = std::vector<uint8_t>;

// What a sound card port sends, read back from its output file: the
// samples written so far (the header may not count the newest yet), and
// the frames they hold as the modem's own receiver hears them.
std::vector<int16_t> samplesWritten(const std::string& wavPath) {
  std::vector<int16_t> s;
  std::FILE* f = std::fopen(wavPath.c_str(), "rb");
  if (!f) return s;
  std::vector<uint8_t> raw;
  uint8_t buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) raw.insert(raw.end(), buf, buf + n);
  std::fclose(f);
  for (size_t i = wav::kHeaderSize; i + 1 < raw.size(); i += 2)
    s.push_back(int16_t(raw[i] | raw[i + 1] << 8));
  return s;
}
std::vector<Bytes> framesSent(const std::string& wavPath) {
  const std::vector<int16_t> s = samplesWritten(wavPath);
  std::vector<Bytes> frames;
  afsk::Demodulator d;
  afsk::HdlcReceiver h;
  d.process(s.data(), s.size(), [&](uint8_t bit) {
    if (h.bit(bit)) frames.emplace_back(h.frame(), h.frame() + h.length());
  });
  return frames;
}

TEST(SoundCardPort, ThePortThreadSendsAndReceivesThroughTheAudioThreads) {
  TempDir dir;
  test::FakeTnc keyLine;
  const auto heard = test::uiFrame("QQ2BBB", "QQ1AAA", "heard on the air");
  const auto signal = afsk::noisyChannel({{{heard}, 20}}, 3);
  ASSERT_TRUE(wav::writeFile(dir.file("in.wav"), signal.data(), signal.size()));
  configure(dir, keyLine, "file:in.wav");
  dir.write("port0.ini", "[TNC]\nTYPE=SoundCard\nPERSIST=255\n[COMMUNICATION]\nPORT=COM1\n");

  QuietHost host;
  KISS engine(host, dir.path());
  serialport port(readPortSettings(dir.file("port0.ini")), dir.file("port0.ini"),
                  dir.file("KVXPE.INI"), engine.portContext(), 0);
  port.start();
  ASSERT_TRUE(port.isActive());
  ASSERT_TRUE(port.isOwner());
  port.requestParameters();

  // What the recording holds arrives as a frame heard on port 0.
  FrameBuffer* in = nullptr;
  ASSERT_TRUE(waitFor(10000, [&] { return (in = engine.receivedFrames().take()) != nullptr; }));
  ASSERT_EQ(in->length, heard.size() + 2);
  EXPECT_EQ(in->data[0], 0);  // heard, not sent
  EXPECT_EQ(in->data[1], 0);  // port 0
  EXPECT_EQ(std::vector<uint8_t>(in->data + 2, in->data + in->length), heard);
  freeFrame(in);

  // A frame to send goes out on the sound card, whole.
  const auto sent = test::uiFrame("QQ3CCC", "QQ1AAA", "sent through the modem");
  port.send(copyFrame(sent.data(), sent.size()));
  const std::vector<uint8_t> onAir(sent.begin() + 1, sent.end());
  EXPECT_TRUE(waitFor(10000, [&] {
    for (const auto& f : framesSent(dir.file("out.wav")))
      if (f == onAir) return true;
    return false;
  }));
  port.Stop();
  EXPECT_EQ(host.quits, 0);
}

// A running sound card port that sends to out.wav, its message boxes
// recorded; the frames it echoes to the engine as sent are gathered in
// order (without the KISS byte, as on the air).
struct SendingPort {
  explicit SendingPort(const std::string& output = "file:out.wav") {
    const std::vector<int16_t> quiet(2400, 0);
    wav::writeFile(dir.file("in.wav"), quiet.data(), quiet.size());
    dir.write("KVXPE.INI", "[MAIN]\nPORTS=1\n[SOUNDCARD]\nINPUT=file:in.wav\nOUTPUT=" + output +
                               "\n[COMPORTS]\nCOM1=" + keyLine.device() + "\n");
    dir.write("port0.ini", "[TNC]\nTYPE=SoundCard\nPERSIST=255\n[COMMUNICATION]\nPORT=COM1\n");
    port =
        std::make_unique<serialport>(readPortSettings(dir.file("port0.ini")), dir.file("port0.ini"),
                                     dir.file("KVXPE.INI"), engine.portContext(), 0);
    port->start();
  }
  ~SendingPort() { port->Stop(); }
  // Takes what the engine has been handed; false for anything not sent.
  bool collect() {
    bool ok = true;
    while (FrameBuffer* b = engine.receivedFrames().take()) {
      if (b->length >= 3 && b->data[0] == 1 && b->data[1] == 0)
        echoed.emplace_back(b->data + 3, b->data + b->length);
      else
        ok = false;
      freeFrame(b);
    }
    return ok;
  }
  void queue(const std::vector<Bytes>& frames) {
    for (const Bytes& f : frames) port->send(copyFrame(f.data(), f.size()));
  }

  TempDir dir;
  test::FakeTnc keyLine;
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter{&boxes};
  QuietHost host;
  KISS engine{host, dir.path()};
  std::unique_ptr<serialport> port;
  std::vector<Bytes> echoed;
};

// UI frames whose texts hold every byte value, FEND and FESC and their
// escapes among them, and long runs of ones that need stuffing, then
// `more` long frames of other bytes.
std::vector<Bytes> awkwardFrames(size_t more) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  const std::string texts[] = {all,
                               "\xC0",
                               "\xDB",
                               "\xDB\xDC\xDB\xDD",
                               "\xC0\xC0\xDB\xDB\xC0",
                               "FEND \xC0 in text and FESC \xDB too",
                               std::string(200, '\xFF'),
                               std::string(120, '\x7E')};
  std::vector<Bytes> frames;
  for (const std::string& t : texts) frames.push_back(test::uiFrame("QQ2BBB", "QQ1AAA", t));
  afsk::NoiseSource rng(7);
  for (size_t i = 0; i < more; ++i) {
    std::string t = "frame " + std::to_string(i) + " ";
    while (t.size() < 240) t += char(rng.next() & 0xFF);
    frames.push_back(test::uiFrame("QQ3CCC", "QQ1AAA-1", t, 0xF0, {"QQ4DD-2"}));
  }
  return frames;
}

TEST(SoundCardPort, FramesQueuedFasterThanTheModemSendsAllGoOutAndShowAsSentOnlyOnceSent) {
  // More than the modem's transmit ring holds, queued at once: the port
  // holds what the ring cannot take and every frame goes out, in order.
  // At every look the port has shown no more frames as sent than the
  // output file holds (give or take the newest, whose closing flag the
  // receiver may not have seen through yet).
  const std::vector<Bytes> frames = awkwardFrames(72);
  size_t bytes = 0;
  for (const Bytes& f : frames) bytes += f.size();
  ASSERT_GT(bytes, SoundCard::kRingSize);
  SendingPort p;
  ASSERT_TRUE(p.port->isActive());
  p.queue(frames);
  size_t looks = 0, ahead = 0, strays = 0;
  const bool all = waitFor(30000, [&] {
    const size_t before = p.echoed.size();
    strays += !p.collect();
    if (p.echoed.size() != before) {
      ++looks;
      const size_t inFile = framesSent(p.dir.file("out.wav")).size();
      if (p.echoed.size() > inFile) ahead = std::max(ahead, p.echoed.size() - inFile);
    }
    return p.echoed.size() >= frames.size();
  });
  EXPECT_TRUE(all) << p.echoed.size() << " of " << frames.size() << " shown as sent";
  EXPECT_GT(looks, 1u);
  EXPECT_LE(ahead, 1u) << "frames shown as sent before they were";
  EXPECT_EQ(strays, 0u);
  const std::vector<Bytes> onAir = framesSent(p.dir.file("out.wav"));
  ASSERT_EQ(onAir.size(), frames.size());
  ASSERT_EQ(p.echoed.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    const Bytes want(frames[i].begin() + 1, frames[i].end());
    EXPECT_EQ(onAir[i], want) << "frame " << i << " on the air";
    EXPECT_EQ(p.echoed[i], want) << "frame " << i << " shown as sent";
  }
  EXPECT_EQ(p.boxes.count(), 0u);
  EXPECT_EQ(p.host.quits, 0);
}

TEST(SoundCardPort, FramesThatCannotGoOutAreNeverShownAsSent) {
  // The output file cannot be made: the operator is told, the frames
  // waiting are lost and not shown as sent. Once the file can be made, the
  // next frames go out and only they are shown.
  SendingPort p("file:out/out.wav");
  ASSERT_TRUE(p.port->isActive());
  p.queue(awkwardFrames(3));
  ASSERT_TRUE(waitFor(20000, [&] { return p.boxes.count() >= 1 && p.port->txQueue.empty(); }));
  ASSERT_EQ(p.boxes.count(), 1u);
  EXPECT_EQ(p.boxes.boxes()[0].text, "Bad SoundCard Device");
  ASSERT_EQ(::mkdir(p.dir.file("out").c_str(), 0700), 0);
  const std::vector<Bytes> later{test::uiFrame("QQ2BBB", "QQ1AAA", "later \xC0"),
                                 test::uiFrame("QQ2BBB", "QQ1AAA", "and \xDB")};
  p.queue(later);
  EXPECT_TRUE(waitFor(20000, [&] {
    EXPECT_TRUE(p.collect());
    return p.echoed.size() >= later.size();
  }));
  const std::vector<Bytes> onAir = framesSent(p.dir.file("out/out.wav"));
  ASSERT_EQ(p.echoed.size(), later.size());
  ASSERT_EQ(onAir.size(), later.size());
  for (size_t i = 0; i < later.size(); ++i) {
    EXPECT_EQ(p.echoed[i], Bytes(later[i].begin() + 1, later[i].end())) << i;
    EXPECT_EQ(onAir[i], p.echoed[i]) << i;
  }
  EXPECT_EQ(p.boxes.count(), 1u);
  EXPECT_EQ(p.host.quits, 0);
}

// The frames another modem decodes from a recording, each as the bytes of
// its hex dump, with the exit status of the run.
std::vector<Bytes> decodedByPeer(const std::string& wavPath, int* status) {
  std::vector<Bytes> frames;
  const std::string cmd = "atest -h -F 0 '" + wavPath + "' 2>&1";
  std::FILE* out = ::popen(cmd.c_str(), "r");
  if (!out) return frames;
  char line[512];
  bool inDump = false;
  while (std::fgets(line, sizeof line, out)) {
    std::string l(line);
    // Its lines of the form "  010:  68 65 6c ...  hello..." are the dump.
    const bool dump = l.size() > 8 && l.compare(0, 2, "  ") == 0 && l[5] == ':' &&
                      std::isxdigit(static_cast<unsigned char>(l[2]));
    if (!dump) {
      inDump = false;
      continue;
    }
    if (!inDump || l.compare(2, 3, "000") == 0) frames.emplace_back();
    inDump = true;
    for (size_t at = 8, k = 0; k < 16 && at + 2 <= l.size(); at += 3, ++k) {
      if (!std::isxdigit(static_cast<unsigned char>(l[at])) ||
          !std::isxdigit(static_cast<unsigned char>(l[at + 1])))
        break;
      frames.back().push_back(uint8_t(std::stoi(l.substr(at, 2), nullptr, 16)));
    }
  }
  *status = ::pclose(out);
  return frames;
}

TEST(SoundCardInterop, AnotherModemDecodesEveryFrameTheEngineSends) {
  if (std::system("command -v atest >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "atest is not installed (Debian package direwolf): the frames the engine "
                    "sends cannot be checked against another modem here";
  const std::vector<Bytes> frames = awkwardFrames(8);
  SendingPort p;
  ASSERT_TRUE(p.port->isActive());
  p.queue(frames);
  ASSERT_TRUE(waitFor(30000, [&] {
    p.collect();
    return p.echoed.size() >= frames.size();
  }));
  int status = -1;
  // Decoded frames passed the frame check: with -F 0 the peer fixes no bits.
  const std::vector<Bytes> decoded = decodedByPeer(p.dir.file("out.wav"), &status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(decoded.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(decoded[i], Bytes(frames[i].begin() + 1, frames[i].end())) << "frame " << i;
}

}  // namespace
}  // namespace kvx
