// The main frame of the terminal: the window "KVXTERMINAL" with its menu,
// accelerators, toolbar (the commands, the OEM/ANSI switch and the two
// font boxes) and status bar (the state text and one gadget per
// connection window), around the desktop.
//
// Commands go to the desktop's logic, to the active window for the
// commands that are a window's own, or to the dialogs of terminal/dialogs
// (the property sheet, the heard list, the port choice, the alarm, the
// About box). Commands whose work lives elsewhere (YAPP, scripts) are
// given to the frame by setCommandHandler; a command without a handler
// shows disabled.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <map>
#include <string>

#include "terminal/core/settings.h"

class QAction;
class QComboBox;
class QLabel;
class QToolBar;

namespace kvx {
class AboutBox;
}

namespace kvx::term {

class CALLSTATUSGADGET;
class Desktop;
class TERMDSKTP;

class MainFrame : public QMainWindow {
 public:
  MainFrame(Desktop& d, QWidget* parent = nullptr);
  ~MainFrame() override;

  TERMDSKTP* desktopWindow() const { return desktop_; }
  QAction* action(int id) const;
  QLabel* stateGadget() const { return state_; }
  QComboBox* faceBox() const { return face_; }
  QComboBox* sizeBox() const { return size_; }

  void setStateText(const QString& t);
  CALLSTATUSGADGET* addGadget();
  void removeGadget(CALLSTATUSGADGET* g);

  // [WINDOW] PLACE, applied and taken.
  void applyPlacement(const WindowPlacement& p);
  WindowPlacement placement() const;

  // The screen font: given to every pane and shown in the font boxes.
  void setScreenFont(const ScreenFont& f);
  const ScreenFont& screenFont() const { return font_; }
  // Fills the font boxes ([FONTS] ENABLE).
  void fillFontBoxes();

  // A handler for a command whose dialog lives elsewhere.
  void setCommandHandler(int id, std::function<void()> h);
  // The choice of a radio port (the heard list and Ask QRA with more than
  // one port); gives the index, or 1000 for none.
  std::function<int(int first)> choosePort;
  // The callsign to watch for (Set Alarm); empty for none.
  std::function<std::string()> askAlarmCall;

  // Runs the program's clean-up when the frame is asked to close.
  std::function<void()> onClose;
  bool closing() const { return closing_; }

  // Enables the commands that depend on the active window.
  void updateCommands();

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  QAction* makeAction(int id, const QString& text, bool toolbar = false);
  void buildMenus();
  void buildToolbar();
  void command(int id);
  void fontBoxChanged();
  void connectCommand();
  void propertiesCommand();
  void heardListCommand();

  Desktop& d_;
  TERMDSKTP* desktop_;
  std::map<int, QAction*> actions_;
  std::map<int, std::function<void()>> handlers_;
  QToolBar* toolbar_ = nullptr;
  QComboBox* face_ = nullptr;
  QComboBox* size_ = nullptr;
  QLabel* state_ = nullptr;
  QPointer<AboutBox> about_;
  ScreenFont font_;
  bool closing_ = false;
  bool fillingBoxes_ = false;
};

}  // namespace kvx::term
