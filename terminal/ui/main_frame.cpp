/*
 * Builds the main window around the MDI desktop and routes menu and toolbar commands by integer
 * id: makeAction ties an action to command(), which tries a registered handler first and its own
 * switch second. The desktop reaches back through the callbacks set in the constructor. A font
 * picked in the dialog or the toolbar boxes passes through setScreenFont, which gives it to the
 * panes and shows it in the boxes. The menus must be built before the toolbar, which takes its
 * actions from the map they fill.
 */
#include "terminal/ui/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontDialog>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QUrl>

#include "common/platform/message_box.h"
#include "common/platform/profile.h"
#include "common/ui/about_box.h"
#include "terminal/core/connect_form.h"
#include "terminal/core/desktop.h"
#include "terminal/core/font_table.h"
#include "terminal/dialogs/connect_dialog.h"
#include "terminal/dialogs/property_pages.h"
#include "terminal/dialogs/small_dialogs.h"
#include "terminal/ui/call_status_gadget.h"
#include "terminal/ui/commands.h"
#include "terminal/ui/connection_window.h"
#include "terminal/ui/desktop_window.h"
#include "terminal/ui/monitor_window.h"
#include "terminal/ui/screen_font.h"
#include "terminal/ui/tool_icons.h"

namespace kvx::term {

namespace {
// The index choosePort gives when no port was picked; it must be tested before the value is used
// as a port.
constexpr int kNoPort = kNoPortChosen;

// The working directory: where the settings file lies.
std::string workDirOf(const std::string& settingsPath) {
  const size_t slash = settingsPath.rfind('/');
  // "/a/b/t.ini" gives "/a/b", and a bare "t.ini" gives ".".
  return slash == std::string::npos ? std::string(".") : settingsPath.substr(0, slash);
}
}  // namespace

// updateCommands comes last because it reads both the action map and the desktop's active window.
MainFrame::MainFrame(Desktop& d, QWidget* parent)
    : QMainWindow(parent), d_(d), desktop_(new TERMDSKTP(d, this)) {
  setObjectName("KVXTERMINAL");
  setWindowTitle("KVXTERMINAL");
  setWindowIcon(appIcon());
  setCentralWidget(desktop_);
  buildMenus();
  buildToolbar();
  state_ = new QLabel("Ready", this);
  state_->setObjectName("stateText");
  state_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // Keeps room for this text plus 16 pixels, so that texts no wider than it don't shift the
  // gadgets to the right.
  state_->setMinimumWidth(state_->fontMetrics().horizontalAdvance(kStateNoServer) + 16);
  statusBar()->addWidget(state_);
  desktop_->stateText = [this](const QString& t) { setStateText(t); };
  desktop_->addGadget = [this] { return addGadget(); };
  desktop_->removeGadget = [this](CALLSTATUSGADGET* g) { removeGadget(g); };
  desktop_->commandsChanged = [this] { updateCommands(); };
  // The dialogs are only the defaults: choosePort and askAlarmCall are public members, so a caller
  // can put another source of the answer in their place.
  choosePort = [this](int first) {
    return FINDPORT::choose(
        PortChoiceForm::make(d_.link().portCount(), d_.link().portDescriptions(), first), this);
  };
  askAlarmCall = [this] { return ALARMDIAL::ask(this); };
  resize(1000, 680);
  updateCommands();
}

MainFrame::~MainFrame() = default;

// Gives null for an id that has no action; updateCommands tests for that, while the shortcut and
// toolbar code relies on the action having been made.
QAction* MainFrame::action(int id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

QAction* MainFrame::makeAction(int id, const QString& text, bool) {
  auto* a = new QAction(text, this);
  a->setObjectName("id" + QString::number(id));
  a->setStatusTip(text);
  connect(a, &QAction::triggered, this, [this, id] { command(id); });
  // About is made twice, for "What's This?" and "About". The first action stays in the map, and
  // both run the same command.
  if (!actions_.count(id)) actions_[id] = a;
  return a;
}

void MainFrame::buildMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  file->addAction(makeAction(cmd::Connect, "&Connect"));
  // Ctrl+C is also the copy key. The receive pane claims it through paneTakesShortcut while text
  // is selected, so that the key then copies instead of connecting.
  action(cmd::Connect)->setShortcut(QKeySequence("Ctrl+C"));
  file->addAction(makeAction(cmd::Disconnect, "Dis&connect "));
  action(cmd::Disconnect)->setShortcut(QKeySequence("Ctrl+D"));
  file->addSeparator();
  file->addAction(makeAction(cmd::SendYapp, "Send &Yapp"));
  action(cmd::SendYapp)->setShortcut(QKeySequence("Ctrl+Y"));
  file->addAction(makeAction(cmd::SendAscii, "Send &Ascci"));
  file->addAction(makeAction(cmd::RcvAscii, "&Rcv Ascci"));
  file->addAction(makeAction(cmd::RunScript, "Run &ScriptFile"));
  file->addSeparator();
  file->addAction(makeAction(cmd::SaveBuffer, "&Save Rcv Buffer"));
  file->addAction(makeAction(cmd::SaveRtf, "Save Rcv Buffer (Rich Text Format)"));
  file->addAction(makeAction(cmd::Print, "Print Window"));
  file->addSeparator();
  file->addAction(makeAction(cmd::Exit, "E&xit"));

  QMenu* options = menuBar()->addMenu("&Options");
  options->addAction(makeAction(cmd::Properties, "&Properties"));
  options->addAction(makeAction(cmd::Fonts, "&Fonts Selection"));
  options->addAction(makeAction(cmd::OemAnsi, "Convers OEM<->WIN Character Set"));
  action(cmd::OemAnsi)->setCheckable(true);
  options->addAction(makeAction(cmd::RingMode, "Ring Incoming txt"));
  action(cmd::RingMode)->setCheckable(true);

  QMenu* unproto = menuBar()->addMenu("&Unproto");
  unproto->addAction(makeAction(cmd::BeaconTx, "&Beacon TX"));
  unproto->addAction(makeAction(cmd::AskQra, "Ask &QRA"));
  action(cmd::AskQra)->setShortcut(QKeySequence("Ctrl+Q"));
  unproto->addAction(makeAction(cmd::HeardList, "&MHeard List"));
  unproto->addSeparator();
  unproto->addAction(makeAction(cmd::SetAlarm, "Set Alarm"));
  unproto->addAction(makeAction(cmd::DisableAlarms, "Disable Alarms"));

  QMenu* window = menuBar()->addMenu("&Window");
  window->addAction("&Cascade", desktop_, &QMdiArea::cascadeSubWindows);
  window->addAction("&Tile", desktop_, &QMdiArea::tileSubWindows);
  window->addAction("&Next", QKeySequence::NextChild, desktop_, &QMdiArea::activateNextSubWindow);
  window->addSeparator();
  // The list of windows, made as the menu opens.
  connect(window, &QMenu::aboutToShow, this, [this, window] {
    // Indexes 0 to 3 are Cascade, Tile, Next and the separator. Whatever follows is a window entry
    // from the last opening and is dropped, so another fixed entry above the list means raising
    // the 4.
    const QList<QAction*> all = window->actions();
    for (int i = 4; i < all.size(); ++i) {
      window->removeAction(all[i]);
      all[i]->deleteLater();
    }
    int n = 0;
    for (QMdiSubWindow* w : desktop_->subWindowList()) {
      // The number becomes the access key: a first window titled "X" is listed as "&1 X".
      QAction* a = window->addAction(QString("&%1 %2").arg(++n).arg(w->windowTitle()));
      a->setCheckable(true);
      a->setChecked(w == desktop_->activeSubWindow());
      connect(a, &QAction::triggered, desktop_, [this, w] { desktop_->setActiveSubWindow(w); });
    }
  });

  QMenu* help = menuBar()->addMenu("&Help");
  help->addAction(makeAction(cmd::HelpTopics, "&Help Topics"));
  help->addAction(makeAction(cmd::About, "&What's This?"));
  help->addSeparator();
  QAction* about = makeAction(cmd::About, "&About");
  help->addAction(about);
  // This finds only the menus that exist now, so it has to follow the last addMenu. Each then
  // refreshes the enabled states just before it opens.
  for (QMenu* m : menuBar()->findChildren<QMenu*>())
    connect(m, &QMenu::aboutToShow, this, &MainFrame::updateCommands);
}

void MainFrame::buildToolbar() {
  toolbar_ = addToolBar("KVXTERMINAL");
  toolbar_->setObjectName("toolbar");
  toolbar_->setIconSize(QSize(24, 24));
  toolbar_->setMovable(false);
  // The button shares the menu's action, so the enabled state, check mark and icon are the same in
  // both places. The action is used without a null test: each id given here must already have been
  // made in buildMenus.
  auto button = [this](int id, const QString& tip) {
    QAction* a = action(id);
    a->setIcon(toolIcon(id));
    a->setToolTip(tip);
    toolbar_->addAction(a);
    if (QWidget* w = toolbar_->widgetForAction(a)) w->setObjectName("id" + QString::number(id));
  };
  button(cmd::Properties, "Properties");
  button(cmd::Print, "Print Window");
  button(cmd::OemAnsi, "Convers OEM<->WIN Character Set");
  toolbar_->addSeparator();
  button(cmd::Connect, "Connect");
  button(cmd::Disconnect, "Disconnect");
  button(cmd::SendYapp, "Send Yapp");
  button(cmd::SendAscii, "Send Ascii");
  button(cmd::RingMode, "Set RingMode");
  button(cmd::RcvAscii, "Rcv Ascii");
  button(cmd::SaveBuffer, "Save Rcv Buffer");
  button(cmd::SaveRtf, "Save Rcv Buffer (Rich Text Format)");
  toolbar_->addSeparator();
  button(cmd::BeaconTx, "Beacon TX");
  button(cmd::HeardList, "MHeard List");
  button(cmd::AskQra, "Ask QRA");
  button(cmd::SetAlarm, "Set Alarm");
  toolbar_->addSeparator();
  toolbar_->addSeparator();
  face_ = new QComboBox(toolbar_);
  face_->setObjectName("id2500");
  face_->setToolTip("Screen font");
  face_->setFixedWidth(180);
  face_->setMaxVisibleItems(12);
  toolbar_->addWidget(face_);
  toolbar_->addSeparator();
  size_ = new QComboBox(toolbar_);
  size_->setObjectName("id2510");
  size_->setToolTip("Screen font size");
  size_->setFixedWidth(60);
  toolbar_->addWidget(size_);
  // QComboBox sends activated only for a choice by the user, not for setCurrentIndex, so filling
  // the boxes from code doesn't change the font.
  connect(face_, &QComboBox::activated, this, [this] { fontBoxChanged(); });
  connect(size_, &QComboBox::activated, this, [this] { fontBoxChanged(); });
}

// A handler replaces any earlier one for the id and goes before the built-in case in command(). An
// empty function counts as no handler.
void MainFrame::setCommandHandler(int id, std::function<void()> h) {
  handlers_[id] = std::move(h);
  updateCommands();
}

// Derives the states afresh from the active window and its session, so it can be called at any
// time and as often as wanted. It runs after commands, before a menu opens and when the desktop
// reports a change.
void MainFrame::updateCommands() {
  TERMINAL* t = desktop_->activeTerminal();
  const bool monitor = desktop_->monitorActive();
  const bool connected = t && t->session().connected();
  auto set = [this](int id, bool on) {
    if (QAction* a = action(id)) a->setEnabled(on);
  };
  // The count test comes first because operator[] would otherwise add an empty entry for an
  // unknown id.
  auto handled = [this](int id) { return handlers_.count(id) && handlers_[id]; };
  set(cmd::Disconnect, connected);
  set(cmd::SendAscii, connected);
  set(cmd::SendYapp, connected && handled(cmd::SendYapp));
  set(cmd::RunScript, connected && handled(cmd::RunScript));
  set(cmd::RcvAscii, false);  // a command without a handler
  set(cmd::SaveBuffer, t || monitor);
  set(cmd::SaveRtf, t || monitor);
  set(cmd::Print, t || monitor);
  set(cmd::RingMode, t != nullptr);
  // The mark is taken from the session, not from the click, so it also changes when another window
  // becomes active.
  action(cmd::RingMode)->setChecked(t && t->session().ring());
  set(cmd::AskQra, monitor);
  action(cmd::OemAnsi)->setChecked(d_.oemAnsi());
}

void MainFrame::setStateText(const QString& t) {
  state_->setText(t);
}

CALLSTATUSGADGET* MainFrame::addGadget() {
  auto* g = new CALLSTATUSGADGET(this);
  statusBar()->addWidget(g);
  g->show();
  return g;
}

// Takes back a gadget made by addGadget. removeWidget only hides it, so it must be deleted as
// well; deleteLater waits for the event loop, so a gadget still handling an event isn't destroyed
// under it. Null is ignored.
void MainFrame::removeGadget(CALLSTATUSGADGET* g) {
  if (!g) return;
  statusBar()->removeWidget(g);
  g->deleteLater();
  statusBar()->update();
}

// ---------------------------------------------------------------- commands

void MainFrame::command(int id) {
  TERMINAL* t = desktop_->activeTerminal();
  // Null unless the monitor is the active window. Save and Print go to whichever of t and m is
  // set, and do nothing when neither is.
  TMONITOR* m = desktop_->monitorActive() ? desktop_->monitorWindow() : nullptr;
  auto it = handlers_.find(id);
  // A registered handler takes the command over completely: the switch below isn't reached, so the
  // states are refreshed here.
  if (it != handlers_.end() && it->second) {
    it->second();
    updateCommands();
    return;
  }
  switch (id) {
    case cmd::Connect:
      connectCommand();
      break;
    case cmd::Disconnect:
      if (t) t->disconnect();
      break;
    case cmd::SendAscii:
      if (t) t->sendAscii();
      break;
    case cmd::SaveBuffer:
      if (t) t->saveBuffer();
      if (m) m->saveBuffer();
      break;
    case cmd::SaveRtf:
      if (t) t->saveRichText();
      if (m) m->saveRichText();
      break;
    case cmd::Print:
      if (t) t->print();
      if (m) m->print();
      break;
    case cmd::RingMode:
      if (t) t->toggleRing();
      break;
    case cmd::BeaconTx:
      d_.sendBeacon();
      break;
    case cmd::AskQra: {
      int port = 0;
      // With a single port there is nothing to ask and port 0 is used. With three, choosePort may
      // give 0, 1 or 2, or kNoPort, and then no request is sent.
      if (d_.link().portCount() > 1 && choosePort) port = choosePort(0);
      if (port != kNoPort) d_.askQra(port);
      break;
    }
    case cmd::SetAlarm:
      if (askAlarmCall) d_.addAlarm(askAlarmCall());
      break;
    case cmd::DisableAlarms:
      d_.disableAlarms();
      break;
    case cmd::OemAnsi:
      // Qt has already flipped the check mark when triggered arrives, so isChecked() is the new
      // setting. updateCommands then sets the mark again from the desktop's own value.
      d_.setOemAnsi(action(cmd::OemAnsi)->isChecked());
      break;
    case cmd::Fonts: {
      bool ok = false;
      const QFont f = QFontDialog::getFont(&ok, qtFont(font_), this, "Fonts Selection",
                                           QFontDialog::MonospacedFonts);
      if (!ok) break;
      // The term:: is needed: inside the class the plain name finds the member screenFont(), which
      // takes no arguments.
      const ScreenFont sf = term::screenFont(f, screenDpi());
      setScreenFont(sf);
      // The switch follows the font: false for one with the OEM character set, true for any other.
      d_.setOemAnsi(sf.charSet != kOemCharSet);
      writeFont(d_.settingsPath(), sf);
      break;
    }
    case cmd::HelpTopics: {
      std::string dir = d_.settingsPath();
      // The + 1 keeps the slash: "/a/b/t.ini" gives "/a/b/". Without a slash, npos + 1 wraps to 0
      // and dir is empty, which leaves the bare file name.
      dir = dir.substr(0, dir.rfind('/') + 1);
      const QString path = QString::fromStdString(profile::resolveFileName(dir + "KVXTERM.HLP"));
      if (!QFileInfo::exists(path) || !QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        messageBox("Can't open the help file KVXTERM.HLP.", "KVXTERMINAL", MB_OK | MB_ICONSTOP);
      break;
    }
    case cmd::Properties:
      propertiesCommand();
      break;
    case cmd::HeardList:
      heardListCommand();
      break;
    case cmd::About:
      // One About box at a time; it closes itself after 15 seconds.
      if (!about_) {
        // about_ is a QPointer and turns null by itself when the box is deleted, so a new one is
        // made then. While the box exists it is only shown and raised again.
        about_ = new AboutBox("KVXTERMINAL", programVersion(),
                              "The operator's terminal of the packet station.", 15000, this);
        about_->setIcon(appIcon());
      }
      about_->show();
      about_->raise();
      break;
    case cmd::Exit:
      // Goes through closeEvent like the window's own close button, so the clean-up runs there in
      // both cases.
      close();
      break;
    default:
      break;
  }
  updateCommands();
}

void MainFrame::propertiesCommand() {
  TerminalPropertySheet sheet(d_.settingsPath(), workDirOf(d_.settingsPath()), d_.monitorFlags(),
                              this);
  // OK and Apply both store the pages; the desktop takes over each time.
  sheet.applied = [this, &sheet] {
    // Holding the sheet by reference works because exec() returns only when the sheet is done, and
    // the function is a member of that same sheet.
    d_.propertiesApplied(sheet.monitorFlags());
    desktop_->applyColours();
    updateCommands();
  };
  sheet.exec();
}

void MainFrame::heardListCommand() {
  int port = 0;
  if (d_.link().portCount() >= 2 && choosePort) port = choosePort(0);
  if (port == kNoPort) return;
  // The newest list is the one the desktop feeds.
  auto* list = new HEARDLIST(d_, port, this);
  // The list exists before the request goes out, so there is a window to take the answer.
  list->show();
  d_.link().heardRequest(port);
}

void MainFrame::connectCommand() {
  // The form is loaded from the settings at each call, so it shows their present state. Nothing is
  // connected unless the dialog is accepted.
  CONDIAL dlg(ConnectForm::load(d_.settingsPath(), d_.link(), d_.tcpAvailable()), this);
  dlg.setScriptsAvailable(bool(d_.dataPlugins.script));
  if (dlg.exec() != QDialog::Accepted) return;
  d_.connect(dlg.request());
}

// ---------------------------------------------------------------- fonts

void MainFrame::setScreenFont(const ScreenFont& f) {
  // The font is kept and given to the panes even while the boxes are empty; fillFontBoxes later
  // calls back here to show it.
  font_ = f;
  const QFont q = qtFont(f);
  desktop_->setScreenFont(q);
  if (face_->count() == 0) return;
  fillingBoxes_ = true;
  // QFontInfo names the family Qt really uses, which can differ from the one asked for. If the box
  // has no match, its first entry is selected.
  const int i =
      face_->findText(QFontInfo(q).family(), Qt::MatchStartsWith | Qt::MatchCaseSensitive);
  face_->setCurrentIndex(i < 0 ? 0 : i);
  // The stored height is converted to points only if it isn't 0 and the named family is installed;
  // otherwise the size of the font Qt chose instead is shown.
  const int points = f.height != 0 && QFontDatabase::hasFamily(QString::fromStdString(f.name))
                         ? pointsForHeight(f.height, screenDpi())
                         : QFontInfo(q).pointSize();
  const int s = size_->findText(QString::number(points));
  if (s >= 0)
    size_->setCurrentIndex(s);
  else
    size_->setEditText(QString::number(points));
  fillingBoxes_ = false;
}

void MainFrame::fillFontBoxes() {
  fillingBoxes_ = true;
  face_->clear();
  std::vector<std::string> faces;
  for (const QString& f : QFontDatabase::families()) faces.push_back(f.toStdString());
  // The box offers the faces the table gives back, not the raw list of families.
  const FontTable table(faces);
  for (const std::string& f : table.faces()) face_->addItem(QString::fromStdString(f));
  size_->clear();
  for (int s : kFontSizes) size_->addItem(QString::number(s));
  fillingBoxes_ = false;
  // Called after the filling, because setScreenFont leaves empty boxes alone and clearing them has
  // lost the selection.
  setScreenFont(font_);
}

void MainFrame::fontBoxChanged() {
  // An index of -1 means that the face box has no selection, as when it was never filled.
  if (fillingBoxes_ || face_->currentIndex() < 0) return;
  // toInt gives 0 for an empty or non-numeric text, which the next test rejects.
  const int points = size_->currentText().toInt();
  if (points <= 0) return;
  const ScreenFont f = boxFont(face_->currentText(), points, screenDpi());
  setScreenFont(f);
  d_.setOemAnsi(f.charSet != kOemCharSet);
  updateCommands();
}

// ---------------------------------------------------------------- placement

void MainFrame::applyPlacement(const WindowPlacement& p) {
  // Right and bottom lie just outside the window: left 100 and right 1100 make a width of 1000.
  // placement() writes them the same way.
  QRect r(p.left, p.top, p.right - p.left, p.bottom - p.top);
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1366, 768);
  // A placement from another screen, or one too small to use, is brought
  // back onto this one.
  if (r.width() < 320 || r.height() < 240) r.setSize(QSize(1000, 680));
  // The size is cut before the position is tested: on a 1366 wide area a width of 1600 becomes
  // 1366. Only a window wholly outside is centred; one partly visible stays where it is.
  r.setSize(r.size().boundedTo(avail.size()));
  if (!avail.intersects(r)) r.moveCenter(avail.center());
  move(r.topLeft());
  resize(r.size());
  // The state comes after move and resize, so a maximised or minimised window has a normal size to
  // return to.
  switch (effectiveShowCommand(p.showCmd)) {
    case kShowMaximised:
      setWindowState(Qt::WindowMaximized);
      break;
    case kShowMinimised:
      setWindowState(Qt::WindowMinimized);
      break;
    default:
      setWindowState(Qt::WindowNoState);
      break;
  }
}

WindowPlacement MainFrame::placement() const {
  WindowPlacement p;
  // The frame's corner and the inner size: what applyPlacement takes.
  QRect r = normalGeometry().isValid() ? normalGeometry() : geometry();
  // geometry() excludes the title bar and border, while move() places the outer corner. With the
  // inner corner at (108, 131) and pos() at (100, 100), the shift is (-8, -31); without it the
  // window would creep at every save and restore.
  r.translate(pos() - geometry().topLeft());
  // Minimised is tested first, so a window that is both minimised and maximised is stored as
  // minimised.
  p.showCmd = isMinimized() ? kShowMinimised : isMaximized() ? kShowMaximised : kShowNormal;
  p.left = r.left();
  p.top = r.top();
  // Not r.right(), which in QRect is left + width - 1 and would lose a pixel each time.
  p.right = r.left() + r.width();
  p.bottom = r.top() + r.height();
  return p;
}

void MainFrame::closeEvent(QCloseEvent* e) {
  // The clean-up runs once, even if another close event arrives during or after it. Both flags are
  // set before onClose, so that windows closed from there already see the program closing.
  if (!closing_) {
    closing_ = true;
    desktop_->closing = true;
    if (onClose) onClose();
  }
  e->accept();
}

}  // namespace kvx::term
