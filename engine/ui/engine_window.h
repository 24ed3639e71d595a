// The engine's main window: it has no working area and lives minimised;
// the operator reaches the engine through its menu (on the window, and
// later on the ports' tray icons), with the commands of section MENU of
// the language file in their fixed order.
#pragma once

#include <QMainWindow>

#include "engine/setup/port_list_form.h"
#include "engine/setup/setup_options_form.h"

class QMenu;

namespace kvx {

class KISS;

class EngineWindow : public QMainWindow {
 public:
  // engine: the running engine the commands look into (not owned).
  explicit EngineWindow(KISS& engine, QWidget* parent = nullptr);
  // The engine's command menu.
  QMenu* commandMenu() const { return menu_; }

  // The commands (menu ids of the system menu: 4096 Help, 2048 Properties,
  // 8192 TCPIP SetUp, 16384 Wizzards, 1024 TNCs Status, 512 LinkAX25
  // Status, 128 About).
  void runCommand(int id);
  // The summary the About command shows.
  QString summary() const;

 protected:
  void changeEvent(QEvent* e) override;

 private:
  void properties();
  setup::RunningPorts runningPorts() const;
  KISS& engine_;
  QMenu* menu_;
  setup::AddedCards added_;
};

}  // namespace kvx
