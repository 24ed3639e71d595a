/*
 * Carries port reports to the icons and the list of shown ports. Adding and removing travel as
 * queued calls to the thread that owns the object, which alone touches shown_; state changes go
 * through the atomic slots and wait there for the next tick. shown_ stays sorted by icon number
 * with at most one entry per number, and the engine's own icon stands in while it is empty.
 */
#include "engine/ui/port_tray.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>

#include "engine/core/shared_routines.h"
#include "engine/ui/controls.h"

namespace kvx::ui {

QString portTip(int n, const std::string& description) {
  QString name =
      n == kAdapterPortNumber ? QStringLiteral("Adapter") : QStringLiteral("Port%1").arg(n + 1);
  return name + ": " + fromAnsi(description);
}

PortTray::PortTray(QMenu* menu, bool useTray, QObject* parent)
    : QObject(parent),
      menu_(menu),
      useTray_(useTray),
      slots_(std::make_unique<std::array<Slot, kSlots>>()) {
  timer_ = new QTimer(this);
  timer_->setInterval(kTickMs);
  connect(timer_, &QTimer::timeout, this, &PortTray::tick);
  timer_->start();
  updateEngineIcon();
}

PortTray::~PortTray() {
  // The port icons are created without a parent, so nothing else deletes them; engineIcon_ frees
  // itself.
  for (Shown& s : shown_) delete s.tray;
}

void PortTray::iconAdded(int n, const std::string& tip) {
  if (n < 0 || n >= kSlots) return;
  (*slots_)[size_t(n)].current = uint8_t(PortIcon::Idle);
  // The tip is built here and held by the queued call, so the caller's string need not outlive
  // this call.
  QMetaObject::invokeMethod(
      this, [this, n, t = portTip(n, tip)] { add(n, t); }, Qt::QueuedConnection);
}

void PortTray::iconChanged(int n, PortIcon s) {
  if (n < 0 || n >= kSlots) return;
  Slot& slot = (*slots_)[size_t(n)];
  slot.current.store(uint8_t(s), std::memory_order_relaxed);
  if (s == PortIcon::Receive) slot.sawReceive.store(true, std::memory_order_relaxed);
  if (s == PortIcon::Send) slot.sawSend.store(true, std::memory_order_relaxed);
}

void PortTray::iconRemoved(int n) {
  if (n < 0 || n >= kSlots) return;
  QMetaObject::invokeMethod(
      this, [this, n] { remove(n); }, Qt::QueuedConnection);
}

const PortTray::Shown* PortTray::find(int n) const {
  for (const Shown& s : shown_)
    if (s.iconNumber == n) return &s;
  return nullptr;
}

QSystemTrayIcon* PortTray::makeTrayIcon(const QIcon& icon, const QString& tip) {
  auto* t = new QSystemTrayIcon(icon);
  t->setToolTip(tip);
  t->setContextMenu(menu_);
  // A click on the icon opens the commands as well: many panels give the
  // context menu only to the other button.
  connect(t, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger && menu_) menu_->popup(QCursor::pos());
  });
  t->show();
  return t;
}

void PortTray::add(int n, const QString& tip) {
  // A number added twice replaces its entry. remove calls changed itself, so a listener sees the
  // list once without the port before it sees the new entry.
  if (const Shown* s = find(n)) remove(s->iconNumber);
  Shown s{n, tip, PortIconState::Idle, nullptr};
  if (useTray_) s.tray = makeTrayIcon(portIcon(s.state, currentPanelTone()), tip);
  shown_.push_back(s);
  std::sort(shown_.begin(), shown_.end(),
            [](const Shown& a, const Shown& b) { return a.iconNumber < b.iconNumber; });
  updateEngineIcon();
  if (changed) changed();
}

void PortTray::remove(int n) {
  auto it =
      std::find_if(shown_.begin(), shown_.end(), [n](const Shown& s) { return s.iconNumber == n; });
  if (it == shown_.end()) return;
  delete it->tray;
  shown_.erase(it);
  updateEngineIcon();
  if (changed) changed();
}

void PortTray::updateEngineIcon() {
  if (useTray_ && shown_.empty() && !engineIcon_)
    engineIcon_.reset(makeTrayIcon(programIcon(), QString::fromLatin1(kEngineTitle)));
  // add runs this after its own icon is up, so the engine icon goes only once a port icon is there
  // to give the menu.
  if (!shown_.empty()) engineIcon_.reset();
}

void PortTray::tick() {
  bool any = false;
  for (Shown& s : shown_) {
    Slot& slot = (*slots_)[size_t(s.iconNumber)];
    auto now = PortIcon(slot.current.load(std::memory_order_relaxed));
    // exchange reads and clears in one step, so a report arriving meanwhile counts for the next
    // tick. Receive followed by Idle within 100 ms leaves current at Idle but the flag set, which
    // still shows Receive once; testing the current state as well keeps a long reception lit after
    // its flag was cleared.
    bool rx = slot.sawReceive.exchange(false) || now == PortIcon::Receive;
    bool tx = slot.sawSend.exchange(false) || now == PortIcon::Send;
    PortIconState state = rx && tx ? PortIconState::ReceiveSend
                          : rx     ? PortIconState::Receive
                          : tx     ? PortIconState::Send
                                   : PortIconState::Idle;
    // An unchanged state neither redraws the icon nor counts towards the single changed call of
    // this tick.
    if (state == s.state) continue;
    s.state = state;
    any = true;
    if (s.tray) s.tray->setIcon(portIcon(state, currentPanelTone()));
  }
  if (any && changed) changed();
}

}  // namespace kvx::ui
