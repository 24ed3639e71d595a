// What the tests of YAPP between two terminals' windows share, whatever
// carries the bytes between them (engines on the simulated channel, a
// relay of TCP sockets): the names they use, a window's pane as text and
// whether a window is in a transfer.
#pragma once

#include <string>

#include "terminal/core/connection_session.h"
#include "terminal/ui/terminal_app.h"
#include "tests/support/random_data.h"

namespace kvx::yapptest {

using term::ConnectionSession;
using term::TKVXTERMINAL;
using term::WindowState;

using test::randomData;

// The pane's text with everything past ASCII as '?'.
inline std::string paneText(ConnectionSession& s) {
  std::string t;
  for (char16_t c : s.pane().text()) t.push_back(c < 0x80 ? char(c) : '?');
  return t;
}

// A transfer runs, or is writing its report.
inline bool inTransfer(const ConnectionSession* s) {
  return s->state() == WindowState::YappTransfer || s->state() == WindowState::YappEnding;
}

}  // namespace kvx::yapptest
