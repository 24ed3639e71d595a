// A script logs the terminal in to kvxsim's station QQ9SIM through a real
// engine: the connect dialog's Run Script, the station's welcome waited
// for, lines sent and their echoes waited for, and the disconnect on a
// text the station sends.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QTest>

#include "common/platform/message_box.h"
#include "common/ui/screenshots.h"
#include "common/ui/widget_driver.h"
#include "common/ui/widget_test_app.h"
#include "terminal/dialogs/connect_dialog.h"
#include "terminal/ui/commands.h"
#include "terminal/ui/connection_window.h"
#include "terminal/ui/desktop_window.h"
#include "terminal/ui/script_bar.h"
#include "terminal/ui/terminal_app.h"
#include "tests/sim_engines.h"

namespace kvx {
namespace {

// Drives one scripted conversation from the connect dialog to the disconnect and then reads its
// course back from the receive pane. Simulator, engine and terminal start in that order, since
// each needs the one before it. The script runs on the terminal's own events, so the test just
// waits for the closing line and then compares positions in the pane's text.
const std::vector<std::string> kChannel = {"--bitrate", "19200",     "--dcd-delay",
                                           "1",         "--station", "QQ9SIM"};

// Lines come back separated by \n, which the searches for echoes below rely on.
std::string shown(term::TERMINAL* t) {
  return t->receivePane()->toPlainText().toStdString();
}

TEST(TerminalScriptOnEngine, LogsInToQQ9SIMAndDisconnectsOnItsText) {
  widgetTestApp();
  simtest::SimChannel sim(1, kChannel);
  ASSERT_EQ(sim.tncs().size(), 1u) << sim.proc().err();
  simtest::Engine engine(sim.tncs()[0], "QQ8TCP");
  ASSERT_TRUE(engine.up()) << engine.proc().err();
  test::TempDir work;
  work.write("KVXTERM.INI", "[PACKET]\nMYCALL=QQ1TRM\nCONNECT=QQ9SIM\n");
  // Each WAITSEARCH holds the script until the station's text is in, so a SEND cannot run ahead of
  // the echo before it. In the last line only "goodbye" can arrive, in the echo of "73 and
  // goodbye"; the second text is never sent.
  work.write("sim.hdr",
             "; log in to the simulated station\r\n"
             "WAITSEARCH Welcome to QQ9SIM\r\n"
             "SEND first line\r\n"
             "WAITSEARCH first line\r\n"
             "SEND 73 and goodbye\r\n"
             "DISCCONTINUE goodbye,never comes\r\n");
  // In place before the terminal exists, so that a box raised during its start is recorded too.
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter(&boxes);
  term::TKVXTERMINAL app({work.path(), false, engine.serviceDir(), ""});
  ASSERT_TRUE(app.start());
  app.frame().resize(1200, 700);
  auto* desk = app.frame().desktopWindow();

  // Set up before the trigger below, which returns only when the dialog has been dealt with.
  test::onModal<term::CONDIAL>([&](term::CONDIAL* d) {
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->callBox()->currentText().toStdString(), "QQ9SIM");
    // Stands in for the operator's choice of a file, so it has to be set before the click.
    d->chooseScript = [&] { return QString::fromStdString(work.file("sim.hdr")); };
    test::clickControl(d, 106);
  });
  app.frame().action(term::cmd::Connect)->trigger();
  ASSERT_EQ(desk->terminals().size(), 1u) << (boxes.count() ? boxes.boxes()[0].text : "");
  term::TERMINAL* t = desk->terminals()[0];
  ASSERT_NE(t->session().script(), nullptr);

  // The script ends the conversation itself once the station has echoed
  // its goodbye.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return shown(t).find("*** Disconnected Fm QQ9SIM <") != std::string::npos; }, 60000))
      << shown(t) << sim.proc().out();
  const std::string s = shown(t);
  const size_t welcome = s.find("Welcome to QQ9SIM");
  // Own text follows ":>" while an echo starts a line, so the two searches cannot hit the same
  // place.
  const size_t first = s.find(":>first line");
  const size_t echo = s.find("\nfirst line");
  const size_t bye = s.find(":>73 and goodbye");
  const size_t byeEcho = s.find("\n73 and goodbye");
  ASSERT_NE(welcome, std::string::npos) << s;
  // npos is the largest size_t, so a missing last echo would pass the final EXPECT_LT; a missing
  // earlier text fails its own comparison.
  ASSERT_NE(byeEcho, std::string::npos) << s;
  EXPECT_LT(welcome, first) << s;
  EXPECT_LT(first, echo) << s;
  EXPECT_LT(echo, bye) << s;
  EXPECT_LT(bye, byeEcho) << s;
  EXPECT_EQ(s.find("*** Script sim.hdr finished."), std::string::npos);  // it waited on
  EXPECT_EQ(t->session().state(), term::WindowState::Idle);
  EXPECT_EQ(t->session().script(), nullptr);
  EXPECT_EQ(boxes.count(), 0u) << (boxes.count() ? boxes.boxes()[0].text : "");
  // The script's bar goes with the script.
  auto* bar = t->findChild<term::ScriptBar*>();
  // The bar is hidden, not deleted, so it can still be found here.
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !bar->isVisible(); }, 5000));
  saveScreenshot(&app.frame(), "script_login_on_engine");
  app.frame().close();
}

}  // namespace
}  // namespace kvx
