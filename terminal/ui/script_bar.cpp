/*
 * Polls a connection's script every 250 ms and shows its state in a bar that comes and goes by
 * itself, and starts scripts picked in a file dialog. The two sides meet in the ConnectionSession:
 * the command hands it to runScriptFile, and the bar asks for session and script afresh on each
 * refresh. It keeps neither pointer, so both may go between two ticks.
 */
#include "terminal/ui/script_bar.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "terminal/core/connection_session.h"
#include "terminal/core/desktop.h"
#include "terminal/core/script/script_runner.h"
#include "terminal/ui/commands.h"
#include "terminal/ui/connection_window.h"
#include "terminal/ui/desktop_window.h"
#include "terminal/ui/main_frame.h"

namespace kvx::term {

namespace {
constexpr int kRefreshMs = 250;
}

ScriptBar::ScriptBar(std::function<ConnectionSession*()> session, QWidget* parent)
    : QFrame(parent),
      session_(std::move(session)),
      state_(new QLabel(this)),
      stop_(new QPushButton("Stop Script", this)) {
  setObjectName("scriptBar");
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  state_->setObjectName("scriptState");
  state_->setTextFormat(Qt::PlainText);
  // A long wait text is cut, never widens the window.
  state_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  stop_->setObjectName("scriptStop");
  stop_->setToolTip("Stop the script; the connection stays");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 2, 2, 2);
  row->addWidget(state_, 1);
  row->addWidget(stop_);
  connect(stop_, &QPushButton::clicked, this, [this] {
    if (ScriptRunner* r = runner()) {
      // A runner implies a session, so session_() is not null here. The script is stopped while
      // the session still holds it, then detached; r is not used after that.
      r->stop();
      session_()->setScript(nullptr);
    }
    refresh();
  });
  connect(&timer_, &QTimer::timeout, this, [this] { refresh(); });
  timer_.start(kRefreshMs);
  hide();
}

// Null stands for no session, a script of another type and a finished one alike, so callers need a
// single test.
ScriptRunner* ScriptBar::runner() const {
  ConnectionSession* s = session_();
  auto* r = s ? dynamic_cast<ScriptRunner*>(s->script()) : nullptr;
  return r && !r->finished() ? r : nullptr;
}

void ScriptBar::refresh() {
  ScriptRunner* r = runner();
  if (!r) {
    if (isVisible()) hide();
    return;
  }
  const QString text = QString::fromStdString(r->stateText());
  if (state_->text() != text) {
    state_->setText(text);
    state_->setToolTip(text);
  }
  // Inside a hidden parent the bar is not visible even after show(), so isHidden() is what tells
  // whether show() is still due.
  if (isHidden()) show();
}

ScriptCommand::ScriptCommand(MainFrame& frame, Desktop& desktop, Clock& clock, FileSystem& files)
    : frame_(frame), desktop_(desktop), clock_(clock), files_(files) {
  choose = [this] {
    // The part before the last slash: /work/a.ini opens the dialog in /work. A cancelled dialog
    // gives an empty name.
    const std::string dir = desktop_.settingsPath().substr(0, desktop_.settingsPath().rfind('/'));
    return QFileDialog::getOpenFileName(
               &frame_, "Select ScriptFile", QString::fromStdString(dir),
               "Script Files (*.hdr);;DOC Files (*.txt);;All Files (*);;Text Files (*.txt);;"
               "YAM IniFiles (*.MCS);;Welcome Files (*.wlc)")
        .toStdString();
  };
  frame_.setCommandHandler(cmd::RunScript, [this] { run(); });
}

void ScriptCommand::run() {
  TERMINAL* t = frame_.desktopWindow()->activeTerminal();
  if (!t) return;
  runScriptFile(t->session(), clock_, files_, choose);
  if (auto* bar = t->findChild<ScriptBar*>()) bar->refresh();
}

}  // namespace kvx::term
