// The terminal's sounds through the wave layer of common/platform: WAV
// files from the working directory, played one after the other on a
// thread of their own, so that a callsign sounded out letter by letter
// never holds the windows.
//
// Deviation: the sounds play after one another but without stopping the
// terminal while they do; waiting for each one would freeze every window
// for as long as a callsign takes to spell.
//
// A missing or unreadable file plays the default sound (a function the
// window layer gives, the desktop's beep). A missing sound device is no
// error: it is said once on stderr and the terminal stays silent.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "terminal/core/terminal_io.h"

namespace kvx::term {

class WaveSounds : public Sounds {
 public:
  // device: a wave device name as common/audio/wave_device.h takes it.
  WaveSounds(std::string workDir, std::string device, std::function<void()> defaultSound);
  ~WaveSounds() override;
  WaveSounds(const WaveSounds&) = delete;
  WaveSounds& operator=(const WaveSounds&) = delete;

  void play(const std::string& file) override;
  void beep() override;
  void exclamation() override;

  // Waits until everything asked for has played (tests, shut-down).
  void drain();

 private:
  void run();

  std::string dir_, device_;
  std::function<void()> defaultSound_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool busy_ = false, stop_ = false, deviceFailed_ = false;
  std::thread thread_;
};

}  // namespace kvx::term
