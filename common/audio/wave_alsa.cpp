// The sound card through ALSA: capture and playback of 16-bit mono at the
// modem's rate (ALSA's plug layer resamples where the card cannot).
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "common/audio/wave_device.h"
#include "common/audio/wave_pacer.h"

namespace kvx {

namespace {

// ALSA reports its own troubles on stderr; the modem tells the operator
// itself, once and in its own words.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

void silenceAlsaOnce() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(quietAlsa); });
}

bool haveSoundCard() {
  int card = -1;
  return snd_card_next(&card) == 0 && card >= 0;
}

WaveResult openResult(int err) {
  switch (-err) {
    case EBUSY:
      return WaveResult::Allocated;
    case ENOMEM:
      return WaveResult::NoMemory;
    case EINVAL:
      return WaveResult::BadFormat;
    default:
      return haveSoundCard() ? WaveResult::BadDevice : WaveResult::NoDriver;
  }
}

// Drops what is still queued and closes the device.
void closePcm(snd_pcm_t*& pcm) {
  if (pcm) {
    snd_pcm_drop(pcm);
    snd_pcm_close(pcm);
  }
  pcm = nullptr;
}

// How far a device may run ahead of the clock before it is held back: the
// 200 ms buffer asked for below and room for ALSA choosing a larger one.
constexpr int64_t kPacerSlackNs = 400'000'000;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Waits as the pacer says, in short steps so that a stop is prompt.
void pace(WavePacer& pacer, size_t moved, const std::atomic<bool>* stop) {
  for (int64_t wait = pacer.moved(moved, nowNs()); wait > 0 && !(stop && *stop);
       wait = pacer.moved(0, nowNs()))
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<int64_t>(wait, 50'000'000)));
}

// Opens without waiting for a device another program holds, then sets the
// format; the caller chooses blocking or not afterwards.
WaveResult openPcm(snd_pcm_t*& pcm, const std::string& name, snd_pcm_stream_t dir,
                   const WaveFormat& f) {
  silenceAlsaOnce();
  if (f.bitsPerSample != 16 || f.channels != 1) return WaveResult::BadFormat;
  int r = snd_pcm_open(&pcm, name.c_str(), dir, SND_PCM_NONBLOCK);
  if (r < 0) {
    pcm = nullptr;
    return openResult(r);
  }
  // 200 ms of buffering: room for a busy machine, little delay on the air.
  r = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, f.channels,
                         f.sampleRate, 1, 200000);
  if (r < 0) {
    snd_pcm_close(pcm);
    pcm = nullptr;
    return r == -EINVAL ? WaveResult::BadFormat : openResult(r);
  }
  return WaveResult::Ok;
}

// What capture and playback share: the device opened by name in one
// direction, the pacer that holds it to the clock, and the recovery from
// an overrun or underrun.
template <class Side>
class AlsaDevice : public Side {
 public:
  explicit AlsaDevice(std::string name) : name_(std::move(name)) {}
  ~AlsaDevice() override { close(); }

  void close() override { closePcm(pcm_); }
  bool realTime() const override { return true; }

 protected:
  // Closes what is open, then opens the device again with format f.
  WaveResult openDevice(const WaveFormat& f, snd_pcm_stream_t dir) {
    close();
    const WaveResult r = openPcm(pcm_, name_, dir, f);
    pacer_.emplace(f.sampleRate, kPacerSlackNs);
    return r;
  }

  // After a transfer failed with err: true when the stream may go on. A
  // device that cannot be recovered, or has failed more than 20 times by
  // the caller's count in failures, is given up.
  bool recovered(snd_pcm_sframes_t err, int& failures) {
    return snd_pcm_recover(pcm_, int(err), 1) >= 0 && ++failures <= 20;
  }

  void paced(size_t moved, const std::atomic<bool>* stop) { pace(*pacer_, moved, stop); }

  snd_pcm_t* pcm_ = nullptr;

 private:
  std::string name_;
  std::optional<WavePacer> pacer_;
};

class AlsaSource : public AlsaDevice<WaveSource> {
 public:
  using AlsaDevice::AlsaDevice;

  WaveResult open(const WaveFormat& f) override {
    WaveResult r = openDevice(f, SND_PCM_STREAM_CAPTURE);
    if (r == WaveResult::Ok) {
      int e = snd_pcm_start(pcm_);
      if (e < 0 && e != -EBADFD) {
        close();
        return openResult(e);
      }
    }
    return r;
  }

  size_t read(int16_t* out, size_t n, const std::atomic<bool>& stop) override {
    size_t got = 0;
    int failures = 0;
    while (got < n && !stop && pcm_) {
      // Waiting in short steps keeps close() prompt.
      int w = snd_pcm_wait(pcm_, 50);
      if (w == 0) continue;
      snd_pcm_sframes_t r = snd_pcm_readi(pcm_, out + got, snd_pcm_uframes_t(n - got));
      if (r == -EAGAIN) continue;
      if (r < 0) {
        // An overrun loses samples but the stream goes on; anything that
        // cannot be recovered leaves the input silent.
        if (!recovered(r, failures)) return got;
        snd_pcm_start(pcm_);
        continue;
      }
      failures = 0;
      got += size_t(r);
      paced(size_t(r), &stop);
    }
    return got;
  }
};

class AlsaSink : public AlsaDevice<WaveSink> {
 public:
  using AlsaDevice::AlsaDevice;

  WaveResult open(const WaveFormat& f) override {
    WaveResult r = openDevice(f, SND_PCM_STREAM_PLAYBACK);
    if (r == WaveResult::Ok) snd_pcm_nonblock(pcm_, 0);  // the audio thread may wait
    return r;
  }

  bool play(const int16_t* p, size_t n) override {
    if (!pcm_) return false;
    size_t done = 0;
    int failures = 0;
    while (done < n) {
      snd_pcm_sframes_t r = snd_pcm_writei(pcm_, p + done, snd_pcm_uframes_t(n - done));
      if (r < 0) {
        if (!recovered(r, failures)) return false;
        continue;
      }
      done += size_t(r);
      paced(size_t(r), nullptr);
    }
    return true;
  }

  void drain() override {
    if (!pcm_) return;
    snd_pcm_drain(pcm_);
    snd_pcm_prepare(pcm_);
  }
};

}  // namespace

std::unique_ptr<WaveSource> makeAlsaSource(const std::string& pcm) {
  return std::make_unique<AlsaSource>(pcm);
}
std::unique_ptr<WaveSink> makeAlsaSink(const std::string& pcm) {
  return std::make_unique<AlsaSink>(pcm);
}

}  // namespace kvx
