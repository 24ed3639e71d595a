// The send pane (TrWin): where the operator types. Enter ends a line: the
// line just ended goes to lineEntered (the connection window sends it,
// the monitor window sends it as unproto text), and a pane of more than
// 12 lines loses its first one, so it never grows. Tab moves to the
// partner (receive) pane.
#pragma once

#include <QPlainTextEdit>
#include <functional>
#include <string>

namespace kvx::term {

constexpr int kSendPaneLines = 12;

class TrWin : public QPlainTextEdit {
 public:
  explicit TrWin(bool monitor, QWidget* parent = nullptr);
  bool belongsToMonitor() const { return monitor_; }
  void setPartner(QWidget* w) { partner_ = w; }
  std::function<void(const std::u16string&)> lineEntered;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  bool focusNextPrevChild(bool next) override;
  bool event(QEvent* e) override;

 private:
  bool monitor_;
  QWidget* partner_ = nullptr;
};

}  // namespace kvx::term
