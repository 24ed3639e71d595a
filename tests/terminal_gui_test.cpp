// The terminal on a real engine: kvxpe on kvxsim's channel with the
// station QQ9SIM, and the terminal's windows in this test program (on the
// offscreen platform) or kvxterm itself as a program.
#include <gtest/gtest.h>
#include <signal.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMdiSubWindow>
#include <QTest>

#include "common/platform/message_box.h"
#include "common/platform/profile.h"
#include "common/ui/screenshots.h"
#include "common/ui/widget_driver.h"
#include "common/ui/widget_test_app.h"
#include "terminal/dialogs/connect_dialog.h"
#include "terminal/ui/call_status_gadget.h"
#include "terminal/ui/commands.h"
#include "terminal/ui/connection_window.h"
#include "terminal/ui/desktop_window.h"
#include "terminal/ui/monitor_window.h"
#include "terminal/ui/terminal_app.h"
#include "tests/sim_engines.h"

namespace kvx {
namespace {

using term::TKVXTERMINAL;

// kvxsim's bit rate and the station's beacon: quick enough for a test.
const std::vector<std::string> kChannel = {"--bitrate", "19200",  "--dcd-delay", "1",
                                           "--station", "QQ9SIM", "--beacon",    "2"};

std::string paneText(term::TMONITOR* m) {
  return m->receivePane()->toPlainText().toStdString();
}

// Whether the engine holds call for a client: then it refuses it to a
// second one, as kvxdde finds out.
bool callTaken(simtest::Engine& e, const std::string& call) {
  test::Process dde("kvxdde", {"--dir", e.serviceDir(), "heard", "--call", call},
                    e.workDir().path());
  const int rc = dde.wait(20000);
  return rc == 1 && dde.err().find("the engine refused the callsign " + call) != std::string::npos;
}

TEST(TerminalOnEngine, RegistersLearnsThePortsAndShowsMonitorLinesUntilTheEngineEnds) {
  widgetTestApp();
  simtest::SimChannel sim(1, kChannel);
  ASSERT_EQ(sim.tncs().size(), 1u) << sim.proc().err();
  simtest::Engine engine(sim.tncs()[0], "QQ8TCP");
  ASSERT_TRUE(engine.up()) << engine.proc().err();
  test::TempDir work;
  work.write("KVXTERM.INI", "[PACKET]\nMYCALL=QQ1TRM\n");
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter(&boxes);
  TKVXTERMINAL app({work.path(), false, engine.serviceDir(), ""});
  ASSERT_TRUE(app.start());
  app.frame().resize(1200, 700);
  EXPECT_EQ(boxes.count(), 0u) << (boxes.count() ? boxes.boxes()[0].text : "");
  EXPECT_TRUE(app.desktop().link().linked());
  EXPECT_TRUE(app.desktop().link().callRegistered());
  ASSERT_EQ(app.desktop().link().portCount(), 1);
  EXPECT_EQ(app.desktop().link().portDescriptions()[0].rfind("Port1", 0), 0u);
  EXPECT_EQ(app.frame().stateGadget()->text().toStdString(), term::kStateIdle);
  EXPECT_TRUE(callTaken(engine, "QQ1TRM"));

  term::TMONITOR* mon = app.frame().desktopWindow()->monitorWindow();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return paneText(mon).find("Fm QQ9SIM To BEACON") != std::string::npos; }, 30000))
      << paneText(mon) << sim.proc().out();
  EXPECT_NE(paneText(mon).find("QQ9SIM simulated station"), std::string::npos);
  saveScreenshot(&app.frame(), "terminal_on_engine");

  // The engine ends: the terminal says so and goes idle.
  ASSERT_EQ(engine.proc().stop(SIGTERM, 10000), 0) << engine.proc().err();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return app.frame().stateGadget()->text().toStdString() == term::kStateNoServer; },
      10000));
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "Disconnected From Packet Engine.\n Program Enters Idle Mode !");
  EXPECT_FALSE(app.desktop().link().linked());
  saveScreenshot(&app.frame(), "terminal_engine_gone");
  app.frame().close();
}

