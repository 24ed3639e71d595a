#include "common/platform/serial_line.h"

#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "common/platform/profile.h"
#include "common/platform/serial_names.h"
#include "common/platform/text.h"

namespace kvx {

// Sets a baud rate that termios may have no constant for (serial_baud.cpp).
bool setArbitraryBaud(int fd, int baud);

namespace {

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int openTcp(const std::string& hostPort, int& error) {
  size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    error = EINVAL;
    return -1;
  }
  std::string host = hostPort.substr(0, colon), port = hostPort.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) {
    error = EHOSTUNREACH;
    return -1;
  }
  int fd = -1;
  for (addrinfo* a = res; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    error = errno;
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(res);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

}  // namespace

SerialLine::~SerialLine() {
  close();
}

std::string SerialLine::resolve(std::string_view name, const std::string& mainSettingsPath) {
  return resolveSerialName(name, mainSettingsPath);
}

int SerialLine::allowedBaud(int baud) {
  static constexpr int kAllowed[] = {2400,  4800,  9600,   14400,  19200, 38400,
                                     56000, 57600, 115200, 128000, 256000};
  for (int b : kAllowed)
    if (b == baud) return b;
  return 9600;
}

std::string SerialLine::describeOpenFailure(std::string_view name, const std::string& device,
                                            int error) {
  std::string s = name == device || name.empty()
                      ? device
                      : std::string(name) + " is " + device + " ([COMPORTS] " + std::string(name) +
                            " of KVXPE.INI)";
  s += ": " + std::string(std::strerror(error ? error : EIO)) + ".";
  if (text::startsWith(device, "tcp:")) return s + " Nothing takes connections there.";
  switch (error) {
    case EACCES:
    case EPERM: {
      // The group the device grants access to (dialout for serial devices
      // on most systems), and who we are.
      std::string groupName = "dialout";
      struct stat st;
      if (::stat(device.c_str(), &st) == 0)
        if (const struct group* g = ::getgrgid(st.st_gid)) groupName = g->gr_name;
      std::string user = "$USER";
      if (const passwd* pw = ::getpwuid(::geteuid())) user = pw->pw_name;
      return s + " The user " + user + " may not use it: add the user to the group " + groupName +
             " (sudo usermod -aG " + groupName + " " + user + ") and log in again.";
    }
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return s + " Is the TNC plugged in and switched on? Its device is set in [COMPORTS] of " +
             "KVXPE.INI, e.g. COM1=/dev/ttyUSB0.";
    case EBUSY:
      return s + " Another program (or another port of this engine) has it open.";
    default:
      return s;
  }
}

bool SerialLine::open(const std::string& device) {
  close();
  error_ = 0;
  hungUp_ = false;
  device_ = device;
  if (text::startsWith(device, "tcp:")) {
    fd_ = openTcp(device.substr(4), error_);
    if (fd_ < 0) return false;
    socket_ = true;
    return true;
  }
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  // Exclusive like a Windows serial device: a lock that other openers of
  // ours respect, and TIOCEXCL for everyone else.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error_ = EBUSY;
    ::close(fd);
    return false;
  }
  tty_ = ::isatty(fd);
  if (tty_) ::ioctl(fd, TIOCEXCL);
  fd_ = fd;
  return true;
}

void SerialLine::close() {
  if (fd_ >= 0) {
    if (tty_) {
      // A serial device waits in close() until its output has gone (half
      // a minute for a line that flow control holds up): what is still in
      // its queue by now is dropped.
      dropUnsentOutput();
      ::ioctl(fd_, TIOCNXCL);
    }
    ::close(fd_);
  }
  fd_ = -1;
  socket_ = tty_ = false;
  rdBuf_ = nullptr;
  rdWant_ = rdDone_ = 0;
  dropPendingWrite();
}

bool SerialLine::setQueues(size_t, size_t) {
  return fd_ >= 0;
}

bool SerialLine::setKissState(int baud) {
  if (fd_ < 0) return false;
  if (!tty_) return true;
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) {
    error_ = errno;
    return false;
  }
  ::cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
  t.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
    error_ = errno;
    return false;
  }
  if (!setArbitraryBaud(fd_, allowedBaud(baud))) {
    error_ = errno;
    return false;
  }
  setDtr(true);
  return true;
}

bool SerialLine::modemStatus(ModemStatus& out) {
  out = {};
  if (fd_ < 0) return false;
  int bits = 0;
  if (!tty_ || ::ioctl(fd_, TIOCMGET, &bits) != 0) {
    // A pty or a TCP line has no modem lines: the TNC is as good as present.
    out.cts = out.dsr = true;
    return true;
  }
  out.cts = bits & TIOCM_CTS;
  out.dsr = bits & TIOCM_DSR;
  out.ring = bits & TIOCM_RNG;
  out.rlsd = bits & TIOCM_CAR;
  return true;
}

