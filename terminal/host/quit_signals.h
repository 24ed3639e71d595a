// SIGTERM and SIGINT as a request to close, delivered on the Qt event
// loop: the terminal then shuts down in its own order (placement and
// fonts written back) instead of dying where it stands.
#pragma once

#include <functional>

namespace kvx::term {

// Installs the handlers; onQuit runs on the GUI thread for each signal.
void installQuitSignals(std::function<void()> onQuit);

}  // namespace kvx::term
