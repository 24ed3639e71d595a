// The terminal application (TKVXTERMINAL): its start-up and shut-down in
// their order, and the objects that live as long as the program: the
// settings path, the host side (engine connection, timers, files,
// sounds, clock), the desktop's logic and the main frame.
//
// Start-up: the settings path and [WINDOW] CMDSHOW; the splash; the YAPP
// and USERS directories; the desktop and the main frame; the engine
// connection's library and names; the desktop's set-up (settings, engine
// link, port list, timers) and its monitor window; the placement; the
// font boxes. Shut-down, when the frame closes: the monitor's split, the
// timers and conversations, the names, the font and the placement.
#pragma once

#include <memory>
#include <string>

#include "terminal/core/desktop.h"
#include "terminal/host/dde_engine_connection.h"
#include "terminal/host/posix_files.h"
#include "terminal/host/qt_timers.h"
#include "terminal/host/system_clock.h"
#include "terminal/host/tcp_connections.h"
#include "terminal/host/wave_sounds.h"
#include "terminal/ui/main_frame.h"
#include "terminal/ui/script_bar.h"
#include "terminal/ui/transfers.h"

namespace kvx::term {

class TKVXTERMINAL {
 public:
  struct Options {
    std::string workDir;      // the working directory (no trailing '/')
    bool splash = true;       // the start-up picture
    std::string serviceDir;   // where the engine's service lives (default: runtime dir)
    std::string soundDevice;  // a wave device name; "" the default one
  };

  explicit TKVXTERMINAL(Options o);
  ~TKVXTERMINAL();
  TKVXTERMINAL(const TKVXTERMINAL&) = delete;
  TKVXTERMINAL& operator=(const TKVXTERMINAL&) = delete;

  // Runs the start-up; false (after its message) when the program must
  // end at once.
  bool start();

  const std::string& settingsPath() const { return settingsPath_; }
  Desktop& desktop() { return *desktop_; }
  MainFrame& frame() { return *frame_; }
  DdeEngineConnection& engine() { return *engine_; }
  TcpConnections& tcp() { return *tcp_; }
  ScriptCommand& scripts() { return *scripts_; }
  Transfers& transfers() { return *transfers_; }

 private:
  void shutDown();

  Options o_;
  std::string settingsPath_;
  SystemClock clock_;
  PosixFiles files_;
  std::unique_ptr<WaveSounds> sounds_;
  std::unique_ptr<QtTimers> timers_;
  std::unique_ptr<DdeEngineConnection> engine_;
  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<MainFrame> frame_;
  std::unique_ptr<TcpConnections> tcp_;  // the windows' TCP connections
  std::unique_ptr<ScriptCommand> scripts_;
  std::unique_ptr<Transfers> transfers_;  // YAPP and the remote server
};

}  // namespace kvx::term
