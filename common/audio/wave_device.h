// Wave input and output with callbacks on an audio thread: the sound card
// for the sound card modem, or files in its place.
//
// A device is named as the operator writes it in the settings:
//   ""/"default"    the ALSA default device
//   "alsa:NAME"     the ALSA PCM called NAME ("hw:1,0", "plughw:1", ...)
//   "file:PATH"     a WAV file (16-bit PCM; input checks the format)
//   "raw:PATH"      headerless 16-bit little-endian PCM
// A relative PATH is taken from the directory the caller gives (the
// engine's working directory).
//
// Input delivers blocks of samples to its data callback on its own thread
// from start() until close(). A file is read as fast as the callback takes
// it (a ready predicate may hold it back), or in real time when paced; at
// its end the input falls silent: a second of zeros, then no more blocks.
//
// Output plays the buffers it is given in order on its own thread and
// calls its done callback once for every buffer, played or failed, so a
// transmission always comes to an end; the done of a buffer marked last
// comes only once its sound has left the device (the transmitter may be
// switched off then).
// A file output collects everything played, transmission after
// transmission, in one file, whose header is kept valid as it grows; paced,
// it takes its time over every transmission as a sound card does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvx {

// Results of opening a device; the numbers are the ones the modem's
// messages are chosen by.
enum class WaveResult : int {
  Ok = 0,
  Error = 1,
  BadDevice = 2,
  Allocated = 4,
  NoDriver = 6,
  NoMemory = 7,
  BadFormat = 32,
};

struct WaveFormat {
  uint32_t sampleRate = 9600;
  uint16_t channels = 1;
  uint16_t bitsPerSample = 16;
  bool operator==(const WaveFormat&) const = default;
};

struct WaveDeviceName {
  enum Kind { Alsa, WavFile, RawFile };
  Kind kind = Alsa;
  std::string target = "default";  // ALSA PCM name or file path
  static WaveDeviceName parse(const std::string& text, const std::string& baseDir);
};

// What stands behind an input: the sound card or a file.
class WaveSource {
 public:
  virtual ~WaveSource() = default;
  virtual WaveResult open(const WaveFormat& f) = 0;
  // Fills up to n samples, waiting for them as a sound card does; gives
  // the count, 0 when there is nothing more (end of file, a lost device).
  // stop tells a waiting read to give up.
  virtual size_t read(int16_t* out, size_t n, const std::atomic<bool>& stop) = 0;
  // Skips n samples (the time an input was closed, for a paced file).
  virtual void skip(size_t n) { (void)n; }
  virtual void close() = 0;
  // A sound card paces itself; a file does not.
  virtual bool realTime() const = 0;
};

// What stands behind an output.
class WaveSink {
 public:
  virtual ~WaveSink() = default;
  virtual WaveResult open(const WaveFormat& f) = 0;
  virtual bool play(const int16_t* p, size_t n) = 0;
  // Returns once everything played has left the device.
  virtual void drain() = 0;
  virtual void close() = 0;
  // A sound card plays in real time; a file takes everything at once.
  virtual bool realTime() const = 0;
};

std::unique_ptr<WaveSource> makeWaveSource(const WaveDeviceName& name);
std::unique_ptr<WaveSink> makeWaveSink(const WaveDeviceName& name);

class WaveInput {
 public:
  using Data = std::function<void(const int16_t* samples, size_t n)>;
  using Closed = std::function<void()>;

  // paced: a file is read in real time rather than as fast as it is taken.
  WaveInput(std::unique_ptr<WaveSource> source, bool paced);
  WaveInput(const WaveDeviceName& name, bool paced) : WaveInput(makeWaveSource(name), paced) {}
  ~WaveInput();
  WaveInput(const WaveInput&) = delete;
  WaveInput& operator=(const WaveInput&) = delete;

  // Opens the device with the format and closes it again: can it record?
  WaveResult probe(const WaveFormat& f);
  // Opens the device and delivers blocks of blockSamples to data on the
  // audio thread until close().
  WaveResult start(const WaveFormat& f, size_t blockSamples, Data data, Closed closed = nullptr);
  // Stops: returns when no data callback runs any more, then closes the
  // device and calls the closed callback. Harmless when not started.
  void close();
  bool running() const { return thread_.joinable(); }
  // A file read at its own pace asks this before every block and waits
  // while it answers false (the taker is full).
  void setReady(std::function<bool()> ready) { ready_ = std::move(ready); }

 private:
  void run(size_t block);

  std::unique_ptr<WaveSource> src_;
  bool paced_;
  WaveFormat format_;
  Data data_;
  Closed closed_;
  std::function<bool()> ready_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::condition_variable cv_;
  // A paced file keeps to the clock from its first start: samples due
  // while the input was closed are skipped, as a radio goes on talking.
  bool clockStarted_ = false;
  int64_t clockStartNs_ = 0;
  uint64_t position_ = 0;
};

class WaveOutput {
 public:
  using Done = std::function<void()>;
  using Closed = std::function<void()>;

  // paced: a file takes the buffers in real time, as a sound card would,
  // rather than all at once.
  explicit WaveOutput(std::unique_ptr<WaveSink> sink, bool paced = false);
  explicit WaveOutput(const WaveDeviceName& name, bool paced = false)
      : WaveOutput(makeWaveSink(name), paced) {}
  ~WaveOutput();
  WaveOutput(const WaveOutput&) = delete;
  WaveOutput& operator=(const WaveOutput&) = delete;

  WaveResult open(const WaveFormat& f, Done done, Closed closed = nullptr);
  // Queues a copy of n samples; false when the output is not open. The
  // last buffer of a transmission is played out to the end before its done
  // callback runs.
  bool write(const int16_t* p, size_t n, bool last = false);
  // Drops the buffers not yet begun (they get no done).
  void reset();
  // Stops: returns when no done callback runs any more, closes the device
  // and calls the closed callback. Harmless when not open.
  void close();
  bool isOpen() const { return thread_.joinable(); }

 private:
  void run();

  std::unique_ptr<WaveSink> sink_;
  bool paced_;
  WaveFormat format_;
  Done done_;
  Closed closed_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  struct Buffer {
    std::vector<int16_t> samples;
    bool last;
  };
  std::deque<Buffer> queue_;
  bool stop_ = false;
};

}  // namespace kvx
