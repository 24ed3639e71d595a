#include "engine/host/console_monitor.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace kvx {

namespace {

// A write never larger than a tty or pipe takes once poll says it has room,
// so the writer never blocks inside write() and always sees a stop.
constexpr size_t kChunk = 512;
constexpr int kPollMs = 100;
// How long the console gets at the end to take what still waits.
constexpr auto kFinalWait = std::chrono::seconds(2);

void caret(std::string& out, unsigned c) {
  out += '^';
  out += c == 0x7F ? '?' : char(c + 0x40);
}

// The length of the UTF-8 sequence at p (n bytes there) and its code
// point, or 0 when it is not a well-formed sequence.
size_t utf8Sequence(const unsigned char* p, size_t n, unsigned& cp) {
  size_t len;
  if (p[0] >= 0xC2 && p[0] <= 0xDF) {
    len = 2;
    cp = p[0] & 0x1F;
  } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
    len = 3;
    cp = p[0] & 0x0F;
  } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
    len = 4;
    cp = p[0] & 0x07;
  } else {
    return 0;
  }
  if (len > n) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  return len;
}

}  // namespace

std::string ConsoleMonitor::consoleText(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 16);
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  const size_t n = line.size();
  for (size_t i = 0; i < n;) {
    const unsigned c = p[i];
    if (c == '\r' || c == '\n') {
      out += '\n';
      ++i;
    } else if (c == '\t' || (c >= 0x20 && c < 0x7F)) {
      out += char(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      caret(out, c);
      ++i;
    } else {
      // Above 0x7F: UTF-8 text is kept whole, but not the 8-bit controls
      // (U+0080 to U+009F), which a terminal obeys; a byte that is not
      // part of a UTF-8 sequence is kept unless it is such a control.
      unsigned cp = 0;
      const size_t len = utf8Sequence(p + i, n - i, cp);
      if (len > 0 && cp >= 0x80 && cp <= 0x9F) {
        out += "M-";
        caret(out, cp - 0x80);
      } else if (len > 0) {
        out.append(line.substr(i, len));
      } else if (c <= 0x9F) {
        out += "M-";
        caret(out, c - 0x80);
      } else {
        out += char(c);
      }
      i += len > 0 ? len : 1;
    }
  }
  return out;
}

ConsoleMonitor::ConsoleMonitor(int fd, size_t capacity)
    : fd_(fd), capacity_(capacity), thread_([this] { run(); }) {}

ConsoleMonitor::~ConsoleMonitor() {
  {
    std::lock_guard<std::mutex> g(m_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void ConsoleMonitor::monitorPublished(const MonitorEvent& ev) {
  std::string text = consoleText({ev.line, ev.length});
  {
    std::lock_guard<std::mutex> g(m_);
    if (gone_) return;
    if (pending_.size() + text.size() > capacity_) {
      ++dropped_;
      return;
    }
    pending_ += text;
  }
  cv_.notify_one();
}

void ConsoleMonitor::run() {
  // A console that went away answers a write with EPIPE; its signal, which
  // would end the process, is kept from this thread.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  std::string batch;
  for (;;) {
    bool stopping;
    {
      std::unique_lock<std::mutex> lk(m_);
      cv_.wait(lk, [this] { return stop_ || !pending_.empty(); });
      if (pending_.empty()) return;  // stopped with nothing left
      batch.swap(pending_);
      pending_.clear();
      // The console takes lines again: after what waited comes the count of
      // the lines that found the buffer full.
      if (dropped_ > 0) {
        batch += "*** " + std::to_string(dropped_) +
                 " monitor lines dropped: the console did not keep up\n";
        dropped_ = 0;
      }
      stopping = stop_;
    }
    if (!writeOut(batch, stopping)) {
      std::lock_guard<std::mutex> g(m_);
      gone_ = true;
      pending_.clear();
      return;
    }
    batch.clear();
  }
}

bool ConsoleMonitor::writeOut(const std::string& data, bool withDeadline) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline = Clock::now() + kFinalWait;
  size_t done = 0;
  while (done < data.size()) {
    pollfd pfd{fd_, POLLOUT, 0};
    const int r = ::poll(&pfd, 1, kPollMs);
    if (r < 0 && errno != EINTR) return false;
    if (r > 0) {
      if (pfd.revents & (POLLERR | POLLNVAL)) return false;
      const size_t n = data.size() - done < kChunk ? data.size() - done : kChunk;
      const ssize_t w = ::write(fd_, data.data() + done, n);
      if (w > 0) {
        done += size_t(w);
        continue;
      }
      // A console that went away (EPIPE, a hangup) takes nothing more.
      if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
    }
    // The console takes nothing: wait on, unless the engine is stopping and
    // the console has had its time.
    if (!withDeadline) {
      std::lock_guard<std::mutex> g(m_);
      if (stop_) {
        withDeadline = true;
        deadline = Clock::now() + kFinalWait;
      }
    } else if (Clock::now() >= deadline) {
      return false;
    }
  }
  return true;
}

}  // namespace kvx
