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

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/wave_file.h"
#include "engine/core/engine.h"
#include "engine/core/engine_host.h"
#include "engine/core/frame_buffer.h"
#include "engine/ports/serialport.h"
#include "engine/ports/soundcard_dsp.h"
#include "engine/ports/soundcard_signal.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

using test::TempDir;
using test::waitFor;

// kvxpe --headless --monitor in a directory of its own, its output
// gathered as it comes.
class Engine {
 public:
  explicit Engine(const TempDir& dir) {
    const std::string run = dir.file("run");
    ::mkdir(run.c_str(), 0700);
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::execl(KVX_BIN_DIR "/kvxpe", "kvxpe", "--headless", "--monitor", "--dir", dir.path().c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    reader_ = std::thread([this] { pump(); });
  }
  ~Engine() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      if (!waitFor(20000, [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  std::string out() {
    std::lock_guard<std::mutex> g(m_);
    return outText_;
  }
  std::string err() {
    std::lock_guard<std::mutex> g(m_);
    return errText_;
  }
  bool running() const {
    return pid_ > 0 && ::kill(pid_, 0) == 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
  }

 private:
  void pump() {
    while (!stop_) {
      pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
        char buf[4096];
        ssize_t n = ::read(p[i].fd, buf, sizeof buf);
        if (n <= 0) continue;
        std::lock_guard<std::mutex> g(m_);
        (i == 0 ? outText_ : errText_).append(buf, size_t(n));
      }
    }
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::string outText_, errText_;
};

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

  Engine engine(dir);
  const bool all = waitFor(30000, [&] {
    const std::string out = engine.out();
    for (const std::string& t : texts)
      if (out.find(t) == std::string::npos) return false;
    return true;
  });
  const std::string out = engine.out();
  EXPECT_TRUE(all) << "stdout:\n" << out << "\nstderr:\n" << engine.err();
  EXPECT_EQ(count(out, "1:Fm QQ1AAA-3 To QQ2BBB <UI"), texts.size()) << out;
  EXPECT_TRUE(engine.running());
}

TEST(SoundCardPort, ARecordingOfTheWrongFormatIsRefusedAndTheEngineCarriesOn) {
  TempDir dir;
  test::FakeTnc keyLine;
  const std::vector<int16_t> quiet(8000, 0);
  ASSERT_TRUE(
      wav::writeFile(dir.file("in.wav"), quiet.data(), quiet.size(), WaveFormat{8000, 1, 16}));
  configure(dir, keyLine, "file:in.wav");
  Engine engine(dir);
  EXPECT_TRUE(waitFor(20000, [&] {
    return engine.err().find("KVXPE: Your SoundCard cannot Support the Wave Format") !=
           std::string::npos;
  })) << engine.err();
  EXPECT_TRUE(engine.running());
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

// The frames a recording holds, as the modem's receiver hears them.
std::vector<std::vector<uint8_t>> heardIn(const std::string& wavPath) {
  std::vector<int16_t> s;
  std::vector<std::vector<uint8_t>> frames;
  if (!wav::readFile(wavPath, s)) return frames;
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
  serialport port(dir.file("port0.ini"), dir.file("KVXPE.INI"), &engine, 0);
  ASSERT_TRUE(port.isActive());
  ASSERT_TRUE(port.isOwner());
  port.requestParameters();

  // What the recording holds arrives as a frame heard on port 0.
  FrameBuffer* in = nullptr;
  ASSERT_TRUE(waitFor(10000, [&] { return (in = engine.receivedFrames.take()) != nullptr; }));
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
    for (const auto& f : heardIn(dir.file("out.wav")))
      if (f == onAir) return true;
    return false;
  }));
  port.Stop();
  EXPECT_EQ(host.quits, 0);
}

}  // namespace
}  // namespace kvx