bool SerialLine::setRts(bool on) {
  if (fd_ < 0 || !tty_) return fd_ >= 0;
  int bit = TIOCM_RTS;
  return ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0 || errno == ENOTTY || errno == EINVAL;
}

bool SerialLine::setDtr(bool on) {
  if (fd_ < 0 || !tty_) return fd_ >= 0;
  int bit = TIOCM_DTR;
  return ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0 || errno == ENOTTY || errno == EINVAL;
}

void SerialLine::purge(bool rx, bool tx) {
  if (fd_ < 0) return;
  if (tty_) {
    if (rx) ::tcflush(fd_, TCIFLUSH);
    if (tx) dropUnsentOutput();
  } else if (rx) {
    uint8_t sink[512];
    while (::read(fd_, sink, sizeof sink) > 0) {
    }
  }
  if (rx && rdBuf_) {
    // A purge ends a pending read with what it had.
    rdBuf_ = nullptr;
  }
  if (tx) dropPendingWrite();
}

bool SerialLine::readFinished(int64_t now) const {
  if (rdDone_ >= rdWant_) return true;
  const SerialTimeouts& t = timeouts_;
  if (t.interval == 0 && t.totalPerByte == 0 && t.totalConstant == 0) return rdDone_ > 0;
  if (t.interval != 0 && rdDone_ > 0 && now - rdLast_ >= int64_t(t.interval)) return true;
  uint64_t total = uint64_t(t.totalConstant) + uint64_t(t.totalPerByte) * rdWant_;
  if (total != 0 && now - rdStart_ >= int64_t(total)) return true;
  return false;
}

int64_t SerialLine::readDeadline(int64_t now) const {
  const SerialTimeouts& t = timeouts_;
  int64_t deadline = INT64_MAX;
  if (t.interval != 0 && rdDone_ > 0) deadline = rdLast_ + t.interval;
  uint64_t total = uint64_t(t.totalConstant) + uint64_t(t.totalPerByte) * rdWant_;
  if (total != 0) deadline = std::min<int64_t>(deadline, rdStart_ + int64_t(total));
  return deadline < now ? now : deadline;
}

