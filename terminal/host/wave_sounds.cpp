/*
 * Plays sound files one after another on a worker thread, so that the caller never waits for the
 * audio device. play() checks a file on the caller's thread and queues its path; run() takes the
 * paths off one by one and opens a new sink for each. The mutex guards queue_, busy_ and stop_,
 * and the one condition variable wakes both the worker and drain().
 */
#include "terminal/host/wave_sounds.h"

#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "common/audio/wave_device.h"
#include "common/audio/wave_file.h"
#include "common/platform/profile.h"

namespace kvx::term {

namespace {
// At most this many sounds wait; more are dropped (a station that sends
// "Ring" in every line must not queue sound without end).
constexpr size_t kMaxQueued = 64;
// A sound file larger than this is not played.
constexpr off_t kMaxSoundBytes = 16 << 20;
}  // namespace

WaveSounds::WaveSounds(std::string workDir, std::string device, std::function<void()> defaultSound)
    : dir_(std::move(workDir)), device_(std::move(device)), defaultSound_(std::move(defaultSound)) {
  thread_ = std::thread([this] { run(); });
}

WaveSounds::~WaveSounds() {
  {
    std::lock_guard<std::mutex> g(m_);
    stop_ = true;
    // Waiting sounds are dropped, but join() still waits for one that is being played.
    queue_.clear();
  }
  cv_.notify_all();
  thread_.join();
}

void WaveSounds::play(const std::string& file) {
  const std::string path = profile::resolveFileName(dir_ + "/" + file);
  struct stat st {};
  // A name with a slash gets the default sound even if such a file exists. A file of exactly
  // 16777216 bytes still passes.
  if (file.find('/') != std::string::npos || ::stat(path.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode) || st.st_size > kMaxSoundBytes) {
    beep();
    return;
  }
  {
    std::lock_guard<std::mutex> g(m_);
    if (queue_.size() >= kMaxQueued) return;
    queue_.push_back(path);
  }
  cv_.notify_all();
}

void WaveSounds::beep() {
  if (defaultSound_) defaultSound_();
}

void WaveSounds::exclamation() {
  beep();
}

void WaveSounds::drain() {
  std::unique_lock<std::mutex> l(m_);
  cv_.wait(l, [this] { return queue_.empty() && !busy_; });
}

void WaveSounds::run() {
  for (;;) {
    std::string path;
    {
      std::unique_lock<std::mutex> l(m_);
      cv_.wait(l, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      path = queue_.front();
      queue_.pop_front();
      // Set under the same lock as the pop; otherwise drain() could find the queue empty and
      // return before this sound has played.
      busy_ = true;
    }
    std::vector<int16_t> samples;
    WaveFormat f;
    // deviceFailed_ is used on this thread alone and needs no lock. Once set it stays set, so
    // later paths are taken off the queue without trying the device.
    if (wav::readFile(path, samples, &f) && !samples.empty() && !deviceFailed_) {
      std::unique_ptr<WaveSink> sink = makeWaveSink(WaveDeviceName::parse(device_, dir_));
      if (sink && sink->open(f) == WaveResult::Ok) {
        sink->play(samples.data(), samples.size());
        sink->drain();
        sink->close();
      } else {
        deviceFailed_ = true;
        std::fprintf(stderr, "kvxterm: no sound device \"%s\"; sounds stay silent\n",
                     device_.c_str());
      }
    }
    {
      std::lock_guard<std::mutex> g(m_);
      busy_ = false;
    }
    cv_.notify_all();
  }
}

}  // namespace kvx::term
