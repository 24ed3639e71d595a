#include "engine/core/monitor_line.h"

#include <cstdio>
#include <cstring>

namespace kvx {

void MonitorLine::append(const char* p, size_t n) {
  if (full_ || n == 0) return;
  if (n <= kMonitorLineMax - len_) {
    std::memcpy(buf_ + len_, p, n);
    len_ += n;
    buf_[len_] = 0;
    return;
  }
  // Cut: fill to one short of the bound and close the line.
  size_t room = kMonitorLineMax - 1 - len_;
  if (len_ + 1 > kMonitorLineMax) room = 0;
  std::memcpy(buf_ + len_, p, room);
  len_ += room;
  if (len_ < kMonitorLineMax) buf_[len_++] = '\r';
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
