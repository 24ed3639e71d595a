// The sound card port: the modem with its wave devices and keying line,
// put where a serial port's line would be.
//
// [SOUNDCARD] of KVXPE.INI names the devices: INPUT and OUTPUT as
// "alsa:NAME", "file:PATH" or "raw:PATH" (default: the ALSA default
// device), and PACE=1 reads an input file and fills an output file in real
// time rather than as fast as the modem goes. DEMODULATOR picks the
// receiver (MULTI, the default, or CLASSIC), LEVEL the output level in
// percent of full scale, MAXKEYDOWN the seconds after which a transmission
// starts no new frame; the port's MAXFRAME bounds its frames.
#include <condition_variable>
#include <ctime>
#include <mutex>

#include "common/audio/wave_device.h"
#include "common/platform/profile.h"
#include "common/platform/serial_line.h"
#include "engine/core/live_params.h"
#include "engine/ports/port_context.h"
#include "engine/ports/port_driver.h"
#include "engine/ports/soundcard.h"

namespace kvx {

namespace {

const WaveFormat kModemFormat{9600, 1, 16};

class SoundCardDevice : public PortDevice, public SoundCardIo {
 public:
  SoundCardDevice(int port, afsk::ReceiverKind receiver, const WaveDeviceName& in,
                  const WaveDeviceName& out, bool paced, std::string mainIni, PortContext& context,
                  const LiveParams& params)
      : card_(port, *this, uint32_t(std::time(nullptr)) ^ uint32_t(port), receiver),
        input_(in, paced),
        output_(out, paced),
        mainIni_(std::move(mainIni)),
        context_(context),
        params_(params) {
    input_.setReady([this] { return card_.readyForInput(); });
  }
  ~SoundCardDevice() override {
    // The audio threads call into the modem: they end first.
    output_.close();
    input_.close();
  }

  SoundCard& card() { return card_; }

  // ---- the port thread's side ----
  Io startRead(uint8_t* buf, size_t n, size_t& got) override {
    got = 0;
    {
      std::lock_guard<std::mutex> g(m_);
      readDone_ = false;
    }
    if (!card_.Read(buf, n, &target_)) return Io::Pending;
    got = target_;
    return Io::Complete;
  }
  size_t readResult() override { return target_; }
  Io write(const uint8_t* p, size_t n) override {
    switch (card_.Write(p, n)) {
      case SoundCard::WriteResult::Applied:
        return Io::Complete;
      case SoundCard::WriteResult::Queued:
        return Io::Held;
      case SoundCard::WriteResult::Refused:
        break;
    }
    return Io::Error;
  }
  bool readyToWrite() const override { return card_.readyToWrite(); }
  Sent takeSent() override {
    switch (card_.takeSent()) {
      case SoundCard::Sent::OnAir:
        return Sent::OnAir;
      case SoundCard::Sent::Lost:
        return Sent::Lost;
      case SoundCard::Sent::Waiting:
        break;
    }
    return Sent::Waiting;
  }
  unsigned wait(int ms, bool readPending, bool) override {
    std::unique_lock<std::mutex> lk(m_);
    if (!readPending) return 0;
    if (!cv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return readDone_; })) return 0;
    readDone_ = false;
    return kReadDone;
  }
  void idleStep() override {
    card_.setFramesPerTransmission(params_.MAXFRAME);
    card_.idleStep();
  }
  bool writeAndWait(const uint8_t* p, size_t n) override {
    return card_.Write(p, n) != SoundCard::WriteResult::Refused;
  }
  void close() override { card_.Close(); }

  // ---- what the modem drives ----
  WaveResult probeInput() override { return input_.probe(kModemFormat); }
  WaveResult startInput() override {
    return input_.start(
        kModemFormat, SoundCard::kInputBlock,
        [this](const int16_t* s, size_t n) { card_.onInputData(s, n); },
        [this] { card_.onInputClosed(); });
  }
  void stopInput() override { input_.close(); }
  WaveResult openOutput() override {
    return output_.open(
        kModemFormat, [this] { card_.onOutputDone(); }, [this] { card_.onOutputClosed(); });
  }
  void queueOutput(const int16_t* s, size_t n, bool last) override { output_.write(s, n, last); }
  void closeOutput() override { output_.close(); }
  bool openKeyLine(const std::string& name) override {
    return key_.open(SerialLine::resolve(name, mainIni_));
  }
  void setRts(bool on) override {
    if (key_.isOpen()) key_.setRts(on);
  }
  void closeKeyLine() override { key_.close(); }
  void readCompleted() override {
    {
      std::lock_guard<std::mutex> g(m_);
      readDone_ = true;
    }
    cv_.notify_all();
  }
  void quit(int code) override { context_.postQuit(code); }

 private:
  // The modem first: the devices below call into it until they close.
  SoundCard card_;
  WaveInput input_;
  WaveOutput output_;
  SerialLine key_;
  std::string mainIni_;
  PortContext& context_;
  const LiveParams& params_;
  size_t target_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  bool readDone_ = false;
};

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

void openSoundCardPort(const PortStart& start, PortOpened& opened) {
  const std::string& mainIni = start.mainSettingsPath;
  const std::string dir = directoryOf(mainIni);
  const WaveDeviceName in =
      WaveDeviceName::parse(profile::getString("SOUNDCARD", "INPUT", "", 260, mainIni), dir);
  const WaveDeviceName out =
      WaveDeviceName::parse(profile::getString("SOUNDCARD", "OUTPUT", "", 260, mainIni), dir);
  const bool paced = profile::getInt("SOUNDCARD", "PACE", 0, mainIni) != 0;
  const afsk::ReceiverKind receiver = afsk::receiverKindFromName(
      profile::getString("SOUNDCARD", "DEMODULATOR", "MULTI", 32, mainIni));
  auto dev = std::make_unique<SoundCardDevice>(start.number, receiver, in, out, paced, mainIni,
                                               start.context, start.params);
  dev->card().setOutputLevel(
      profile::getInt("SOUNDCARD", "LEVEL", SoundCard::kDefaultLevel, mainIni));
  const int keyDown =
      profile::getInt("SOUNDCARD", "MAXKEYDOWN", SoundCard::kDefaultMaxKeyDownMs / 1000, mainIni);
  dev->card().setMaxKeyDownMs((keyDown < 1 ? 1 : keyDown > 600 ? 600 : keyDown) * 1000);
  if (dev->card().Open(start.settings.port) != SoundCard::OpenResult::Working) return;  // idle
  opened.device = std::move(dev);
}

}  // namespace kvx
