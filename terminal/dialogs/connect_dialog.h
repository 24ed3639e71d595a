// The connect dialog (CONDIAL, "Connect"): the callsign (103) with the
// frequently connected ones offered, the radio port (104), the via list
// or TCP port (105), and the buttons Connect, Run Script (106) and
// Cancel. Input that would not make a connection is refused here with a
// message, and the dialog stays open.
#pragma once

#include <QDialog>
#include <functional>

#include "terminal/core/connect_form.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kvx::term {

class CONDIAL : public QDialog {
 public:
  CONDIAL(ConnectForm form, QWidget* parent = nullptr);

  // What the dialog gives once accepted.
  Desktop::ConnectRequest request() const { return result_; }

  // The script chooser of Run Script (a file dialog by default); empty
  // for none. Run Script is offered only when scripts can run.
  std::function<QString()> chooseScript;
  void setScriptsAvailable(bool on);

  QComboBox* callBox() const { return call_; }
  QListWidget* portList() const { return ports_; }
  QLineEdit* viaField() const { return via_; }

 private:
  bool finish(const std::string& script);

  ConnectForm form_;
  Desktop::ConnectRequest result_;
  QComboBox* call_;
  QListWidget* ports_;
  QLineEdit* via_;
  QPushButton* script_;
};

}  // namespace kvx::term
