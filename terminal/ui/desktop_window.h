// The desktop (TERMDSKTP): the MDI area of the main frame, holding the
// monitor window and every connection window, and the view of the
// desktop's logic (terminal/core/desktop.h). It makes a window for every
// session the logic creates, tells the logic which one is active, and
// gives every pane the one screen font.
#pragma once

#include <QMdiArea>
#include <functional>
#include <string>

#include "terminal/core/desktop.h"
#include "terminal/ui/pane_splitter.h"

namespace kvx::term {

class CALLSTATUSGADGET;
class TERMINAL;
class TMONITOR;

class TERMDSKTP : public QMdiArea, public DesktopView {
 public:
  TERMDSKTP(Desktop& d, QWidget* parent = nullptr);
  ~TERMDSKTP() override;

  Desktop& desktop() { return d_; }
  // Made after the desktop's set-up: the monitor window, maximised.
  TMONITOR* createMonitorWindow();
  TMONITOR* monitorWindow() const { return monitor_; }
  TERMINAL* activeTerminal() const;
  bool monitorActive() const;
  std::vector<TERMINAL*> terminals() const;
  TERMINAL* terminalFor(const ConnectionSession& s) const;

  void setScreenFont(const QFont& f);
  // The desktop's colours, given to every receive pane (after Properties).
  void applyColours();
  const QFont& screenFont() const { return font_; }

  // Set while the program closes: every window then closes at once.
  bool closing = false;

  // What the frame gives: the state text, and gadgets in the status bar.
  std::function<void(const QString&)> stateText;
  std::function<CALLSTATUSGADGET*()> addGadget;
  std::function<void(CALLSTATUSGADGET*)> removeGadget;
  // The set of enabled commands may have changed.
  std::function<void()> commandsChanged;

  // DesktopView
  void setStateText(const std::string& text) override;
  void windowCreated(ConnectionSession& s) override;
  bool isActive(const ConnectionSession& s) const override;
  void flash() override;

 private:
  void activated(QMdiSubWindow* w);
  PaneColours colours() const;

  Desktop& d_;
  TMONITOR* monitor_ = nullptr;
  QFont font_;
};

}  // namespace kvx::term
