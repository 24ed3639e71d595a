// What the decoder fuzz targets share: the line a decoder writes to, filled
// beforehand to a point the input chooses, and the checks every decoded
// line must pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/monitor_line.h"

namespace kvx::fuzz {

// A line for the decoder. With bit 7 of mode set, the next input byte says
// how much room the line has left (0 to 255 characters), so that the
// decoder's text is cut at every place near the bound, the last one
// included; that byte is then taken from the input.
inline std::unique_ptr<MonitorLine> startLine(uint8_t mode, const uint8_t*& data, size_t& size) {
  auto line = std::make_unique<MonitorLine>();
  if ((mode & 0x80) && size > 0) {
    line->append(std::string(kMonitorLineMax - data[0], 'x'));
    ++data;
    --size;
  }
  return line;
}

// The line stays within its bound, holds no NUL (clients read it as a C
// string) and ends in a line end, so the next monitor line starts on its
// own.
inline void checkLine(const MonitorLine& line) {
  const std::string_view v = line.view();
  if (v.size() > kMonitorLineMax || v.find('\0') != std::string_view::npos) __builtin_trap();
  if (v.empty() || (v.back() != '\r' && v.back() != '\n')) __builtin_trap();
}

}  // namespace kvx::fuzz