// What a window's receive pane shows.
std::string shown(term::TERMINAL* t) {
  return t->receivePane()->toPlainText().toStdString();
}

TEST(TerminalOnEngine, AConversationWithQQ9SIMAndAStationThatConnectsIn) {
  widgetTestApp();
  simtest::SimChannel sim(2, kChannel);
  ASSERT_EQ(sim.tncs().size(), 2u) << sim.proc().err();
  simtest::Engine engine(sim.tncs()[0], "QQ8TCP"), other(sim.tncs()[1], "QQ2XYZ");
  ASSERT_TRUE(engine.up() && other.up()) << engine.proc().err() << other.proc().err();
  test::TempDir work;
  work.write("KVXTERM.INI", "[PACKET]\nMYCALL=QQ1TRM\nCONNECT=QQ9SIM\nMONITOR=46\n");
  work.write("WL.TXT", "Welcome to QQ1TRM, the terminal under test.\r\n");
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter(&boxes);
  TKVXTERMINAL app({work.path(), false, engine.serviceDir(), ""});
  ASSERT_TRUE(app.start());
  app.frame().resize(1200, 700);
  auto* desk = app.frame().desktopWindow();

  // Connect, as the operator does: the dialog offers QQ9SIM first.
  test::onModal<term::CONDIAL>([](term::CONDIAL* d) {
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->callBox()->currentText().toStdString(), "QQ9SIM");
    test::clickControl(d, 1);
  });
  app.frame().action(term::cmd::Connect)->trigger();
  ASSERT_EQ(desk->terminals().size(), 1u) << (boxes.count() ? boxes.boxes()[0].text : "");
  term::TERMINAL* t = desk->terminals()[0];
  EXPECT_EQ(t->windowTitle().toStdString(), "Try Connect QQ9SIM");
  EXPECT_EQ(t->gadget()->text().toStdString(), "TRY");
  // Side by side, so that the windows' own captions show in the picture.
  desk->tileSubWindows();
  saveScreenshot(&app.frame(), "conversation_trying");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return shown(t).find("Welcome to QQ9SIM") != std::string::npos; }, 30000))
      << shown(t) << sim.proc().out();
  EXPECT_EQ(t->session().state(), term::WindowState::Connected);
  EXPECT_EQ(t->windowTitle().toStdString(), "QQ9SIM");
  EXPECT_NE(shown(t).find("*** Connected To QQ9SIM <"), std::string::npos);

  // A line typed goes out, shows as own text, and comes back.
  t->sendPane()->setFocus();
  QTest::keyClicks(t->sendPane(), "hello from the terminal");
  QTest::keyClick(t->sendPane(), Qt::Key_Return);
  EXPECT_NE(shown(t).find(":>hello from the terminal"), std::string::npos);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return shown(t).find("\nhello from the terminal") != std::string::npos; }, 30000))
      << shown(t);
  saveScreenshot(&app.frame(), "conversation_connected");

  // Disconnect: the window says so and is free again.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return app.frame().action(term::cmd::Disconnect)->isEnabled(); }, 5000));
  app.frame().action(term::cmd::Disconnect)->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !t->session().connected(); }, 30000)) << shown(t);
  EXPECT_NE(shown(t).find("*** Disconnected Fm QQ9SIM <"), std::string::npos);
  EXPECT_EQ(t->gadget()->text().toStdString(), "Disc");

  // Another station connects in: it takes the free window and gets the
  // welcome text.
  other.client().send(0, 'C', "QQ2XYZ", "QQ1TRM");
  // (The terminal's events run while the other engine's client is read.)
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        other.pump(2);
        return other.data["QQ1TRM"].find("Welcome to QQ1TRM") != std::string::npos;
      },
      30000))
      << other.notices.size() << " notices; " << sim.proc().out();
  EXPECT_EQ(desk->terminals().size(), 1u);
  EXPECT_EQ(t->session().remoteCall(), "QQ2XYZ");
  other.client().send(0, 'D', "QQ2XYZ", "QQ1TRM", "Good day QQ1TRM\r");
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown(t).find("Good day QQ1TRM") != std::string::npos; },
                              30000));
  saveScreenshot(&app.frame(), "conversation_connected_in");

  // The monitor saw all of it.
  term::TMONITOR* mon = desk->monitorWindow();
  for (const char* line : {"Fm QQ1TRM To QQ9SIM", "Fm QQ9SIM To QQ1TRM", "Fm QQ2XYZ To QQ1TRM"})
    EXPECT_NE(paneText(mon).find(line), std::string::npos) << line;
  desk->setActiveSubWindow(desk->subWindowList().at(0));
  saveScreenshot(&app.frame(), "monitor_window_real_traffic");
  EXPECT_EQ(boxes.count(), 0u) << (boxes.count() ? boxes.boxes()[0].text : "");
  other.client().send(0, 'd', "QQ2XYZ", "QQ1TRM");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !t->session().connected(); }, 30000));
  app.frame().close();
}

