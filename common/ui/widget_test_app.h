// For widget tests: the one QApplication of a test program, on the
// offscreen platform unless the environment names another.
#pragma once

#include <QApplication>
#include <QByteArray>

namespace kvx {

inline QApplication& widgetTestApp() {
  static int argc = 1;
  static char name[] = "widget_test";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: at exit Qt's own globals go first, and a QApplication
  // torn down after them crashes the test program.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

}  // namespace kvx
