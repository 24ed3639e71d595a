/*
 * Plays the TNC's side of a serial line by holding the master end of a pty whose slave the engine
 * opens. A reader thread polls the master and appends what arrives to a buffer guarded by a mutex;
 * the test's thread looks at that buffer, raw or cut into frames, and writes to the master itself.
 * Changes of state are made under the mutex, then a byte on a pipe wakes the reader. The free
 * functions build input for feeding: uiFrame lays out the bytes and kissFrame wraps them for the
 * line.
 */
#include "tests/support/fake_tnc.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace kvx::test {

FakeTnc::FakeTnc(std::string link) : link_(std::move(link)) {
  if (::pipe(wakeup_) != 0) throw std::runtime_error("no pipe");
  openPty();
  reader_ = std::thread([this] { pump(); });
}

void FakeTnc::openPty() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
    throw std::runtime_error("no pty");
  slave_ = ::ptsname(master);
  // Raw mode on the slave so that no byte is translated on the way.
  slaveKeep_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY);
  // A new pty echoes input and turns CR into LF. These settings belong to the terminal, not to
  // this descriptor, so they also hold for whoever opens the slave next.
  termios t{};
  ::tcgetattr(slaveKeep_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slaveKeep_, TCSANOW, &t);
  // symlink() fails on an existing path, so the link to the previous pty goes first.
  if (!link_.empty()) {
    ::unlink(link_.c_str());
    if (::symlink(slave_.c_str(), link_.c_str()) != 0) throw std::runtime_error("no link");
  }
  // Published last, so the reader polls only a master whose slave and link are ready.
  std::lock_guard<std::mutex> g(m_);
  master_ = master;
}

void FakeTnc::closePty() {
  int master;
  {
    std::lock_guard<std::mutex> g(m_);
    master = master_;
    master_ = -1;
  }
  char c = 0;
  ssize_t r = ::write(wakeup_[1], &c, 1);  // the reader lets go of the old pty
  (void)r;
  if (master >= 0) ::close(master);
  if (slaveKeep_ >= 0) ::close(slaveKeep_);
  slaveKeep_ = -1;
}

void FakeTnc::hangUp() {
  closePty();
}

void FakeTnc::comeBack() {
  // Cleared before the new pty exists; clearing afterwards could drop its first bytes.
  clearReceived();
  openPty();
  char c = 0;
  ssize_t r = ::write(wakeup_[1], &c, 1);
  (void)r;
}

void FakeTnc::stall(bool on) {
  {
    std::lock_guard<std::mutex> g(m_);
    stalled_ = on;
  }
  char c = 0;
  ssize_t r = ::write(wakeup_[1], &c, 1);
  (void)r;
}

void FakeTnc::holdLine(bool on) {
  ::tcflow(slaveKeep_, on ? TCOOFF : TCOON);
}

FakeTnc::~FakeTnc() {
  {
    std::lock_guard<std::mutex> g(m_);
    stop_ = true;
  }
  char c = 0;
  ssize_t r = ::write(wakeup_[1], &c, 1);
  (void)r;
  // The reader must have ended before the pty and the pipe it polls are closed.
  reader_.join();
  closePty();
  if (!link_.empty()) ::unlink(link_.c_str());
  ::close(wakeup_[0]);
  ::close(wakeup_[1]);
}

void FakeTnc::pump() {
  for (;;) {
    int master;
    bool stalled;
    {
      std::lock_guard<std::mutex> g(m_);
      if (stop_) return;
      master = master_;
      stalled = stalled_;
    }
    // poll() skips a negative descriptor and leaves its revents at 0, so a stalled or hung-up TNC
    // waits on the pipe alone.
    pollfd p[2] = {{stalled ? -1 : master, POLLIN, 0}, {wakeup_[0], POLLIN, 0}};
    ::poll(p, 2, 200);
    if (p[1].revents & POLLIN) {
      char buf[64];
      // The bytes carry no meaning: several wake-ups may be drained at once, since the state is
      // read again at the top of the loop.
      ssize_t n = ::read(wakeup_[0], buf, sizeof buf);
      (void)n;
    }
    std::lock_guard<std::mutex> g(m_);
    if (stop_) return;
    // The pty may have gone meanwhile (closePty holds it until it is told).
    if (master != master_ || stalled_ || !(p[0].revents & POLLIN)) continue;
    uint8_t buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) in_.insert(in_.end(), buf, buf + n);
  }
}

std::vector<uint8_t> FakeTnc::received() const {
  std::lock_guard<std::mutex> g(m_);
  return in_;
}

