/*
 * Turns a Windows-style message box request into a modal QMessageBox and gives back the id of the
 * button pressed. present() chooses the route: the default answer when there is no application
 * object, a direct call on the user-interface thread, or a blocking call into that thread from
 * another. stopped_ is looked at only after that switch, so it needs no lock.
 */
#include "common/ui/qt_message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include "common/platform/app_mutex.h"

namespace kvx {
namespace {

// The answer that closes a box without a button pressed.
constexpr int kDismissed = -1;

int show(const std::string& text, const std::string& caption, unsigned type) {
  QMessageBox box;
  std::string shown;
  // Line ends of the form CR LF become a plain LF, which is what Qt breaks lines on.
  for (char c : text)
    if (c != '\r') shown.push_back(c);
  box.setText(QString::fromLocal8Bit(shown.c_str()));
  box.setWindowTitle(QString::fromLocal8Bit(caption.c_str()));
  switch (type & MB_ICONMASK) {
    case MB_ICONSTOP:
      box.setIcon(QMessageBox::Critical);
      break;
    case MB_ICONQUESTION:
      box.setIcon(QMessageBox::Question);
      break;
    case MB_ICONEXCLAMATION:
      box.setIcon(QMessageBox::Warning);
      break;
    case MB_ICONINFORMATION:
      box.setIcon(QMessageBox::Information);
      break;
    default:
      break;
  }
  struct B {
    QMessageBox::StandardButton b;
    int id;
  };
  // The order matters: the default button in type is an index into this list.
  std::vector<B> buttons;
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_ABORTRETRYIGNORE:
      buttons = {{QMessageBox::Abort, IDABORT},
                 {QMessageBox::Retry, IDRETRY},
                 {QMessageBox::Ignore, IDIGNORE}};
      break;
    case MB_YESNOCANCEL:
      buttons = {
          {QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_YESNO:
      buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
      break;
    case MB_RETRYCANCEL:
      buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    default:
      buttons = {{QMessageBox::Ok, IDOK}};
      break;
  }
  QMessageBox::StandardButtons all;
  for (const B& b : buttons) all |= b.b;
  box.setStandardButtons(all);
  // The default button sits in bits 8 and up: MB_YESNO with MB_DEFBUTTON2 (0x100) gives 1, the No
  // button. An index past the list sets no default.
  size_t def = (type & MB_DEFMASK) >> 8;
  if (def < buttons.size()) box.setDefaultButton(buttons[def].b);
  int r = box.exec();
  for (const B& b : buttons)
    if (r == b.b) return b.id;
  // Reached when stopShowing() ended the box, as kDismissed matches no button.
  return defaultButton(type);
}

}  // namespace

int QtMessageBoxes::present(const std::string& text, const std::string& caption, unsigned type) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return defaultButton(type);
  auto onUiThread = [&] {
    if (!stopped_) return show(text, caption, type);
    return ConsoleMessageBoxes().present(text, caption, type);
  };
  // A blocking queued call to the thread it is made from would deadlock, so this case is called
  // directly.
  if (QThread::currentThread() == app->thread()) return onUiThread();
  int result = defaultButton(type);
  ScopedAppMutexRelease release;
  QMetaObject::invokeMethod(
      app, [&] { result = onUiThread(); }, Qt::BlockingQueuedConnection);
  return result;
}

// The flag is set before the boxes close, because a caller that gets its answer may ask for
// another box at once.
void QtMessageBoxes::stopShowing() {
  stopped_ = true;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->done(kDismissed);
}

}  // namespace kvx
