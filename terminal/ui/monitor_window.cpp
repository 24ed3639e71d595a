/*
 * Joins the monitor session to a pane splitter: lines entered in the send pane go to the session,
 * while saving and printing take the receive pane.
 */
#include "terminal/ui/monitor_window.h"

#include <QCloseEvent>

#include "common/platform/message_box.h"
#include "terminal/ui/connection_window.h"

namespace kvx::term {

TMONITOR::TMONITOR(MonitorSession& m, const PaneColours& colours, double fraction, QWidget* parent)
    : PaneSplitter(m.pane(), true, colours, fraction, parent), m_(m) {
  setObjectName("TMONITOR");
  setWindowTitle(kMonitorTitle);
  sendPane()->lineEntered = [this](const std::u16string& line) { m_.typedLine(line); };
}

void TMONITOR::closeEvent(QCloseEvent* e) {
  // An unset appClosing counts as not closing, so the close is then refused with the message.
  if (appClosing && appClosing()) {
    e->accept();
    return;
  }
  messageBox("You Can't Close The Monitor Window", "KVXTERMINAL", MB_OK);
  e->ignore();
}

void TMONITOR::saveBuffer() {
  savePane(this, *receivePane());
}

void TMONITOR::saveRichText() {
  savePaneRichText(this, *receivePane());
}

void TMONITOR::print() {
  printPane(this, *receivePane(), kMonitorTitle);
}

void TMONITOR::cleanUp(const std::string& settingsPath) {
  writeSpliter(settingsPath, fraction());
}

}  // namespace kvx::term
