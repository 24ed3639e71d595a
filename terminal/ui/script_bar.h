// What a connection window shows of its script: a bar under the send
// pane, there only while a script runs, with the script's state ("Script
// login.hdr, line 3: waiting for "Welcome" (12 s)") and a button that
// stops it. The bar follows the window's session on its own timer, so it
// needs no call from the places that start or end scripts.
//
// ScriptCommand is the Run ScriptFile command (1210) of the main frame,
// for the active connection window.
#pragma once

#include <QFrame>
#include <QTimer>
#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace kvx::term {

class Clock;
class ConnectionSession;
class Desktop;
class FileSystem;
class MainFrame;
class ScriptRunner;

class ScriptBar : public QFrame {
 public:
  // session: the window's session, or null once the window let go of it.
  ScriptBar(std::function<ConnectionSession*()> session, QWidget* parent = nullptr);
  // Shows the script's state now (the timer does it every 250 ms).
  void refresh();
  QLabel* stateLabel() const { return state_; }
  QPushButton* stopButton() const { return stop_; }

 private:
  ScriptRunner* runner() const;

  std::function<ConnectionSession*()> session_;
  QLabel* state_;
  QPushButton* stop_;
  QTimer timer_;
};

class ScriptCommand {
 public:
  ScriptCommand(MainFrame& frame, Desktop& desktop, Clock& clock, FileSystem& files);
  // The script chooser ("Select ScriptFile"); empty for none.
  std::function<std::string()> choose;

 private:
  void run();

  MainFrame& frame_;
  Desktop& desktop_;
  Clock& clock_;
  FileSystem& files_;
};

}  // namespace kvx::term
