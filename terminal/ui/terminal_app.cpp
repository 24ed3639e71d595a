#include "terminal/ui/terminal_app.h"

#include <QApplication>
#include <cstdio>

#include "common/platform/message_box.h"
#include "common/ui/splash_window.h"
#include "terminal/core/script/script_runner.h"
#include "terminal/ui/desktop_window.h"
#include "terminal/ui/monitor_window.h"

namespace kvx::term {

TKVXTERMINAL::TKVXTERMINAL(Options o)
    : o_(std::move(o)), settingsPath_(o_.workDir + "/" + kSettingsFileName), files_(o_.workDir) {}

TKVXTERMINAL::~TKVXTERMINAL() {
  // The windows go before the logic they show; the sockets before the
  // windows they carry.
  scripts_.reset();
  tcp_.reset();
  transfers_.reset();
  frame_.reset();
  desktop_.reset();
}

bool TKVXTERMINAL::start() {
  // The settings path and the main window's show command.
  const int cmdShow = readInt(settingsPath_, Key::CmdShow);
  // The splash (it closes itself).
  if (o_.splash) {
    auto* splash =
        new TKVXFWDSPLASH(QString::fromStdString(o_.workDir + "/kvxtrm.sys"), "KVXTERMINAL", 5000);
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->show();
    QCoreApplication::processEvents();
  }
  // Where received files and the station files live.
  for (const char* dir : {"YAPP", "USERS"})
    if (!files_.makeDirectory(dir))
      std::fprintf(stderr, "kvxterm: cannot make the directory %s in %s\n", dir,
                   o_.workDir.c_str());
  // The desktop and the main frame.
  sounds_ = std::make_unique<WaveSounds>(o_.workDir, o_.soundDevice, [] { QApplication::beep(); });
  timers_ = std::make_unique<QtTimers>([this](int id) {
    desktop_->timer(id);
    if (id == kStepTimer && frame_) frame_->updateCommands();
  });
  engine_ = std::make_unique<DdeEngineConnection>();
  if (!o_.serviceDir.empty()) engine_->setDirectory(o_.serviceDir);
  desktop_ = std::make_unique<Desktop>(DesktopWorld{clock_, files_, *sounds_, *timers_, *engine_},
                                       settingsPath_);
  engine_->setLink(&desktop_->link());
  frame_ = std::make_unique<MainFrame>(*desktop_);
  frame_->onClose = [this] { shutDown(); };
  // Scripts (the connect dialog's Run Script, and Run ScriptFile) and TCP
  // connections (its last port entry).
  desktop_->dataPlugins.script = [this](ConnectionSession& s, const std::string& file) {
    return ScriptRunner::open(s, clock_, files_, file, ScriptRunner::Start::Now);
  };
  scripts_ = std::make_unique<ScriptCommand>(*frame_, *desktop_, clock_, files_);
  tcp_ = std::make_unique<TcpConnections>();
  desktop_->openTcp = [this](ConnectionSession& s, const std::string& host,
                             const std::string& port) { tcp_->open(s, host, port); };
  transfers_ = std::make_unique<Transfers>(*desktop_, *frame_, clock_, o_.workDir);
  // The engine connection's library and its names.
  if (!engine_->initialised()) {
    messageBox("Initialization failed.", "DDEML Client", MB_OK | MB_ICONSTOP);
    return false;
  }
  if (!engine_->init()) {
    messageBox("Creation of strings failed.", "KVXTERMINAL", MB_OK | MB_ICONSTOP);
    return false;
  }
  // 6, 7. The desktop's set-up: the link, the ports, the timers; then the
  // monitor window in the screen font.
  frame_->setStateText("Ready");
  frame_->show();
  if (!desktop_->setUp()) return false;
  frame_->setScreenFont(desktop_->startup().font);
  frame_->desktopWindow()->createMonitorWindow();
  // The placement, or the stored show command.
  if (const auto& p = desktop_->startup().place)
    frame_->applyPlacement(*p);
  else if (effectiveShowCommand(cmdShow) == kShowMaximised)
    frame_->showMaximized();
  else if (effectiveShowCommand(cmdShow) == kShowMinimised)
    frame_->showMinimized();
  if (desktop_->startup().fontsEnable) frame_->fillFontBoxes();
  frame_->updateCommands();
  return true;
}

void TKVXTERMINAL::shutDown() {
  if (TMONITOR* m = frame_->desktopWindow()->monitorWindow()) m->cleanUp(settingsPath_);
  desktop_->cleanUp();
  engine_->freeStrings();
  bool ok = writeFont(settingsPath_, frame_->screenFont());
  ok = write(settingsPath_, Key::Place, frame_->placement().text()) && ok;
  if (!ok)
    std::fprintf(stderr, "kvxterm: cannot write %s; the window and font settings are lost\n",
                 settingsPath_.c_str());
  if (sounds_) sounds_->drain();
}

}  // namespace kvx::term
