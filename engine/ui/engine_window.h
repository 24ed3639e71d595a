// The engine's main window: it has no working area and lives minimised;
// the operator reaches the engine through its menu (on the window, and
// later on the ports' tray icons), with the commands of section MENU of
// the language file in their fixed order.
#pragma once

#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

#include "engine/setup/port_list_form.h"
#include "engine/setup/setup_options_form.h"

class QMenu;
class QLabel;
class QVBoxLayout;

namespace kvx {

class KISS;
namespace ui {
class PortTray;
class EngineStatusSource;
}  // namespace ui

class EngineWindow : public QMainWindow {
 public:
  // Where the ports' icons go: the desktop's tray when it has one (Auto),
  // or only the list in this window.
  enum class Tray { Auto, Use, None };
  // engine: the running engine the commands look into (not owned); the
  // window is its port icon observer until it is destroyed, which must be
  // before the engine.
  explicit EngineWindow(KISS& engine, QWidget* parent = nullptr, Tray tray = Tray::Auto);
  ~EngineWindow() override;
  // The engine's command menu (also the tray icons' menu).
  QMenu* commandMenu() const { return menu_; }
  ui::PortTray& portTray() const { return *tray_; }
  bool usesTray() const { return useTray_; }

  // The commands (menu ids of the system menu: 4096 Help, 2048 Properties,
  // 8192 TCPIP SetUp, 16384 Wizzards, 1024 TNCs Status, 512 LinkAX25
  // Status, 128 About).
  void runCommand(int id);
  // The summary the About command shows: the engine's counts, then what
  // it said at start (its files, ports and interfaces).
  QString summary() const;
  void setStartupSummary(const std::vector<std::string>& lines) { startup_ = lines; }

 protected:
  void changeEvent(QEvent* e) override;

 private:
  std::vector<std::string> startup_;
  void properties();
  setup::RunningPorts runningPorts() const;
  void showPortStates();
  KISS& engine_;
  QMenu* menu_;
  bool useTray_;
  ui::PortTray* tray_;
  std::unique_ptr<ui::EngineStatusSource> status_;
  QVBoxLayout* ports_;
  QLabel* notice_;
  setup::AddedCards added_;
};

}  // namespace kvx