std::string FakeTnc::receivedText() const {
  std::lock_guard<std::mutex> g(m_);
  return std::string(in_.begin(), in_.end());
}

void FakeTnc::clearReceived() {
  std::lock_guard<std::mutex> g(m_);
  in_.clear();
}

// Counts all bytes since the last clear, not just new ones, looking every 5 ms.
bool FakeTnc::waitReceived(size_t n, int ms) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    {
      std::lock_guard<std::mutex> g(m_);
      if (in_.size() >= n) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void FakeTnc::feed(const std::vector<uint8_t>& bytes) {
  size_t off = 0;
  while (off < bytes.size() && master_ >= 0) {  // a TNC that hung up sends nothing
    // A write may take only part of the bytes; off marks where the next one goes on.
    ssize_t n = ::write(master_, bytes.data() + off, bytes.size() - off);
    if (n > 0)
      off += size_t(n);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void FakeTnc::feed(const std::string& bytes) {
  feed(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// Bytes before the first FEND and a frame not yet closed are left out, and back-to-back FENDs give
// no empty frame. For example C0 00 41 C0 C0 00 DB DC C0 gives {00 41} and {00 C0}.
std::vector<std::vector<uint8_t>> FakeTnc::frames() const {
  std::vector<uint8_t> all = received();
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> cur;
  bool in = false, esc = false;
  for (uint8_t b : all) {
    if (b == 0xC0) {
      if (in && !cur.empty()) out.push_back(cur);
      cur.clear();
      in = true;
      continue;
    }
    if (!in) continue;
    if (esc) {
      cur.push_back(b == 0xDC ? 0xC0 : b == 0xDD ? 0xDB : b);
      esc = false;
    } else if (b == 0xDB) {
      esc = true;
    } else {
      cur.push_back(b);
    }
  }
  return out;
}

// The escape byte must be escaped too, or a DB in the data would alter the byte after it. {00 C0
// DB} becomes C0 00 DB DC DB DD C0.
std::vector<uint8_t> kissFrame(const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> out{0xC0};
  for (uint8_t b : frame) {
    if (b == 0xC0) {
      out.push_back(0xDB);
      out.push_back(0xDC);
    } else if (b == 0xDB) {
      out.push_back(0xDB);
      out.push_back(0xDD);
    } else {
      out.push_back(b);
    }
  }
  out.push_back(0xC0);
  return out;
}

namespace {

// An address as a TNC would put it on the air: six characters shifted
// left by one (spaces after the call), the SSID in bits 1 to 4 of the
// seventh byte with its two reserved bits set. The tests build frames with
// this rather than with the engine's own codec, so that a fault there does
// not hide in both.
void encodeAddress(const std::string& text, uint8_t a[7]) {
  // Without a dash, npos makes substr take the whole text and the SSID is 0. "QQ9GW-7" gives A2 A2
  // 72 8E AE 40 6E.
  const size_t dash = text.find('-');
  const std::string call = text.substr(0, dash);
  for (size_t i = 0; i < 6; ++i) a[i] = uint8_t((i < call.size() ? call[i] : ' ') << 1);
  const int ssid = dash == std::string::npos ? 0 : std::atoi(text.c_str() + dash + 1);
  a[6] = uint8_t(0x60 | ((ssid & 15) << 1));
}

}  // namespace

std::vector<uint8_t> uiFrame(const std::string& to, const std::string& from,
                             const std::string& info, uint8_t pid,
                             const std::vector<std::string>& via,
                             const std::vector<bool>& repeated) {
  std::vector<uint8_t> f{0x00};
  uint8_t a[7];
  encodeAddress(to, a);
  a[6] |= 0x80;  // command
  f.insert(f.end(), a, a + 7);
  encodeAddress(from, a);
  // Bit 0 of the seventh byte ends the address list, so the sender has it only when no digipeater
  // follows; otherwise the last digipeater gets it.
  if (via.empty()) a[6] |= 1;
  f.insert(f.end(), a, a + 7);
  for (size_t i = 0; i < via.size(); ++i) {
    encodeAddress(via[i], a);
    // The top bit marks a digipeater that has already repeated the frame; those beyond the end of
    // the repeated list count as not yet used.
    if (i < repeated.size() && repeated[i]) a[6] |= 0x80;
    if (i + 1 == via.size()) a[6] |= 1;
    f.insert(f.end(), a, a + 7);
  }
  f.push_back(0x03);
  f.push_back(pid);
  f.insert(f.end(), info.begin(), info.end());
  return f;
}

}  // namespace kvx::test
