/*
 * Connects YAPP transfers to the running terminal, both those the data path starts and those the
 * operator asks for. The constructor puts two factories into the desktop's plug-in slots and
 * registers the menu command. Each YAPP transfer gets its YappHandler from handler() and its
 * window from showDialog(), and then passes to the session, as the factory's result when receiving
 * or through startTransfer() when sending.
 */
#include "terminal/ui/transfers.h"

#include <QFileDialog>
#include <QPointer>

#include "common/platform/message_box.h"
#include "terminal/core/connection_session.h"
#include "terminal/core/desktop.h"
#include "terminal/core/remote_handler.h"
#include "terminal/core/yapp_handler.h"
#include "terminal/ui/commands.h"
#include "terminal/ui/connection_window.h"
#include "terminal/ui/desktop_window.h"
#include "terminal/ui/main_frame.h"
#include "terminal/ui/yapp/yapp_dialog.h"

namespace kvx::term {
namespace {

// The progress dialog, for as long as the window holds the transfer.
struct DialogView : YappView {
  // The dialog is a child of the main frame and may be deleted with it first; the QPointer is then
  // null.
  QPointer<TYAPPDialog> dialog;
  ~DialogView() override {
    // finish() comes first because the dialog holds a plain pointer to the transfer and reads it
    // on each timer tick.
    if (!dialog) return;
    dialog->finish();
    dialog->deleteLater();
  }
};

}  // namespace

Transfers::Transfers(Desktop& desktop, MainFrame& frame, Clock& clock, std::string workDir)
    : desktop_(desktop), frame_(frame), clock_(clock), workDir_(std::move(workDir)) {
  desktop_.dataPlugins.yappReceiver = [this](ConnectionSession& s) {
    auto h = handler(s);
    showDialog(*h);
    return std::unique_ptr<DataPathHandler>(std::move(h));
  };
  desktop_.dataPlugins.remoteServer = [this](ConnectionSession& s) {
    return std::unique_ptr<DataPathHandler>(std::make_unique<RemoteHandler>(
        s, desktop_.sounds(), desktop_.files(), workDir_,
        [this](ConnectionSession& w, const std::string& path) {
          // The last argument is false, so a file that can't be opened only gives false and puts
          // no message box before the operator.
          return send(w, path,
                      remoteSendOptions(w.blockSize(), yappMaxSetting(desktop_.settingsPath())),
                      false);
        }));
  };
  frame_.setCommandHandler(cmd::SendYapp, [this] { sendYappCommand(); });
}

Transfers::~Transfers() {
  // Both factories capture this object, so they are taken out before it goes; the desktop must
  // still exist here.
  desktop_.dataPlugins.yappReceiver = nullptr;
  desktop_.dataPlugins.remoteServer = nullptr;
}

std::unique_ptr<YappHandler> Transfers::handler(ConnectionSession& s) {
  return std::make_unique<YappHandler>(s, clock_, files_, workDir_ + "/YAPP");
}

void Transfers::showDialog(YappHandler& h) {
  auto view = std::make_unique<DialogView>();
  YappHandler* raw = &h;
  view->dialog = new TYAPPDialog(
      h.transfer(), [raw] { return raw->nowMs(); }, &frame_);
  view->dialog->show();
  h.setView(std::move(view));
}

bool Transfers::send(ConnectionSession& s, const std::string& path, const yapp::SendOptions& o,
                     bool operatorAsked) {
  auto h = handler(s);
  // The file is opened before anything is shown, so a failure leaves no dialog behind and the
  // session unchanged. The dialog then has to come before startTransfer(), which takes h away.
  if (!h->startSend(path, o)) {
    if (operatorAsked) messageBox(" Error Open File! ", "BinaryTransfer", MB_OK | MB_ICONSTOP);
    return false;
  }
  showDialog(*h);
  s.startTransfer(std::move(h));
  return true;
}

void Transfers::sendYappCommand() {
  TERMINAL* t = frame_.desktopWindow()->activeTerminal();
  if (!t) return;
  ConnectionSession& s = t->session();
  // The same refusals as a text file's send: a transfer or a text file
  // already going, or no connection.
  if (!s.mayStartTextFileSend()) return;
  const QString f = QFileDialog::getOpenFileName(
      &frame_, "YAPP", QString::fromStdString(workDir_),
      "ZIP Files (*.zip);;EXE Files (*.exe);;All Files (*.*);;Text Files (*.txt)");
  // The name is empty when the operator cancels the file dialog.
  if (f.isEmpty()) return;
  send(s, f.toStdString(),
       operatorSendOptions(s.blockSize(), yappMaxSetting(desktop_.settingsPath())), true);
}

}  // namespace kvx::term
