// The terminal application for widget tests: started in a directory of
// its own, without an engine (idle mode), with scripted message boxes;
// records are handed to its engine link as the engine would advise them.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <memory>
#include <string>

#include "common/platform/message_box.h"
#include "common/ui/screenshots.h"
#include "common/ui/widget_test_app.h"
#include "terminal/ui/terminal_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_fakes.h"

namespace kvx::test {

inline void shot(QWidget* w, const std::string& name) {
  QCoreApplication::processEvents();
  EXPECT_FALSE(saveScreenshot(w, QString::fromStdString(name)).isEmpty()) << name;
}

struct AppFixture : testing::Test {
  TempDir work, runtime;
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter{&boxes};
  std::unique_ptr<term::TKVXTERMINAL> app;

  void SetUp() override { widgetTestApp(); }
  void TearDown() override {
    if (app) app->frame().close();
    app.reset();
  }
  bool start() {
    term::TKVXTERMINAL::Options o;
    o.workDir = work.path();
    o.splash = false;
    o.serviceDir = runtime.path();  // no engine there
    app = std::make_unique<term::TKVXTERMINAL>(o);
    const bool ok = app->start();
    QCoreApplication::processEvents();
    return ok;
  }
  term::MainFrame& frame() { return app->frame(); }
  QString state() { return frame().stateGadget()->text(); }
  void advise(const std::vector<uint8_t>& r) { app->desktop().link().advised(r.data(), r.size()); }
  void notice(const std::string& text, int port = 0) { advise(engineRecord(port, 'C', text, 50)); }
};

}  // namespace kvx::test
