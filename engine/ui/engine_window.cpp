/*
 * Ties the running engine to its operator: a menu whose entries all go through runCommand, a list
 * of port states and a line for the latest notice. The port tray observes the engine and calls
 * back to have the list redrawn from its own records, while notices arrive through a callback into
 * this window. Both observers point into the window, so its destructor has to detach them while
 * the engine still lives. The setup commands hand the dialogs a context filled from the engine
 * just before they open.
 */
#include "engine/ui/engine_window.h"

#include <QAction>
#include <QDesktopServices>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "common/platform/message_box.h"
#include "common/platform/profile.h"
#include "common/ui/about_box.h"
#include "engine/core/shared_routines.h"
#include "engine/ports/port_settings.h"
#include "engine/ports/serialport.h"
#include "engine/setup/resource_forms.h"
#include "engine/station/engine.h"
#include "engine/ui/controls.h"
#include "engine/ui/engine_status.h"
#include "engine/ui/ip_setup.h"
#include "engine/ui/pictures.h"
#include "engine/ui/port_setup.h"
#include "engine/ui/port_tray.h"
#include "engine/ui/status_windows.h"

namespace kvx {

namespace {

struct MenuEntry {
  int id;  // 0: a separator
  const char* key;
  const char* def;
};
// The rows appear in the menu in this order. The ids leave their low four bits clear, because
// runCommand masks those bits off before it compares; an id such as 129 would run the command of
// 128.
constexpr MenuEntry kMenu[] = {
    {4096, "HELP", "&Help"},
    {2048, "PROPERTIES", "&Properties"},
    {8192, "DIALUP", "&TCPIP SetUp"},
    {16384, "WIZZARD", "&Wizzards"},
    {0, nullptr, nullptr},
    {1024, "TNCSTATUS", "&TNCs Status"},
    {512, "AXSTATUS", "&LinkAX25 Status"},
    {128, "ABOUT", "&About"},
};

}  // namespace

// The order of the steps matters: the tray takes the finished menu, and showPortStates needs both
// the layout and the tray. The direct call to it fills the list even when no port has reported a
// change yet.
EngineWindow::EngineWindow(KISS& engine, QWidget* parent, Tray tray)
    : QMainWindow(parent),
      engine_(engine),
      useTray_(tray == Tray::Use ||
               (tray == Tray::Auto && QSystemTrayIcon::isSystemTrayAvailable())),
      status_(ui::makeEngineStatus(engine)) {
  setObjectName("KVXPE");
  setWindowTitle(kEngineTitle);
  setWindowIcon(ui::programIcon());
  menu_ = menuBar()->addMenu(tr("&Engine"));
  menu_->setObjectName("MENU");
  for (const MenuEntry& e : kMenu) {
    if (!e.id) {
      menu_->addSeparator();
      continue;
    }
    // A text left empty in the language file would give an entry nobody
    // can read: the built-in text stands in for it.
    std::string text = lookupMenuText("MENU", e.key, e.def, 100);
    QAction* a = menu_->addAction(ui::fromAnsi(text.empty() ? e.def : text));
    a->setObjectName(ui::idName(e.id));
    connect(a, &QAction::triggered, this, [this, id = e.id] { runCommand(id); });
  }
  // The body: the ports and what each is doing, the same pictures as in
  // the tray (the only place they show on a desktop without one).
  auto* body = new QWidget(this);
  body->setObjectName("PORTSTATES");
  ports_ = new QVBoxLayout(body);
  ports_->setContentsMargins(12, 12, 12, 12);
  setCentralWidget(body);
  tray_ = new ui::PortTray(menu_, useTray_, this);
  tray_->changed = [this] { showPortStates(); };
  engine_.setIconObserver(tray_);
  showPortStates();
  // The notice line: the latest thing the operator should know that
  // nobody need answer (a client's request refused, a client dropped).
  // It never waits for anyone, and holds one notice at a time; the whole
  // text is its tool tip.
  notice_ = new QLabel(this);
  notice_->setObjectName("NOTICE");
  notice_->setWordWrap(true);
  statusBar()->addWidget(notice_, 1);
  auto show = [this](const std::string& text) {
    const QString t = ui::fromAnsi(text);
    notice_->setText(t);
    notice_->setToolTip(t);
  };
  engine_.setNoticeObserver(show);
  // A notice given before this window existed would otherwise not be seen, since the observer has
  // only just been set.
  if (!engine_.lastNotice().empty()) show(engine_.lastNotice());
  resize(460, 180);
}

EngineWindow::~EngineWindow() {
  engine_.setNoticeObserver(nullptr);
  // Another window on the same engine may have registered its tray since; that registration must
  // stay, so only the window's own is removed.
  if (engine_.iconObserver() == tray_) engine_.setIconObserver(nullptr);
}

// Rebuilds the whole list on each change, so pointers to its labels do not survive a call.
// Deleting a layout item does not delete its widget, hence the two deletes; for the stretch at the
// end widget() is null, which delete accepts.
void EngineWindow::showPortStates() {
  while (QLayoutItem* item = ports_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const auto& shown = tray_->shown();
  if (shown.empty()) {
    auto* none = new QLabel(tr("No radio port runs. Set one up with Properties in the Engine "
                               "menu, then start the engine again."),
                            centralWidget());
    none->setWordWrap(true);
    ports_->addWidget(none);
    none->show();
  }
  for (const auto& s : shown) {
    auto* row = new QWidget(centralWidget());
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(row);
    icon->setObjectName(QStringLiteral("porticon%1").arg(s.iconNumber));
    icon->setPixmap(ui::portIconPixmap(s.state, ui::currentPanelTone(), 22));
    icon->setToolTip(s.tip);
    // The state is also kept as a number, since it cannot be read back from the pixmap.
    icon->setProperty("state", int(s.state));
    rl->addWidget(icon);
    auto* text = new QLabel(s.tip, row);
    text->setToolTip(s.tip);
    rl->addWidget(text, 1);
    ports_->addWidget(row);
    // A child added to a window already on screen starts hidden, so a rebuilt row is shown
    // explicitly.
    row->show();
  }
  ports_->addStretch(1);
}

QString EngineWindow::summary() const {
  char text[300];
  std::snprintf(text, sizeof text,
                "QQ0KVX Packet Engine \nCurrently %d Clients\nAttached %d Tncs\nAX25Channels "
                "%d\nInterPeServer %s\n PEInterConnections %d",
                engine_.clients().count(), engine_.portTable().radioCount(),
                int(engine_.linkTable().count()), engine_.tcpActive() ? "Active" : "InActive",
                engine_.tcpConnections());
  QString all = ui::fromAnsi(text);
  // With the newline each start line brings, this leaves one empty line between the counts and the
  // start lines.
  if (!startup_.empty()) all += "\n";
  for (const std::string& l : startup_) all += "\n" + QString::fromStdString(l);
  return all;
}

void EngineWindow::runCommand(int id) {
  switch (id & ~0xF) {
    case 128: {
      auto* box = new AboutBox("KVX Packet Engine", programVersion(), summary(), 10000, this);
      box->show();
      break;
    }
    case 2048:
      properties();
      break;
    case 8192:
    case 16384: {
      ui::IpSetupContext c;
      c.files = {engine_.workDir(), engine_.mainSettingsPath()};
      c.running = runningPorts();
      std::string tcpip = setup::joinPath(c.files.workDir, "KVXTCPIP.INI");
      // The context keeps only a pointer to this local entry, so the entry has to live until the
      // dialog is done; exec() returns only then. Without an INTERFACE key the name is kvx0.
      setup::NetInterfaceEntry adapter(profile::getString("ETHER", "INTERFACE", "kvx0", 16, tcpip));
      c.adapter = &adapter;
      if (id == 8192) {
        ui::DIALUPDIALOG d(c, this);
        d.exec();
      } else {
        ui::runWizards(c, this);
      }
      break;
    }
    case 4096: {
      QString help = QString::fromStdString(engine_.workDir() + "/" + helpFileName());
      // A missing file ends the test before the desktop is asked to open it; either failure gives
      // the same message.
      if (!QFileInfo::exists(help) || !QDesktopServices::openUrl(QUrl::fromLocalFile(help)))
        messageBox("No help file " + ui::toAnsi(help) + " to open.", kEngineTitle, MB_OK);
      break;
    }
    case 512:
      (new ui::STATUSAX25(*status_, this))->show();
      break;
    case 1024:
      (new ui::STATUSTNC(*status_, this))->show();
      break;
    default:
      break;
  }
}

setup::RunningPorts EngineWindow::runningPorts() const {
  setup::RunningPorts r;
  r.count = engine_.portTable().radioCount();
  for (int i = 0; i < engine_.portTable().radioCount(); ++i) {
    serialport* p = engine_.radioPort(i);
    // A missing port is entered as inactive rather than skipped, so that active[i] remains the
    // state of port i.
    r.active.push_back(p && p->isActive());
  }
  return r;
}

void EngineWindow::properties() {
  ui::EngineSetupContext c;
  c.workDir = engine_.workDir();
  c.mainSettingsPath = engine_.mainSettingsPath();
  c.running = runningPorts();
  for (int i = 0; i < engine_.portTable().radioCount(); ++i) {
    serialport* p = engine_.radioPort(i);
    // DRSI ports count whether active or not, whereas a BayCom port matters only while it is
    // active.
    if (p && portKindOf(p->settings().type) == PortKind::Drsi) ++c.cards.drsiPorts;
    if (p && p->isActive() && portKindOf(p->settings().type) == PortKind::BayCom)
      c.cards.baycomInUse = true;
  }
  // A tick of zero or less is replaced by 100 ms, which also keeps a negative value from turning
  // into a huge unsigned one.
  c.tickMs = uint32_t(engine_.tickMs() > 0 ? engine_.tickMs() : 100);
  // Gives the dialog the port's own parameters, not a copy, so a write through the pointer changes
  // the running port. Null means that no such port runs.
  c.liveParams = [this](int port) -> LiveParams* {
    serialport* p = engine_.radioPort(port);
    return p ? &p->params : nullptr;
  };
  setup::SysfsPortResources resources(engine_.mainSettingsPath());
  c.resources = &resources;
  c.added = &added_;
  int port = setup::kNothingChosen;
  // A false return ends the command without the restart message and without a parameter request.
  if (!ui::runPortProperties(c, this, &port)) return;
  messageBox(message("KISSMSG", "RESTART", "Restart Program ! \nFor Changes To Take Place"),
             "Communications", MB_OK);
  if (serialport* p = engine_.radioPort(port)) p->requestParameters();
}

// Minimising waits for the next turn of the event loop, so the state is not changed while this
// change is still being handled. The event that follows carries the minimised flag and fails the
// test, so the window does not loop.
void EngineWindow::changeEvent(QEvent* e) {
  // The window refuses to be restored: it stays a taskbar button.
  // Deviation: without a tray it may be restored, since it is then the
  // only place that shows the ports' states.
  if (useTray_ && e->type() == QEvent::WindowStateChange && !(windowState() & Qt::WindowMinimized))
    QTimer::singleShot(0, this, [this] { setWindowState(windowState() | Qt::WindowMinimized); });
  QMainWindow::changeEvent(e);
}

}  // namespace kvx
