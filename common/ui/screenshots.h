// For widget tests: saves a window's picture as <dir>/<name>.png so that a
// reviewer can look at every window and state without running it. The
// directory is $KVX_SCREENSHOT_DIR, else the one the test program was
// built with (KVX_SCREENSHOT_DIR), else ./screenshots.
#pragma once

#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <cstdlib>

namespace kvx {

inline QString screenshotDir() {
  if (const char* d = std::getenv("KVX_SCREENSHOT_DIR"); d && *d) return QString::fromLocal8Bit(d);
#ifdef KVX_SCREENSHOT_DIR
  return QStringLiteral(KVX_SCREENSHOT_DIR);
#else
  return QStringLiteral("screenshots");
#endif
}

// Gives the path written, or an empty string when it could not be saved.
inline QString saveScreenshot(QWidget* w, const QString& name) {
  QDir().mkpath(screenshotDir());
  QString path = screenshotDir() + "/" + name + ".png";
  return w->grab().save(path) ? path : QString();
}

}  // namespace kvx
