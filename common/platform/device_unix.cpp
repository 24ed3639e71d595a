// A card driver in a process of its own, reached over a Unix-domain socket
// (the format is in device_wire.h).
//
// The socket is non-blocking and every call waits at most the time it is
// given (the open and a configuration at most the answer time): a port
// thread makes these calls while it holds the engine's application mutex.
// Frame writes queue up in front of the socket; a driver that lets more
// than kMaxQueued bytes pile up has stalled, and the device is broken from
// then on, as it is when the driver closes the connection or sends
// anything the format does not allow.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/platform/device_driver.h"
#include "common/platform/device_wire.h"

namespace kvx::device {

namespace {

constexpr size_t kMaxQueued = 256 * 1024;
constexpr size_t kReadChunk = 16384;

std::string duration(int ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

class UnixDriver final : public RequestDevice {
 public:
  UnixDriver(int fd, std::string target, int answerMs)
      : fd_(fd), answerMs_(answerMs), target_(std::move(target)) {}
  ~UnixDriver() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // The open handshake: Open out, Opened back within the answer time.
  bool handshake(std::string_view name, std::string& reason) {
    std::lock_guard<std::mutex> g(m_);
    wire::encodeOpen(out_, name);
    awaitAnswer(opened_, "the open");
    // A driver that answered the open and went at once is open all the
    // same: the first request finds it broken and says why.
    if (opened_ && openResult_ == 0) return true;
    if (broken_) {
      reason = error_;
      return false;
    }
    if (openResult_ != 0) {
      reason = "the driver refused the device (result " + std::to_string(openResult_) + ")";
      return false;
    }
    return true;
  }

  bool control(uint32_t code, const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize,
               size_t& returned) override {
    std::lock_guard<std::mutex> g(m_);
    returned = 0;
    if (broken_) return false;
    if (code == kWriteFrame) {
      if (inSize < 1 || inSize > wire::kMaxWrite) {
        lastError_ = "a frame of " + std::to_string(inSize) + " bytes cannot be written";
        return false;
      }
      wire::encodeWrite(out_, in, inSize);
      if (out_.size() > kMaxQueued) {
        fail("the driver takes no more frames (" + std::to_string(out_.size()) +
             " bytes wait for it)");
        return false;
      }
      pump(0);
      return !broken_;
    }
    if (code != kConfigure || outSize < 1 || outSize > wire::kMaxConfigOutput ||
        inSize > wire::kMaxConfigInput) {
      lastError_ = "request " + std::to_string(code) + " is not one this driver takes";
      return false;
    }
    configOutstanding_ = true;
    configSize_ = outSize;
    configDone_ = false;
    configFailed_ = false;
    wire::encodeConfigure(out_, uint16_t(outSize), in, inSize);
    awaitAnswer(configDone_, "the configuration");
    configOutstanding_ = false;
    if (broken_) return false;
    if (configFailed_) {
      lastError_ =
          "the driver failed the configuration: " + std::string(std::strerror(int(configError_)));
      return false;
    }
    std::memcpy(out, configOut_.data(), configOut_.size());
    returned = configOut_.size();
    return true;
  }

  Io startRead(uint8_t* buf, size_t n, size_t& got) override {
    std::lock_guard<std::mutex> g(m_);
    got = 0;
    if (broken_) return Io::Error;
    if (!readOutstanding_) {
      if (n < 1) return Io::Error;
      readBuf_ = buf;
      readWant_ = n > wire::kMaxRead ? wire::kMaxRead : n;
      readDone_ = false;
      readOutstanding_ = true;
      wire::encodeRead(out_, uint16_t(readWant_));
    }
    pump(0);
    if (broken_) return Io::Error;
    if (readDone_) {
      readDone_ = false;
      got = readResult_;
      return Io::Complete;
    }
    return Io::Pending;
  }

  bool waitRead(int ms) override {
    std::lock_guard<std::mutex> g(m_);
    const int64_t until = nowMs() + (ms < 0 ? 0 : ms);
    bool first = true;
    while (!broken_ && !readDone_) {
      const int64_t left = until - nowMs();
      if (left <= 0 && !first) break;
      first = false;
      pump(left > 0 ? int(left) : 0);
    }
    if (!readDone_) return false;
    readDone_ = false;
    return true;
  }

  size_t readResult() const override {
    std::lock_guard<std::mutex> g(m_);
    return readResult_;
  }
  bool broken() const override {
    std::lock_guard<std::mutex> g(m_);
    return broken_;
  }
  std::string error() const override {
    std::lock_guard<std::mutex> g(m_);
    return broken_ ? error_ : lastError_;
  }
  const std::string& target() const override { return target_; }

 private:
  // Moves bytes until done is set, for at most the answer time; a driver
  // that takes longer is broken.
  void awaitAnswer(const bool& done, const char* what) {
    const int64_t until = nowMs() + answerMs_;
    while (!done && !broken_) {
      const int64_t left = until - nowMs();
      if (left <= 0) {
        fail(std::string("the driver did not answer ") + what + " within " + duration(answerMs_));
        return;
      }
      pump(int(left));
    }
  }

  void fail(std::string why) {
    if (broken_) return;
    broken_ = true;
    error_ = target_ + ": " + why;
    out_.clear();
    readOutstanding_ = false;
  }

  // Moves bytes both ways, waiting up to ms for the first to move, and
  // handles every message that came in.
  void pump(int ms) {
    if (broken_) return;
    flush();
    pollfd p{fd_, short(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
    int r = ::poll(&p, 1, ms);
    if (r < 0 && errno != EINTR) {
      fail(std::string("poll: ") + std::strerror(errno));
      return;
    }
    if (r > 0 && (p.revents & POLLOUT)) flush();
    if (r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) receive();
  }

  void flush() {
    while (!broken_ && !out_.empty()) {
      ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        out_.erase(out_.begin(), out_.begin() + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      fail(n < 0 ? lostConnection(errno) : "the connection to the driver failed");
      return;
    }
  }

  // Why a send or receive failed. A driver that has closed its end makes a
  // send fail with EPIPE or a receive with ECONNRESET, whichever comes
  // first: the same closing, said the same way.
  static std::string lostConnection(int err) {
    if (err == EPIPE || err == ECONNRESET) return "the driver closed the connection";
    return std::string("the connection to the driver failed: ") + std::strerror(err);
  }

  void receive() {
    uint8_t chunk[kReadChunk];
    for (;;) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        in_.insert(in_.end(), chunk, chunk + n);
        handleInput();
        if (broken_) return;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      fail(n == 0 ? "the driver closed the connection" : lostConnection(errno));
      return;
    }
  }

  void handleInput() {
    size_t at = 0;
    while (!broken_) {
      wire::Message m;
      size_t used = 0;
      wire::Parse r = wire::parse(in_.data() + at, in_.size() - at, m, used);
      if (r == wire::Parse::NeedMore) break;
      if (r == wire::Parse::Bad) {
        fail("the driver sent bytes that are not a message");
        return;
      }
      at += used;
      handle(m);
    }
    in_.erase(in_.begin(), in_.begin() + std::ptrdiff_t(at));
  }

  void handle(const wire::Message& m) {
    switch (m.type) {
      case wire::Type::Opened:
        if (opened_) return fail("the driver answered an open twice");
        opened_ = true;
        openResult_ = m.result;
        return;
      case wire::Type::Complete:
      case wire::Type::Failed:
        if (!opened_) return fail("the driver answered before the open");
        if (m.code == kConfigure) {
          if (!configOutstanding_ || configDone_)
            return fail("the driver answered a configuration nobody asked for");
          if (m.type == wire::Type::Complete && m.data.size() > configSize_)
            return fail("the driver answered a configuration with too many bytes");
          configDone_ = true;
          configFailed_ = m.type == wire::Type::Failed;
          configError_ = m.error;
          configOut_ = m.data;
          return;
        }
        if (!readOutstanding_) return fail("the driver answered a read nobody asked for");
        if (m.type == wire::Type::Failed)
          return fail("the driver failed a read: " + std::string(std::strerror(int(m.error))));
        if (m.data.size() > readWant_)
          return fail("the driver answered a read with too many bytes");
        std::memcpy(readBuf_, m.data.data(), m.data.size());
        readResult_ = m.data.size();
        readOutstanding_ = false;
        readDone_ = true;
        return;
      case wire::Type::Open:
      case wire::Type::Request:
        return fail("the driver sent a request of its own");
    }
  }

  mutable std::mutex m_;
  int fd_;
  int answerMs_;
  std::string target_;
  std::vector<uint8_t> in_, out_;
  bool broken_ = false;
  std::string error_, lastError_;
  bool opened_ = false;
  uint8_t openResult_ = 0;
  bool configOutstanding_ = false, configDone_ = false, configFailed_ = false;
  size_t configSize_ = 0;
  uint32_t configError_ = 0;
  std::vector<uint8_t> configOut_;
  bool readOutstanding_ = false, readDone_ = false;
  uint8_t* readBuf_ = nullptr;
  size_t readWant_ = 0, readResult_ = 0;
};

}  // namespace

std::unique_ptr<RequestDevice> openUnixDriver(std::string_view deviceName, const std::string& path,
                                              int answerMs, std::string& reason) {
  const std::string target = "unix:" + path;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    reason = target + ": the path is too long for a socket";
    return nullptr;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    reason = target + ": " + std::strerror(errno);
    return nullptr;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // A listener whose queue is full answers EAGAIN: a driver that does
    // not accept is as good as none.
    reason = target + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
      (cred.uid != ::getuid() && cred.uid != 0)) {
    reason = target + ": the driver runs as another user";
    ::close(fd);
    return nullptr;
  }
  auto d = std::make_unique<UnixDriver>(fd, target, answerMs);
  if (!d->handshake(deviceKey(deviceName), reason)) {
    if (!reason.empty() && reason.compare(0, target.size(), target) != 0)
      reason = target + ": " + reason;
    return nullptr;
  }
  return d;
}

}  // namespace kvx::device
