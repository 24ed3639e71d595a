// The wall clock, for the terminal's logic.
#pragma once

#include <ctime>

#include "terminal/core/terminal_io.h"

namespace kvx::term {

class SystemClock : public Clock {
 public:
  int64_t now() override { return int64_t(std::time(nullptr)); }
};

}  // namespace kvx::term
