/*
 * Builds a splash of fixed size, centres it on the primary screen and closes it by timer.
 */
#include "common/ui/splash_window.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>

namespace kvx {

namespace {
QPixmap splashPixmap(const QString& path, int w, int h) {
  QPixmap p(path);
  if (p.isNull()) {
    p = QPixmap(w, h);
    p.fill(QColor(0, 0, 96));
  }
  // The picture is stretched to exactly w by h, without keeping its proportions.
  return p.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
}  // namespace

TKVXFWDSPLASH::TKVXFWDSPLASH(const QString& bitmapPath, const QString& text, int closeAfterMs,
                             int width, int height)
    : QSplashScreen(splashPixmap(bitmapPath, width, height), Qt::WindowStaysOnTopHint) {
  setObjectName("TKVXFWDSPLASH");
  showMessage(text, Qt::AlignHCenter | Qt::AlignBottom, Qt::white);
  if (QScreen* s = QGuiApplication::primaryScreen()) move(s->geometry().center() - rect().center());
  // With this as context, the timer does nothing if the splash is destroyed first.
  QTimer::singleShot(closeAfterMs, this, [this] { close(); });
}

}  // namespace kvx
