// kvxterm: the operator's terminal of the packet station.
#include <unistd.h>

#include <QApplication>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/platform/message_box.h"
#include "common/platform/runtime.h"
#include "common/ui/qt_message_box.h"
#include "terminal/host/quit_signals.h"
#include "terminal/ui/terminal_app.h"
#include "terminal/ui/tool_icons.h"

namespace {

void usage() {
  std::printf(
      "Usage: kvxterm [options]\n"
      "The terminal of the packet station: a monitor window with an unproto channel\n"
      "and a window for every connection, on the packet engine (kvxpe) that runs\n"
      "for the same user. Its settings are KVXTERM.INI in its working directory.\n"
      "\n"
      "Options:\n"
      "  --dir DIR      work in DIR instead of the current directory\n"
      "  --no-splash    start without the start-up picture\n"
      "  --help         show this text\n"
      "\n"
      "Environment: XDG_RUNTIME_DIR is where the engine's local interface is found;\n"
      "KVXTERM_SOUND names the sound device (an ALSA name as alsa:NAME, default the\n"
      "default device). Without the engine the terminal runs idle: it shows and\n"
      "keeps its settings but sends nothing.\n");
}

bool haveDisplay() {
  for (const char* v : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* s = std::getenv(v);
    if (s && *s) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  bool splash = true;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) {
      if (::chdir(argv[++i]) != 0) {
        std::fprintf(stderr, "kvxterm: cannot work in %s: %s\n", argv[i], std::strerror(errno));
        return 2;
      }
    } else if (!std::strcmp(argv[i], "--no-splash")) {
      splash = false;
    } else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      usage();
      return 0;
    } else {
      std::fprintf(stderr, "kvxterm: unknown option %s (see --help)\n", argv[i]);
      return 2;
    }
  }
  if (!haveDisplay()) {
    std::fprintf(stderr, "kvxterm: no display (DISPLAY is not set); the terminal needs one\n");
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("kvxterm");
  QApplication::setWindowIcon(kvx::term::appIcon());
  kvx::QtMessageBoxes boxes;
  kvx::setMessageBoxPresenter(&boxes);
  int rc = 0;
  bool started = false, quitAsked = false;
  {
    kvx::term::TKVXTERMINAL::Options o;
    o.workDir = kvx::workingDirectory();
    o.splash = splash;
    if (const char* s = std::getenv("KVXTERM_SOUND")) o.soundDevice = s;
    kvx::term::TKVXTERMINAL terminal(o);
    // The handlers go in before the start: a signal that comes while the
    // terminal starts (its callsign perhaps already registered) waits for
    // the event loop and then closes the window in order, instead of
    // ending the program where it stands with nothing written back.
    kvx::term::installQuitSignals([&] {
      if (started) {
        terminal.frame().close();
        return;
      }
      quitAsked = true;
      // Inside the start a box may be waiting for an answer: it closes, so
      // that the start goes on and the terminal then ends in order. A box
      // that no button lets close ends the program as the signal would.
      if (QWidget* box = QApplication::activeModalWidget()) {
        box->close();
        if (box->isVisible()) {
          ::signal(SIGTERM, SIG_DFL);
          ::raise(SIGTERM);
        }
      }
    });
    if (terminal.start()) {
      started = true;
      if (quitAsked)
        QMetaObject::invokeMethod(
            &app, [&terminal] { terminal.frame().close(); }, Qt::QueuedConnection);
      rc = app.exec();
    } else {
      rc = 1;
    }
    started = false;
  }
  kvx::setMessageBoxPresenter(nullptr);
  return rc;
}
