// The text of one monitor line as it is built: address part, frame
// description, time stamp and decoded payload.
//
// The line is bounded so that it fits every record it travels in (the
// 3000-byte monitor record with its 4-byte head and NUL, and the socket
// frame of 3000 bytes with its 26-byte header and NUL). An append that would
// pass the bound, or reach it without ending the line, fills the line to one
// character short of it and ends it with a carriage return; everything after
// that is dropped, so a line is never longer than kMonitorLineMax and a cut
// line always ends at a line end.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kvx {

constexpr size_t kMonitorLineMax = 3000 - 26 - 1;

class MonitorLine {
 public:
  void clear() {
    len_ = 0;
    full_ = false;
    buf_[0] = 0;
  }
  void append(const char* p, size_t n);
  void append(std::string_view s) { append(s.data(), s.size()); }
  void append(char c) { append(&c, 1); }
  // printf-style append.
  void appendf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void vappendf(const char* fmt, va_list ap);

  const char* data() const { return buf_; }
  size_t size() const { return len_; }
  bool truncated() const { return full_; }
  bool endsWith(char c) const { return len_ > 0 && buf_[len_ - 1] == c; }
  std::string_view view() const { return {buf_, len_}; }

 private:
  char buf_[kMonitorLineMax + 1] = {0};
  size_t len_ = 0;
  bool full_ = false;
};

}  // namespace kvx
