/*
 * Shows the Desktop logic as an MDI area holding the monitor window and a window for each session.
 * The logic calls windowCreated() when a session needs a window; closing runs the other way,
 * through the mayClose hook set there, which asks the logic and then takes down gadget, link and
 * session in that order. Activating a window is reported back to the logic. The hooks stateText,
 * addGadget, removeGadget and commandsChanged may be unset and are tested before each call.
 */
#include "terminal/ui/desktop_window.h"

#include <QApplication>
#include <QMdiSubWindow>

#include "terminal/ui/call_status_gadget.h"
#include "terminal/ui/connection_window.h"
#include "terminal/ui/monitor_window.h"

namespace kvx::term {

TERMDSKTP::TERMDSKTP(Desktop& d, QWidget* parent) : QMdiArea(parent), d_(d) {
  setObjectName("TERMDSKTP");
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  connect(this, &QMdiArea::subWindowActivated, this, &TERMDSKTP::activated);
  d_.setView(this);
}

TERMDSKTP::~TERMDSKTP() {
  // The child windows are deleted only later, by the base class, so the logic must lose its view
  // and the windows their sessions here.
  d_.setView(nullptr);
  // The windows let go of their sessions before the logic goes.
  for (TERMINAL* t : terminals()) t->detach();
  if (monitor_) monitor_->receivePane()->release();
}

PaneColours TERMDSKTP::colours() const {
  return {d_.myCallColor(), d_.headerColor()};
}

TMONITOR* TERMDSKTP::createMonitorWindow() {
  monitor_ = new TMONITOR(*d_.monitor(), colours(), d_.startup().spliter);
  // Reads closing at the time of the question, not its value now.
  monitor_->appClosing = [this] { return closing; };
  monitor_->setPaneFont(font_);
  QMdiSubWindow* w = addSubWindow(monitor_);
  w->setObjectName("TMONITORFrame");
  w->setWindowIcon(window()->windowIcon());
  w->showMaximized();
  setActiveSubWindow(w);
  return monitor_;
}

void TERMDSKTP::setStateText(const std::string& text) {
  if (stateText) stateText(QString::fromStdString(text));
}

void TERMDSKTP::windowCreated(ConnectionSession& s) {
  // New windows take the show state of the window active now.
  QMdiSubWindow* active = activeSubWindow();
  // With no active window the new one is maximised too.
  const bool maximised = !active || active->isMaximized();
  // Without the hook the gadget is null, which TERMINAL allows for.
  CALLSTATUSGADGET* g = addGadget ? addGadget() : nullptr;
  auto* t = new TERMINAL(s, colours(), readSpliter(d_.settingsPath()), g);
  t->setPaneFont(font_);
  QMdiSubWindow* w = addSubWindow(t);
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setWindowIcon(window()->windowIcon());
  // The constructor set its title before captionChanged was connected, so the first title is
  // copied by hand.
  w->setWindowTitle(t->windowTitle());
  t->captionChanged = [w](const QString& c) { w->setWindowTitle(c); };
  t->mayClose = [this, t] {
    if (!d_.mayCloseWindow(t->session(), closing)) return false;
    // The session goes now; its window lets go of it first.
    const ConnectionSession& s = t->session();
    if (removeGadget) removeGadget(t->gadget());
    t->detach();
    d_.removeWindow(s);
    if (commandsChanged) commandsChanged();
    return true;
  };
  if (maximised)
    w->showMaximized();
  else
    w->show();
  if (commandsChanged) commandsChanged();
}

bool TERMDSKTP::isActive(const ConnectionSession& s) const {
  const TERMINAL* t = activeTerminal();
  // Sessions are compared by address. The cast is needed because session() is not a const method.
  return t && &const_cast<TERMINAL*>(t)->session() == &s;
}

void TERMDSKTP::flash() {
  QApplication::alert(window(), 1000);
}

TERMINAL* TERMDSKTP::activeTerminal() const {
  QMdiSubWindow* w = activeSubWindow();
  // The cast gives null for the monitor window, so callers see no terminal while the monitor is
  // active.
  return w ? dynamic_cast<TERMINAL*>(w->widget()) : nullptr;
}

bool TERMDSKTP::monitorActive() const {
  QMdiSubWindow* w = activeSubWindow();
  return w && monitor_ && w->widget() == monitor_;
}

std::vector<TERMINAL*> TERMDSKTP::terminals() const {
  std::vector<TERMINAL*> out;
  for (QMdiSubWindow* w : subWindowList())
    if (auto* t = dynamic_cast<TERMINAL*>(w->widget())) out.push_back(t);
  return out;
}

TERMINAL* TERMDSKTP::terminalFor(const ConnectionSession& s) const {
  for (TERMINAL* t : terminals())
    if (&t->session() == &s) return t;
  return nullptr;
}

void TERMDSKTP::setScreenFont(const QFont& f) {
  // Kept for windows created later, which take it in windowCreated() or createMonitorWindow().
  font_ = f;
  if (monitor_) monitor_->setPaneFont(f);
  for (TERMINAL* t : terminals()) t->setPaneFont(f);
}

void TERMDSKTP::applyColours() {
  const PaneColours c = colours();
  if (monitor_) monitor_->receivePane()->setColours(c.own, c.header);
  for (TERMINAL* t : terminals()) t->receivePane()->setColours(c.own, c.header);
}

void TERMDSKTP::activated(QMdiSubWindow* w) {
  // Qt passes null when no window is active any more; the commands are still refreshed then.
  if (w)
    if (auto* t = dynamic_cast<TERMINAL*>(w->widget())) d_.activated(t->session());
  if (commandsChanged) commandsChanged();
}

}  // namespace kvx::term
