// The engine's main window: it has no working area and lives minimised;
// the operator reaches the engine through its menu and the ports' tray
// icons.
#pragma once

#include <QMainWindow>

namespace kvx {

class EngineWindow : public QMainWindow {
 public:
  explicit EngineWindow(QWidget* parent = nullptr);

 protected:
  void changeEvent(QEvent* e) override;
};

}  // namespace kvx
