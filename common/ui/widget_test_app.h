// For widget tests: the one QApplication of a test program, on the
// offscreen platform unless the environment names another. The offscreen
// screen is 1366 x 768 at 96 dots an inch, the smallest screen the
// windows are made for, so the pictures show what such a screen shows.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QSaveFile>

namespace kvx {

inline QApplication& widgetTestApp() {
  static int argc = 1;
  static char name[] = "widget_test";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    const QString config = QDir::tempPath() + "/kvx-widget-test-screen.json";
    // Test programs run side by side and share the file: it is written
    // aside and renamed into place, so a reader never finds it half
    // written.
    QSaveFile f(config);
    if (f.open(QIODevice::WriteOnly)) {
      f.write(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1366, "height": 768,)"
              R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    }
    if (f.commit()) {
      qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
    } else {
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
  }
  // Never destroyed: at exit Qt's own globals go first, and a QApplication
  // torn down after them crashes the test program.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

}  // namespace kvx
