// What the terminal's logic asks of the world around it: the time, files,
// sounds and timers. terminal/host gives the real ones, on the GUI thread;
// tests give fakes, so every rule runs without a clock, a disk or a
// sound card.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kvx::term {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since 1 January 1970.
  virtual int64_t now() = 0;
};

class InputFile {
 public:
  virtual ~InputFile() = default;
  // Up to n bytes; 0 at the end (or on a read error, which ends the file
  // as well).
  virtual size_t read(char* p, size_t n) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens a file for reading; null when it is missing, unreadable or not a
  // plain file (a pipe or a device would block the terminal). A relative
  // path is taken from the working directory, and its last component
  // matches a file whose name differs only in letter case.
  virtual std::unique_ptr<InputFile> open(const std::string& path) = 0;
  virtual bool exists(const std::string& path) = 0;
  // Creates a directory unless it exists; false when neither holds.
  virtual bool makeDirectory(const std::string& path) = 0;
};

class Sounds {
 public:
  virtual ~Sounds() = default;
  // Plays a sound file from the working directory after those already
  // asked for; a missing one plays the default sound instead.
  virtual void play(const std::string& file) = 0;
  // The default sound, and the exclamation sound of an alert.
  virtual void beep() = 0;
  virtual void exclamation() = 0;
};

// The desktop's window timers (255, 256, 257). A started timer runs until
// it is killed; starting it again restarts it.
class Timers {
 public:
  virtual ~Timers() = default;
  virtual bool start(int id, int periodMs, bool singleShot) = 0;
  virtual void kill(int id) = 0;
};

}  // namespace kvx::term
