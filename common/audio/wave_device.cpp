#include "common/audio/wave_device.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/audio/wave_file.h"

namespace kvx {

// The ALSA source and sink live in wave_alsa.cpp.
std::unique_ptr<WaveSource> makeAlsaSource(const std::string& pcm);
std::unique_ptr<WaveSink> makeAlsaSink(const std::string& pcm);

namespace {

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool isNativeFormat(const WaveFormat& f) {
  return f.bitsPerSample == 16 && f.channels >= 1;
}

// Files only: a pipe or a device behind a file name would block the engine
// in its open (or its reads) for as long as nobody is at the other end.
// /dev/null stays usable as an output that keeps nothing.
bool readableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool writableFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) || S_ISCHR(st.st_mode);
}

// A file of samples, WAV or raw, read from where the last reader left it:
// closing and opening again (the modem does so around every transmission)
// goes on with the next sample.
class FileSource : public WaveSource {
 public:
  FileSource(std::string path, bool wav) : path_(std::move(path)), wav_(wav) {}
  ~FileSource() override { close(); }

  WaveResult open(const WaveFormat& f) override {
    close();
    if (!isNativeFormat(f) || f.channels != 1) return WaveResult::BadFormat;
    if (!readableFile(path_)) return WaveResult::BadDevice;
    file_ = std::fopen(path_.c_str(), "rb");
    if (!file_) return WaveResult::BadDevice;
    size_t dataOffset = 0;
    end_ = UINT64_MAX;
    if (wav_) {
      // Chunks of any size (notes, pictures, cue lists) may come before
      // the samples: the header is found by walking them.
      wav::Header h;
      if (!wav::readHeader(file_, h) || !h.isFormat(f)) {
        close();
        return WaveResult::BadFormat;
      }
      dataOffset = h.dataOffset;
      if (h.dataBytes != 0) end_ = h.dataBytes / 2;
    }
    if (consumed_ >= end_ || ::fseeko(file_, off_t(dataOffset + consumed_ * 2), SEEK_SET) != 0) {
      consumed_ = end_;  // nothing left to read
    }
    return WaveResult::Ok;
  }

  size_t read(int16_t* out, size_t n, const std::atomic<bool>&) override {
    if (!file_ || consumed_ >= end_) return 0;
    if (n > end_ - consumed_) n = size_t(end_ - consumed_);
    uint8_t raw[2 * 4096];
    size_t got = 0;
    while (got < n) {
      size_t want = n - got;
      if (want > 4096) want = 4096;
      const size_t bytes = std::fread(raw, 1, want * 2, file_);
      for (size_t i = 0; i + 1 < bytes; i += 2) out[got++] = int16_t(raw[i] | (raw[i + 1] << 8));
      if (bytes < want * 2) {
        end_ = consumed_ + got;  // the file ends here
        break;
      }
    }
    consumed_ += got;
    return got;
  }

  void skip(size_t n) override {
    consumed_ += n;
    if (file_ && consumed_ < end_) std::fseek(file_, long(n * 2), SEEK_CUR);
  }

  void close() override {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }
  bool realTime() const override { return false; }

 private:
  std::string path_;
  bool wav_;
  std::FILE* file_ = nullptr;
  uint64_t consumed_ = 0;  // samples taken so far
  uint64_t end_ = UINT64_MAX;
};

// A file that collects everything played. It is made anew when first
// opened by this process and grows with every transmission after that; a
// WAV header is rewritten after every buffer so that the file is whole
// whenever the program stops.
class FileSink : public WaveSink {
 public:
  FileSink(std::string path, bool wav) : path_(std::move(path)), wav_(wav) {}
  ~FileSink() override {
    if (file_) std::fclose(file_);
  }

