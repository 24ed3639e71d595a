// What a simulated station sends back of the text it receives: whole
// lines, each ended by a carriage return. A line feed right after a line's
// end (the LF of CR LF) is passed over; a line that grows to kMaxEchoLine
// characters without its end goes back as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kvx::sim {

class LineEcho {
 public:
  static constexpr size_t kMaxLine = 1024;

  // Takes received bytes; line gets every line that is complete, with its
  // carriage return.
  void take(const uint8_t* p, size_t n, const std::function<void(const std::string&)>& line);

 private:
  std::string pending_;
};

}  // namespace kvx::sim
