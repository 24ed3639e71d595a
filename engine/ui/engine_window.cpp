#include "engine/ui/engine_window.h"

#include <QEvent>
#include <QTimer>

#include "engine/core/engine.h"

namespace kvx {

EngineWindow::EngineWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName("KVXPE");
  setWindowTitle(kEngineTitle);
  resize(320, 80);
}

void EngineWindow::changeEvent(QEvent* e) {
  // The window refuses to be restored: it stays a taskbar button.
  if (e->type() == QEvent::WindowStateChange && !(windowState() & Qt::WindowMinimized))
    QTimer::singleShot(0, this, [this] { setWindowState(windowState() | Qt::WindowMinimized); });
  QMainWindow::changeEvent(e);
}

}  // namespace kvx
