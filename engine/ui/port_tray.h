// The ports' icons: one per owning radio port (and adapter), showing
// whether the port is idle, receiving or sending, with a tip naming the
// port and its description; in the desktop's tray where it has one, and
// always as a list in the engine's main window.
//
// The ports report their state from their own threads, many times a
// second (every pass of a port thread shows the idle picture again). A
// report only sets a few atomic flags of the icon's slot; a timer on the
// user-interface thread turns them into the picture shown, ten times a
// second, so that a port thread never waits for a window and a short burst
// of activity still shows for one tick.
#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "engine/station/engine.h"
#include "engine/ui/pictures.h"

class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace kvx::ui {

class PortTray : public QObject, public PortIconObserver {
 public:
  static constexpr int kTickMs = 100;
  static constexpr int kSlots = 256;  // icon numbers 0..255 (adapters are 255)

  // menu: the engine's commands, the menu of every tray icon (not owned).
  // useTray: put icons in the desktop's tray (false where it has none).
  PortTray(QMenu* menu, bool useTray, QObject* parent = nullptr);
  ~PortTray() override;

  // PortIconObserver, from any thread.
  void iconAdded(int iconNumber, const std::string& tip) override;
  void iconChanged(int iconNumber, PortIcon state) override;
  void iconRemoved(int iconNumber) override;

  // What is shown now (the user-interface thread).
  struct Shown {
    int iconNumber;
    QString tip;
    PortIconState state;
    QSystemTrayIcon* tray;  // nullptr without a tray
  };
  const std::vector<Shown>& shown() const { return shown_; }
  const Shown* find(int iconNumber) const;
  // The icon shown while no port has one, so that the commands stay in
  // reach (nullptr without a tray, or while a port icon is there).
  QSystemTrayIcon* engineIcon() const { return engineIcon_.get(); }
  // Called after every change of what is shown.
  std::function<void()> changed;

  // One tick now (tests; the timer calls it).
  void tick();

 private:
  struct Slot {
    std::atomic<uint8_t> current{0};  // PortIcon
    std::atomic<bool> sawReceive{false}, sawSend{false};
  };
  void add(int n, const QString& tip);
  void remove(int n);
  void updateEngineIcon();
  QSystemTrayIcon* makeTrayIcon(const QIcon& icon, const QString& tip);

  QMenu* menu_;
  bool useTray_;
  std::unique_ptr<std::array<Slot, kSlots>> slots_;
  std::vector<Shown> shown_;
  std::unique_ptr<QSystemTrayIcon> engineIcon_;
  QTimer* timer_;
};

// The tip of port icon n: "Port<n+1>: <description>" (an adapter's icon
// number 255 is named "Adapter").
QString portTip(int iconNumber, const std::string& description);

}  // namespace kvx::ui
