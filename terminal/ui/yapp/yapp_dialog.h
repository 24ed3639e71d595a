// TYAPPDialog: the modeless progress dialog of a YAPP transfer ("Binary
// File Transfer"). It shows the transfer's display texts (file, length,
// times, protocol, queue, status, state, speed), the kilobytes done on an
// odometer and the share done on the dial gauge, and offers "&Abort" (the
// other station is told with CN) and Cancel (after a question the transfer
// ends at once, nothing sent). Closing the dialog ends the transfer too.
//
// The dialog reads the transfer it shows every 200 ms and redraws only the
// fields whose text changed; the connection window closes it when the
// transfer has ended and the window takes its next step.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <array>
#include <functional>

#include "terminal/core/yapp/yapp_transfer.h"

class QPushButton;

namespace kvx::term {

class YappGauge;

class TYAPPDialog : public QDialog {
 public:
  // now gives the time in milliseconds. The transfer must stay until
  // finish() is called (or the dialog is gone).
  TYAPPDialog(yapp::YappTransfer& transfer, std::function<int64_t()> now,
              QWidget* parent = nullptr);

  // Shows the transfer's state now (the timer does this every 200 ms).
  void refresh();
  // The window is done with the transfer, which may go at once: the
  // dialog lets go of it and closes without ending anything.
  void finish();

  YappGauge* gauge() const { return gauge_; }
  QPushButton* abortButton() const { return abort_; }
  QPushButton* cancelButton() const { return cancel_; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void reject() override;

 private:
  void cancel();
  void setText(QLabel* l, const std::string& s);

  yapp::YappTransfer* transfer_;  // null once finished
  std::function<int64_t()> now_;
  QTimer timer_;
  QLabel *file_, *length_, *elapsed_, *protocol_, *queue_, *status_, *state_, *speed_;
  std::array<QLabel*, 5> digits_;
  YappGauge* gauge_;
  QPushButton *abort_, *cancel_;
  bool finishing_ = false;
};

}  // namespace kvx::term