TEST(TerminalProgram, HelpAndAShutDownByTheSignal) {
  test::TempDir work;
  test::Process help("kvxterm", {"--help"}, work.path());
  EXPECT_EQ(help.wait(10000), 0);
  EXPECT_NE(help.out().find("--dir DIR"), std::string::npos);

  simtest::SimChannel sim(2, kChannel);
  ASSERT_EQ(sim.tncs().size(), 2u);
  simtest::Engine engine(sim.tncs()[0], "QQ8TCP"), station(sim.tncs()[1], "QQ2XYZ");
  ASSERT_TRUE(engine.up() && station.up());
  test::TempDir other;
  other.write("KVXTERM.INI", "[PACKET]\nMYCALL=QQ3PRG\n");
  test::Process term(
      "kvxterm", {"--dir", other.path(), "--no-splash"}, work.path(),
      {{"XDG_RUNTIME_DIR", engine.runtimeDir().path()}, {"QT_QPA_PLATFORM", "offscreen"}});
  // The terminal holds its callsign: a station on the air that connects to
  // it gets the link. (Asking the engine for the callsign would register
  // it whenever it is free, and so take it from the terminal starting.)
  // A station whose call is not held gets no link, and calls again.
  ASSERT_TRUE(simtest::pumpUntil(
      {&station}, 60000,
      [&] {
        if (simtest::has(station.notices, "*** CONNECTED With Station QQ3PRG\r")) return true;
        if (station.notices.empty() || station.notices.back().rfind("*** DISCONNECTED", 0) == 0) {
          station.notices.push_back("(calling)");
          station.client().send(0, 'C', "QQ2XYZ", "QQ3PRG");
        }
        return false;
      }))
      << term.err() << sim.proc().out();
  station.client().send(0, 'd', "QQ2XYZ", "QQ3PRG");
  ASSERT_TRUE(simtest::pumpUntil({&station}, 30000, [&] {
    return station.notices.back().rfind("*** DISCONNECTED", 0) == 0;
  })) << station.notices.back();
  // Now that the terminal is known to have it, the engine refuses the
  // callsign to a second client.
  EXPECT_TRUE(callTaken(engine, "QQ3PRG"));
  EXPECT_TRUE(other.exists("YAPP") && other.exists("USERS"));
  EXPECT_EQ(term.stop(SIGTERM, 10000), 0) << term.err();
  // Shut down in order: the placement, the fonts and the split written.
  const std::string ini = other.file("KVXTERM.INI");
  EXPECT_TRUE(term::WindowPlacement::parse(profile::getString("WINDOW", "PLACE", "", 200, ini)));
  EXPECT_FALSE(profile::getString("FONTS", "NAME", "", 40, ini).empty());
  EXPECT_FALSE(profile::getString("PANE", "SPLITER", "", 40, ini).empty());
}

}  // namespace
}  // namespace kvx