  WaveResult open(const WaveFormat& f) override {
    if (!isNativeFormat(f)) return WaveResult::BadFormat;
    if (file_) {
      if (!(f == format_)) return WaveResult::BadFormat;
      return WaveResult::Ok;
    }
    format_ = f;
    if (!writableFile(path_)) return WaveResult::BadDevice;
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) return WaveResult::BadDevice;
    bytes_ = 0;
    if (wav_ && !writeHeader()) {
      std::fclose(file_);
      file_ = nullptr;
      return WaveResult::BadDevice;
    }
    return WaveResult::Ok;
  }

  bool play(const int16_t* p, size_t n) override {
    if (!file_) return false;
    std::vector<uint8_t> raw(n * 2);
    for (size_t i = 0; i < n; ++i) {
      raw[2 * i] = uint8_t(p[i]);
      raw[2 * i + 1] = uint8_t(uint16_t(p[i]) >> 8);
    }
    if (std::fseek(file_, 0, SEEK_END) != 0) return false;
    const bool ok = std::fwrite(raw.data(), 1, raw.size(), file_) == raw.size();
    if (ok) bytes_ += raw.size();
    if (wav_) writeHeader();
    return ok;
  }

  void drain() override {
    if (file_) std::fflush(file_);
  }
  void close() override { drain(); }
  bool realTime() const override { return false; }

 private:
  bool writeHeader() {
    const uint32_t size = bytes_ > 0xFFFFFFF0u ? 0xFFFFFFF0u : uint32_t(bytes_);
    const auto h = wav::makeHeader(format_, size);
    return std::fseek(file_, 0, SEEK_SET) == 0 &&
           std::fwrite(h.data(), 1, h.size(), file_) == h.size();
  }

  std::string path_;
  bool wav_;
  std::FILE* file_ = nullptr;
  WaveFormat format_;
  uint64_t bytes_ = 0;
};

}  // namespace

WaveDeviceName WaveDeviceName::parse(const std::string& text, const std::string& baseDir) {
  WaveDeviceName n;
  auto path = [&](const std::string& p) {
    if (p.empty() || p[0] == '/' || baseDir.empty()) return p;
    return baseDir + "/" + p;
  };
  if (text.empty() || text == "default") return n;
  if (text.rfind("alsa:", 0) == 0) {
    n.target = text.substr(5);
    if (n.target.empty()) n.target = "default";
  } else if (text.rfind("file:", 0) == 0) {
    n.kind = WavFile;
    n.target = path(text.substr(5));
  } else if (text.rfind("raw:", 0) == 0) {
    n.kind = RawFile;
    n.target = path(text.substr(4));
  } else {
    n.target = text;  // an ALSA name written without its prefix
  }
  return n;
}

std::unique_ptr<WaveSource> makeWaveSource(const WaveDeviceName& name) {
  if (name.kind == WaveDeviceName::Alsa) return makeAlsaSource(name.target);
  return std::make_unique<FileSource>(name.target, name.kind == WaveDeviceName::WavFile);
}

std::unique_ptr<WaveSink> makeWaveSink(const WaveDeviceName& name) {
  if (name.kind == WaveDeviceName::Alsa) return makeAlsaSink(name.target);
  return std::make_unique<FileSink>(name.target, name.kind == WaveDeviceName::WavFile);
}

// ---- WaveInput ----

WaveInput::WaveInput(std::unique_ptr<WaveSource> source, bool paced)
    : src_(std::move(source)), paced_(paced) {}

WaveInput::~WaveInput() {
  close();
}

WaveResult WaveInput::probe(const WaveFormat& f) {
  if (running()) return WaveResult::Allocated;
  WaveResult r = src_->open(f);
  src_->close();
  return r;
}

WaveResult WaveInput::start(const WaveFormat& f, size_t blockSamples, Data data, Closed closed) {
  if (running()) return WaveResult::Allocated;
  if (blockSamples == 0 || !data) return WaveResult::Error;
  WaveResult r = src_->open(f);
  if (r != WaveResult::Ok) {
    src_->close();
    return r;
  }
  format_ = f;
  data_ = std::move(data);
  closed_ = std::move(closed);
  if (paced_ && !src_->realTime()) {
    const int64_t now = nowNs();
    if (!clockStarted_) {
      clockStarted_ = true;
      clockStartNs_ = now;
      position_ = 0;
    } else {
      const uint64_t due = uint64_t((now - clockStartNs_) / 1000) * f.sampleRate / 1000000;
      if (due > position_) {
        src_->skip(size_t(due - position_));
        position_ = due;
      }
    }
  }
  stop_ = false;
  try {
    thread_ = std::thread([this, blockSamples] { run(blockSamples); });
  } catch (const std::system_error&) {
    src_->close();
    return WaveResult::NoMemory;
  }
  return WaveResult::Ok;
}