// Moves what the device holds into the pending read. False when the line
// failed or was closed by the far end.
bool SerialLine::readSome() {
  while (rdBuf_ && rdDone_ < rdWant_) {
    ssize_t r = ::read(fd_, rdBuf_ + rdDone_, rdWant_ - rdDone_);
    if (r > 0) {
      rdDone_ += size_t(r);
      rdLast_ = nowMs();
      continue;
    }
    if (r == 0) {
      // A TCP peer went away. A serial device in the KISS state reads 0
      // when nothing is there; one that was unplugged (hung up) reads 0
      // for ever too, which wait() tells apart by the hang-up poll reports.
      if (socket_) {
        error_ = ECONNRESET;
        return false;
      }
      return true;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
    // EIO: the device went away (a pty whose other side closed, a USB
    // adapter pulled out).
    error_ = errno;
    return false;
  }
  return true;
}

SerialLine::Io SerialLine::startRead(uint8_t* buf, size_t n, size_t& got) {
  got = 0;
  if (fd_ < 0) {
    error_ = EBADF;
    return Io::Error;
  }
  if (hungUp_) return Io::Error;
  rdBuf_ = buf;
  rdWant_ = n;
  rdDone_ = 0;
  rdStart_ = rdLast_ = nowMs();
  if (!readSome()) {
    rdBuf_ = nullptr;
    return Io::Error;
  }
  if (rdDone_ >= rdWant_ || (readFinished(nowMs()) && rdDone_ > 0)) {
    got = rdDone_;
    rdBuf_ = nullptr;
    return Io::Complete;
  }
  return Io::Pending;
}

bool SerialLine::writeSome() {
  while (wrLeft_ > 0) {
    ssize_t w = socket_ ? ::send(fd_, wrBuf_.data() + wrPos_, wrLeft_, MSG_NOSIGNAL)
                        : ::write(fd_, wrBuf_.data() + wrPos_, wrLeft_);
    if (w > 0) {
      wrPos_ += size_t(w);
      wrLeft_ -= size_t(w);
      wrDone_ += uint64_t(w);
      continue;
    }
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    error_ = w < 0 ? errno : EIO;
    dropPendingWrite();
    return false;
  }
  return true;
}

SerialLine::Io SerialLine::startWrite(const uint8_t* data, size_t n, uint64_t* ticket) {
  if (ticket) *ticket = wrQueued_;  // nothing of it was queued: done already
  if (fd_ < 0) {
    error_ = EBADF;
    return Io::Error;
  }
  if (wrLeft_ == 0) {
    wrBuf_.clear();
    wrPos_ = 0;
  } else if (wrPos_ > 0) {
    wrBuf_.erase(wrBuf_.begin(), wrBuf_.begin() + long(wrPos_));
    wrPos_ = 0;
  }
  wrBuf_.insert(wrBuf_.end(), data, data + n);
  wrLeft_ += n;
  wrQueued_ += n;
  if (ticket) *ticket = wrQueued_;
  if (!writeSome()) return Io::Error;
  return wrLeft_ == 0 ? Io::Complete : Io::Pending;
}

unsigned SerialLine::wait(int ms, unsigned serve) {
  if (fd_ < 0) return kNone;
  const int64_t start = nowMs();
  unsigned events = kNone;
  for (;;) {
    const bool wantRead = (serve & kReadDone) && rdBuf_ != nullptr;
    const bool wantWrite = (serve & kWriteDone) && wrLeft_ > 0;
    if (!wantRead && !wantWrite) return events;
    const int64_t now = nowMs();
    int64_t limit = start + ms;
    if (wantRead) limit = std::min(limit, readDeadline(now));
    pollfd p{fd_, short((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0)), 0};
    int r = ::poll(&p, 1, int(std::max<int64_t>(0, limit - now)));
    if (r < 0 && errno != EINTR) return events;
    if (wantWrite && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
      writeSome();
      if (wrLeft_ == 0) events |= kWriteDone;
    }
    if (wantRead) {
      if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
        if (!readSome()) {
          // A failed line completes the read with what it had, so that the
          // port hands those bytes on; the next read reports the error.
          rdBuf_ = nullptr;
          events |= kReadDone;
        } else if ((p.revents & (POLLHUP | POLLERR)) && rdDone_ == 0) {
          // Hung up with nothing left to read: nothing will come again, and
          // poll would answer at once for ever. The read ends, and the next
          // one fails.
          hungUp_ = true;
          if (!error_) error_ = EIO;
          rdBuf_ = nullptr;
          events |= kReadDone;
        }
      }
      if (rdBuf_ && readFinished(nowMs())) {
        rdBuf_ = nullptr;
        events |= kReadDone;
      }
    }
    if (events || nowMs() >= start + ms) return events;
  }
}

bool SerialLine::writeAndWait(const uint8_t* data, size_t n, int maxChecks) {
  if (n == 0) return true;
  Io r = startWrite(data, n);
  if (r == Io::Error) return false;
  int checks = 0;
  size_t lastLeft = wrLeft_;
  while (wrLeft_ > 0) {
    // A pending read must not be disturbed; wait() serves both.
    unsigned ev = wait(1000, kWriteDone);
    if (error_ && wrLeft_ == 0 && !(ev & kWriteDone)) return false;
    if (wrLeft_ == lastLeft && ++checks >= maxChecks) {
      dropPendingWrite();
      return false;
    }
    if (wrLeft_ != lastLeft) checks = 0;
    lastLeft = wrLeft_;
  }
  return !tty_ || drainOutput(maxChecks * 1000);
}

void SerialLine::dropUnsentOutput() {
  // Only what the device itself still queues. A pseudo-terminal queues
  // nothing (it reports 0): what was written already waits in its peer's
  // input, as if sent on a wire, and flushing would destroy it there.
  int queued = 0;
  if (::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) ::tcflush(fd_, TCOFLUSH);
}

bool SerialLine::drainOutput(int ms) {
  // tcdrain() would wait for ever on a line that flow control holds up.
  const int64_t end = nowMs() + ms;
  for (;;) {
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) return true;
    if (nowMs() >= end) return false;
    struct timespec ts {
      0, 10'000'000
    };
    nanosleep(&ts, nullptr);
  }
}

size_t SerialLine::read(uint8_t* buf, size_t n) {
  size_t got = 0;
  Io r = startRead(buf, n, got);
  if (r != Io::Pending) return got;
  // Without any time-out a blocking read would wait for ever: give up when
  // nothing came for a second.
  const bool unbounded = timeouts_.totalConstant == 0 && timeouts_.totalPerByte == 0;
  int idle = 0;
  while (rdBuf_) {
    size_t before = rdDone_;
    if (wait(100, kReadDone) & kReadDone) break;
    if (unbounded && rdDone_ == before && ++idle >= 10) break;
  }
  got = rdDone_;
  rdBuf_ = nullptr;
  return got;
}

}  // namespace kvx
