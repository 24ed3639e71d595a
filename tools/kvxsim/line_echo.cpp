/*
 * Gathers received bytes in pending_ across calls, so a line may arrive in pieces, and hands it on
 * at its end or at kMaxLine characters.
 */
#include "tools/kvxsim/line_echo.h"

namespace kvx::sim {

void LineEcho::take(const uint8_t* p, size_t n,
                    const std::function<void(const std::string&)>& line) {
  for (size_t i = 0; i < n; ++i) {
    const char c = char(p[i]);
    if (c == '\n' && pending_.empty()) continue;
    if (c == '\r' || c == '\n') {
      pending_ += '\r';
    } else {
      pending_ += c;
      if (pending_.size() < kMaxLine) continue;
    }
    line(pending_);
    pending_.clear();
  }
}

}  // namespace kvx::sim
