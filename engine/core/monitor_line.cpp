#include "engine/core/monitor_line.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kvx {

void MonitorLine::append(const char* p, size_t n) {
  if (full_ || n == 0) return;
  const size_t room = kMonitorLineMax - len_;
  // Whole when it fits; a text that fills the line to the bound must end
  // the line itself, as nothing can follow it.
  if (n < room || (n == room && (p[n - 1] == '\r' || p[n - 1] == '\n'))) {
    std::memcpy(buf_ + len_, p, n);
    len_ += n;
    buf_[len_] = 0;
    return;
  }
  // Cut: fill to one short of the bound and close the line with a CR (in
  // the last place when the line is at the bound already).
  const size_t keep = room > 0 ? std::min(n, room - 1) : 0;
  std::memcpy(buf_ + len_, p, keep);
  len_ += keep;
  if (len_ < kMonitorLineMax)
    buf_[len_++] = '\r';
  else
    buf_[len_ - 1] = '\r';
  buf_[len_] = 0;
  full_ = true;
}

void MonitorLine::vappendf(const char* fmt, va_list ap) {
  if (full_) return;
  char tmp[512];
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(tmp, sizeof tmp, fmt, copy);
  va_end(copy);
  if (n < 0) return;
  if (size_t(n) < sizeof tmp) {
    append(tmp, size_t(n));
    return;
  }
  // Longer than the scratch buffer: format straight into the line's room.
  size_t room = kMonitorLineMax - len_;
  char big[kMonitorLineMax + 1];
  std::vsnprintf(big, sizeof big, fmt, ap);
  append(big, size_t(n) < room ? size_t(n) : std::strlen(big));
}

void MonitorLine::appendf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vappendf(fmt, ap);
  va_end(ap);
}

}  // namespace kvx
