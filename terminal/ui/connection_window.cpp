/*
 * Ties one ConnectionSession to a window: typed lines and commands go to the session, and its
 * caption, gadget text and gadget colour come back through the ConnectionView calls. attached_
 * tells whether the two are still joined; detach() clears it, and from then on typed lines,
 * Disconnect and Ascii Send do nothing. The save and print functions at the end need only a pane
 * and a parent widget, so other kinds of window can use them too.
 */
#include "terminal/ui/connection_window.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrinter>

#include "common/platform/message_box.h"
#include "terminal/ui/script_bar.h"

namespace kvx::term {

TERMINAL::TERMINAL(ConnectionSession& s, const PaneColours& colours, double fraction,
                   CALLSTATUSGADGET* gadget, QWidget* parent)
    : PaneSplitter(s.pane(), false, colours, fraction, parent), s_(s), gadget_(gadget) {
  setObjectName("TERMINAL");
  setWindowTitle(QString::fromStdString(s.caption()));
  // The flag is tested for each line, because the window can still exist for a while after it has
  // let go of the session.
  sendPane()->lineEntered = [this](const std::u16string& line) {
    if (attached_) s_.typedLine(line);
  };
  // The script's state under the send pane, while one runs.
  addWidget(new ScriptBar([this] { return attached_ ? &s_ : nullptr; }, this));
  // The session learns of the view last, when the panes and the script bar are in place for its
  // calls.
  s_.setView(this);
}

TERMINAL::~TERMINAL() {
  detach();
}

void TERMINAL::detach() {
  // Runs from the close path and again from the destructor. The second call must return here,
  // since the session may be gone by then.
  if (!attached_) return;
  attached_ = false;
  s_.setView(nullptr);
  receivePane()->release();
}

void TERMINAL::setCaption(const std::string& text) {
  const QString t = QString::fromStdString(text);
  setWindowTitle(t);
  if (captionChanged) captionChanged(t);
}

void TERMINAL::setGadgetText(const std::string& text) {
  if (gadget_) gadget_->setText(QString::fromStdString(text));
}

void TERMINAL::setGadgetColour(ColorRef c) {
  if (gadget_) gadget_->setColour(c);
}

void TERMINAL::closeEvent(QCloseEvent* e) {
  // A detached window closes without a question, as there is no conversation left to ask about.
  if (attached_ && mayClose && !mayClose()) {
    e->ignore();
    return;
  }
  e->accept();
}

void TERMINAL::disconnect() {
  if (attached_) s_.disconnectCommand();
}

void TERMINAL::sendAscii() {
  // Asked before the dialog opens, so that the operator does not pick a file that could not be
  // sent now.
  if (!attached_ || !s_.mayStartTextFileSend()) return;
  const QString f = QFileDialog::getOpenFileName(this, "ASCII Send", QString(),
                                                 "Text Files (*.txt);;All Files (*)");
  if (f.isEmpty()) return;
  s_.startTextFileSend(f.toStdString());
}

void TERMINAL::toggleRing() {
  s_.setRing(!s_.ring());
}

void TERMINAL::saveBuffer() {
  savePane(this, *receivePane());
}

void TERMINAL::saveRichText() {
  savePaneRichText(this, *receivePane());
}

void TERMINAL::print() {
  printPane(this, *receivePane(), QString::fromStdString(s_.title()));
}

namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  // A write that takes fewer bytes than given counts as a failure, just like a file that does not
  // open.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
    messageBox("Can't write " + path.toStdString() + ": " + f.errorString().toStdString(),
               "KVXTERMINAL", MB_OK | MB_ICONSTOP);
    return false;
  }
  return true;
}

// The terminal asks about an existing file itself, in its own words.
QString chooseSaveFile(QWidget* parent, const QString& filters) {
  const QString f = QFileDialog::getSaveFileName(parent, QString(), QString(), filters, nullptr,
                                                 QFileDialog::DontConfirmOverwrite);
  if (f.isEmpty()) return f;
  // Any answer but Yes gives an empty name, which the callers treat like a cancelled dialog:
  // nothing is written.
  if (QFileInfo::exists(f) && messageBox("File " + f.toStdString() + " Exist\n OverWrite it ?",
                                         "KVXTERMINAL", MB_YESNO | MB_ICONQUESTION) != IDYES)
    return QString();
  return f;
}

}  // namespace

void savePane(QWidget* parent, TTerm& pane) {
  const QString f = chooseSaveFile(
      parent, "TXT Files (*.txt);;DOC Files (*.doc);;BUf Files (*.BUF);;Text Files (*.txt)");
  if (!f.isEmpty()) writeFile(f, pane.plainText().toUtf8());
}

void savePaneRichText(QWidget* parent, TTerm& pane) {
  const QString f = chooseSaveFile(parent, "Rich Text Format (*.rtf);;All Files (*)");
  if (!f.isEmpty()) writeFile(f, QByteArray::fromStdString(pane.richText()));
}

void printPane(QWidget* parent, TTerm& pane, const QString& title) {
  QPrinter printer;
  QPrintDialog dialog(&printer, parent);
  dialog.setWindowTitle("Print Window");
  if (dialog.exec() != QDialog::Accepted) return;
  pane.printTo(printer, title);
}

}  // namespace kvx::term