void WaveInput::run(size_t block) {
  std::vector<int16_t> buf(block);
  auto stopped = [this] { return stop_.load(); };
  // At the end of the file (or of a lost device) the input gives a second
  // of true silence, so that whatever listens hears the channel go quiet,
  // and then nothing until it is closed.
  bool ended = false;
  size_t silence = 0;
  while (!stop_) {
    if (!src_->realTime() || ended) {
      std::unique_lock<std::mutex> lk(m_);
      if (ended && silence == 0) {
        cv_.wait(lk, stopped);
        break;
      }
      if (paced_) {
        const int64_t dueNs =
            clockStartNs_ + int64_t((position_ + block) * 1000000000ull / format_.sampleRate);
        const auto due = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(dueNs));
        if (cv_.wait_until(lk, due, stopped)) break;
      } else if (ready_) {
        while (!stop_ && !ready_()) cv_.wait_for(lk, std::chrono::milliseconds(2), stopped);
        if (stop_) break;
      }
    }
    size_t n = ended ? 0 : src_->read(buf.data(), block, stop_);
    if (n == 0) {
      if (stop_) break;
      if (!ended) {
        ended = true;
        silence = format_.sampleRate;
        continue;
      }
      std::fill(buf.begin(), buf.end(), int16_t(0));
      n = block;
      silence = silence > block ? silence - block : 0;
    }
    position_ += n;
    data_(buf.data(), n);
  }
}

void WaveInput::close() {
  if (!running()) return;
  {
    std::lock_guard<std::mutex> g(m_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
  src_->close();
  if (closed_) closed_();
}

// ---- WaveOutput ----

WaveOutput::WaveOutput(std::unique_ptr<WaveSink> sink, bool paced)
    : sink_(std::move(sink)), paced_(paced) {}

WaveOutput::~WaveOutput() {
  close();
}

WaveResult WaveOutput::open(const WaveFormat& f, Done done, Closed closed) {
  if (isOpen()) return WaveResult::Allocated;
  WaveResult r = sink_->open(f);
  if (r != WaveResult::Ok) {
    sink_->close();
    return r;
  }
  format_ = f;
  done_ = std::move(done);
  closed_ = std::move(closed);
  stop_ = false;
  queue_.clear();
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    sink_->close();
    return WaveResult::NoMemory;
  }
  return WaveResult::Ok;
}

bool WaveOutput::write(const int16_t* p, size_t n, bool last) {
  if (!isOpen()) return false;
  {
    std::lock_guard<std::mutex> g(m_);
    queue_.push_back({std::vector<int16_t>(p, p + n), last});
  }
  cv_.notify_all();
  return true;
}

void WaveOutput::reset() {
  std::lock_guard<std::mutex> g(m_);
  queue_.clear();
}

void WaveOutput::run() {
  const bool pace = paced_ && !sink_->realTime();
  // A paced file lets each buffer begin only when the ones before it of
  // the same transmission have had their time, and ends a transmission
  // when its last sample would have sounded.
  int64_t startNs = 0;
  uint64_t played = 0;
  auto waitUntilPlayed = [&](std::unique_lock<std::mutex>& lk) {
    const int64_t dueNs = startNs + int64_t(played * 1000000000ull / format_.sampleRate);
    const auto due = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(dueNs));
    return !cv_.wait_until(lk, due, [this] { return stop_; });
  };
  for (;;) {
    Buffer b;
    {
      std::unique_lock<std::mutex> lk(m_);
      cv_.wait(lk, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      if (pace) {
        if (played == 0) startNs = nowNs();
        if (!waitUntilPlayed(lk)) return;
      }
      b = std::move(queue_.front());
      queue_.pop_front();
    }
    // A failed buffer still gets its done: the transmission must end.
    sink_->play(b.samples.data(), b.samples.size());
    played += b.samples.size();
    if (b.last) {
      sink_->drain();
      if (pace) {
        std::unique_lock<std::mutex> lk(m_);
        if (!waitUntilPlayed(lk)) return;
      }
      played = 0;
    }
    if (done_) done_();
  }
}

void WaveOutput::close() {
  if (!isOpen()) return;
  {
    std::lock_guard<std::mutex> g(m_);
    stop_ = true;
    queue_.clear();
  }
  cv_.notify_all();
  thread_.join();
  sink_->close();
  if (closed_) closed_();
}

}  // namespace kvx
