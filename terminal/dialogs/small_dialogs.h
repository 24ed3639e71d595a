// The terminal's small dialogs, each a view over its form in
// terminal/core/dialog_forms.h:
//
//   HEARDLIST  "First Heard", modeless: the stations the engine has heard
//              on a port, one line each as the engine link delivers them,
//              and Connect to the selected one
//   FINDPORT   "RadioPort Selection", modal: the radio port for the heard
//              list and for Ask QRA; ends with the index, 1000 for none
//   ALARMDIAL  "Alarm Define", modal: the callsign to watch for
#pragma once

#include <QDialog>
#include <QTimer>
#include <string>

#include "terminal/core/dialog_forms.h"

class QLineEdit;
class QListWidget;

namespace kvx::term {

class Desktop;

class HEARDLIST : public QDialog {
 public:
  // Opened for a port; it deletes itself when closed. The desktop feeds
  // it from now on (the newest list is the one fed).
  HEARDLIST(Desktop& d, int port, QWidget* parent = nullptr);

  // A heard line from the engine link; shown with the others that arrive
  // meanwhile at the next turn of the event loop.
  void addLine(const std::string& line);
  // Connect on the selected line.
  void connectSelected();

  QListWidget* list() const { return list_; }
  const HeardListForm& form() const { return form_; }
  // How many times the list has been updated (once per batch of lines).
  int updates() const { return updates_; }

 private:
  void flush();

  Desktop& d_;
  HeardListForm form_;
  QListWidget* list_;
  QTimer flush_;
  int updates_ = 0;
};

class FINDPORT : public QDialog {
 public:
  explicit FINDPORT(PortChoiceForm form, QWidget* parent = nullptr);
  // After exec(): the index chosen, or 1000.
  int chosen() const { return chosen_; }
  QListWidget* list() const { return list_; }

  // Runs the dialog; the index chosen or 1000.
  static int choose(PortChoiceForm form, QWidget* parent);

 private:
  PortChoiceForm form_;
  QListWidget* list_;
  int chosen_ = kNoPortChosen;
};

class ALARMDIAL : public QDialog {
 public:
  explicit ALARMDIAL(QWidget* parent = nullptr);
  // After OK: the callsign (upper case; empty when the field was).
  const std::string& call() const { return call_; }
  QLineEdit* edit() const { return edit_; }

  // Runs the dialog; the callsign, or an empty text when cancelled.
  static std::string ask(QWidget* parent);

 private:
  void ok();

  QLineEdit* edit_;
  std::string call_;
};

}  // namespace kvx::term
