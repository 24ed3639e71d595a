// The About box of both programs: the program's name and version, and a
// text of the caller's (the engine's summary, the terminal's credits).
// Modeless; it can close itself after a while.
#pragma once

#include <QDialog>
#include <QIcon>

class QLabel;
class QTimer;

namespace kvx {

class AboutBox : public QDialog {
 public:
  // closeAfterMs 0: stays until closed. The box deletes itself on close.
  AboutBox(const QString& programName, const QString& version, const QString& text,
           int closeAfterMs = 0, QWidget* parent = nullptr);
  // The program's icon in place of the standard one.
  void setIcon(const QIcon& icon);
  // The timer that closes the box (inactive when it stays).
  QTimer* closeTimer() const { return closeTimer_; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  QLabel* icon_;
  QTimer* closeTimer_;
};

// The version of this build of both programs.
QString programVersion();

}  // namespace kvx
