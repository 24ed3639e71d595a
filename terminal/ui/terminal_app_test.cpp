// The terminal's frame, desktop and monitor window on the offscreen
// platform, without an engine (idle mode) and with records handed to the
// engine link as the engine would advise them.
#include "terminal/ui/terminal_app.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "common/platform/message_box.h"
#include "common/platform/profile.h"
#include "terminal/ui/call_status_gadget.h"
#include "terminal/ui/commands.h"
#include "terminal/ui/connection_window.h"
#include "terminal/ui/desktop_window.h"
#include "terminal/ui/monitor_window.h"
#include "terminal/ui/screen_font.h"
#include "tests/support/terminal_app_fixture.h"

namespace kvx::term {
namespace {

using test::AppFixture;
using test::shot;

// The missing engine must not fail the start: start() still returns true, after one message box,
// and the frame, the directories and the monitor window are there as usual.
TEST_F(AppFixture, StartsIdleWithoutAnEngine) {
  work.write(kSettingsFileName, "[PACKET]\nMYCALL=QQ1AB\n");
  ASSERT_TRUE(start());
  frame().resize(1200, 700);
  // This single box is also the baseline for the check after the typed line further down, which
  // expects the count to be unchanged.
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text,
            "Can't start Monitor Conversation.\nTry Running First Packet Engine (KVXPE.EXE).\n"
            "Program Enters Idle Mode !");
  EXPECT_EQ(boxes.boxes()[0].caption, "KVXTERMINAL");
  EXPECT_EQ(state(), kStateNoPorts);
  // The maximised child shows in the title, as MDI frames do.
  EXPECT_EQ(frame().windowTitle().toStdString(), "KVXTERMINAL - [Unproto Channel]");
  EXPECT_TRUE(work.exists("YAPP"));
  EXPECT_TRUE(work.exists("USERS"));

  // The monitor window: the maximised "Unproto Channel" in a fixed font.
  TERMDSKTP* desk = frame().desktopWindow();
  ASSERT_NE(desk->monitorWindow(), nullptr);
  QMdiSubWindow* sub = desk->activeSubWindow();
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->windowTitle(), "Unproto Channel");
  EXPECT_TRUE(sub->isMaximized());
  // QFontInfo describes the font really matched on this machine, where the QFont would only repeat
  // what was asked for. The settings hold no [FONTS] section, so this is the outcome for the
  // default face.
  EXPECT_TRUE(QFontInfo(desk->monitorWindow()->receivePane()->font()).fixedPitch());
  EXPECT_GE(QFontInfo(desk->monitorWindow()->receivePane()->font()).pixelSize(), 10);

  // Every command with a toolbar button is there by its number.
  const int buttons[] = {cmd::Properties, cmd::Print,      cmd::OemAnsi,   cmd::Connect,
                         cmd::Disconnect, cmd::SendYapp,   cmd::SendAscii, cmd::RingMode,
                         cmd::RcvAscii,   cmd::SaveBuffer, cmd::SaveRtf,   cmd::BeaconTx,
                         cmd::HeardList,  cmd::AskQra,     cmd::SetAlarm};
  for (int id : buttons) {
    // The buttons carry their command number in the object name, "id" and the number. A missing
    // one ends the test here, because the next line uses the pointer.
    auto* b = frame().findChild<QToolButton*>("id" + QString::number(id));
    ASSERT_NE(b, nullptr) << id;
    EXPECT_FALSE(b->icon().isNull()) << id;
  }
  EXPECT_FALSE(frame().action(cmd::RcvAscii)->isEnabled());
  EXPECT_FALSE(frame().action(cmd::Disconnect)->isEnabled());
  EXPECT_TRUE(frame().action(cmd::AskQra)->isEnabled());  // the monitor is active
  EXPECT_TRUE(frame().action(cmd::OemAnsi)->isChecked());
  EXPECT_EQ(frame().action(cmd::Connect)->shortcut(), QKeySequence("Ctrl+C"));
  EXPECT_EQ(frame().action(cmd::SendYapp)->shortcut(), QKeySequence("Ctrl+Y"));
  EXPECT_EQ(frame().action(cmd::AskQra)->shortcut(), QKeySequence("Ctrl+Q"));
  EXPECT_EQ(frame().action(cmd::Disconnect)->shortcut(), QKeySequence("Ctrl+D"));
  ASSERT_NE(frame().faceBox(), nullptr);
  EXPECT_GT(frame().faceBox()->count(), 0);
  EXPECT_EQ(frame().sizeBox()->count(), int(kFontSizes.size()));
  // The box must name the family actually drawn, which differs from the stored name when that face
  // is not installed.
  EXPECT_EQ(frame().faceBox()->currentText(),
            QFontInfo(desk->monitorWindow()->receivePane()->font()).family());

  // Idle: a typed unproto line goes nowhere and the terminal carries on.
  QTest::keyClicks(desk->monitorWindow()->sendPane(), "hello");
  QTest::keyClick(desk->monitorWindow()->sendPane(), Qt::Key_Return);
  // Still the one box from the start: sending without an engine raises no further message.
  EXPECT_EQ(boxes.count(), 1u);
  shot(&frame(), "main_window_idle");

  // The menus, opened one by one.
  for (QAction* m : frame().menuBar()->actions()) {
    QMenu* menu = m->menu();
    // A menu bar action may have no menu of its own; such an entry has nothing to open.
    if (!menu) continue;
    frame().menuBar()->setActiveAction(m);
    QCoreApplication::processEvents();
    ASSERT_TRUE(menu->isVisible()) << m->text().toStdString();
    // The ampersand marks the shortcut letter and has no place in a file name: "&File" would
    // become menu_file.
    QString name = m->text().remove('&').toLower();
    shot(menu, "menu_" + name.toStdString());
    menu->hide();
  }
}

// Follows one station from monitored traffic through connect, data and disconnect to the closing
// of its window. The steps build on each other: the window must be connected for the refused
// close, and disconnected for the close that succeeds.
TEST_F(AppFixture, RecordsShowInTheirWindowsAndGadgets) {
  work.write(kSettingsFileName, "[PACKET]\nMYCALL=QQ1AB\nMONITOR=46\n");
  ASSERT_TRUE(start());
  frame().resize(1200, 700);
  const std::string lines[] = {
      " 1:Fm QQ9SIM To BEACON <UI pid=F0 Len=27 > [14:02:11]\rQQ9SIM simulated station\r",
      " 1:Fm QQ1AB To QQ9SIM <SABM+> [14:02:15]\r",
      " 1:Fm QQ9SIM To QQ1AB <UA-> [14:02:16]\r",
      " 1:Fm QQ9SIM To QQ1AB <I C S0 R0 pid=F0 Len=57 > [14:02:17]\rWelcome to QQ9SIM, a simulated "
      "station. Every line you send comes back.\r",
      " 1:Fm QQ1AB To QQ9SIM <RR1-> [14:02:18]\r",
      " 1:Fm QQ2CD To CQ <UI pid=F0 Len=9 > [14:02:30]\rQRA? de QQ2CD\r",
  };
  // Each letter belongs to the line at the same index, so both arrays and the loop's bound of 6
  // change together. U goes with the two UI lines, T with the two lines from MYCALL.
  const char kinds[] = {'U', 'T', 'S', 'I', 'T', 'U'};
  for (size_t i = 0; i < 6; ++i) advise(test::engineRecord(0, kinds[i], lines[i], 3000));
  TMONITOR* mon = frame().desktopWindow()->monitorWindow();
  const QString text = mon->receivePane()->toPlainText();
  EXPECT_TRUE(text.contains("QQ9SIM simulated station"));
  EXPECT_TRUE(text.contains("<RR1->"));
  EXPECT_TRUE(text.contains("Welcome to QQ9SIM"));
  shot(&frame(), "monitor_window_traffic");

  // A station connects in: a window of its own, a gadget with its call.
  advise(test::engineRecord(0, 'C', "*** CONNECTED To Station QQ2CD\r", 50));
  // The connect record alone opens the window, and the monitor window is not part of this count.
  // The assertion guards the at(0) on the next line.
  ASSERT_EQ(app->desktop().windowCount(), 1u);
  TERMINAL* t = frame().desktopWindow()->terminals().at(0);
  EXPECT_EQ(t->windowTitle(), "QQ2CD");
  EXPECT_EQ(t->gadget()->text(), "QQ2CD");
  // The commands follow the active window at the next step of the timer.
  EXPECT_TRUE(QTest::qWaitFor([&] { return frame().action(cmd::Disconnect)->isEnabled(); }, 5000));
  advise(test::dataRecord(0, "QQ2CD", "Hello from QQ2CD\r"));
  EXPECT_TRUE(t->receivePane()->toPlainText().contains("Hello from QQ2CD"));
  // Data for a window that is not the active one turns its gadget red.
  frame().desktopWindow()->setActiveSubWindow(frame().desktopWindow()->subWindowList().at(0));
  // The subwindow list is in creation order, so entry 0 is the monitor made during the start.
  // Activating it has just put QQ2CD's window in the background.
  advise(test::dataRecord(0, "QQ2CD", "more\r"));
  EXPECT_EQ(t->gadget()->colour(), kRed);
  shot(frame().statusBar(), "status_bar_gadget");

  // The monitor refuses to close; the connected window too.
  boxes.clear();
  // The pane's parent is the QMdiSubWindow, so this closes the window the way the operator would.
  // The boxes were cleared just before, which makes this refusal number 0 and the next one number
  // 1.
  mon->parentWidget()->close();
  EXPECT_EQ(boxes.boxes().at(0).text, "You Can't Close The Monitor Window");
  EXPECT_TRUE(mon->isVisible());
  t->parentWidget()->close();
  EXPECT_EQ(boxes.boxes().at(1).text, "You must Disconnect first!");
  // Ends the connection, and with it the reason for the refusal above. The Yes is queued before
  // close(), since the question comes up during that call.
  advise(test::engineRecord(0, 'C', "*** DISCONNECTED From Station QQ2CD\r", 50));
  boxes.answerNext(IDYES);
  // Counted before the close, so that the last check can expect exactly one gadget less.
  const int gadgets = int(frame().statusBar()->findChildren<CALLSTATUSGADGET*>().size());
  t->parentWidget()->close();
  QCoreApplication::processEvents();
  EXPECT_EQ(app->desktop().windowCount(), 0u);
  EXPECT_TRUE(frame().desktopWindow()->terminals().empty());
  // processEvents() does not reliably carry out deferred deletions, so they are forced here.
  // Without this the gadget could still be found among the status bar's children.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(int(frame().statusBar()->findChildren<CALLSTATUSGADGET*>().size()), gadgets - 1);
}

// Runs the program twice in one directory: first with a valid placement that is changed and saved,
// then with damaged settings that must not stop the start.
TEST_F(AppFixture, ShutDownWritesPlacementFontsAndSplitAndTheyComeBack) {
  work.write(kSettingsFileName,
             "[WINDOW]\nPLACE=0,1,-1,-1,-1,-1,40,30,940,630\n[PANE]\nSPLITER=0.7\n");
  ASSERT_TRUE(start());
  EXPECT_EQ(frame().pos(), QPoint(40, 30));
  // The last four numbers of PLACE are left, top, right and bottom: 940 - 40 gives the width 900,
  // 630 - 30 the height 600.
  EXPECT_EQ(frame().size(), QSize(900, 600));
  frame().move(50, 60);
  frame().resize(800, 500);
  QCoreApplication::processEvents();
  // Closing the frame runs the shut-down, which writes the font and the placement before close()
  // returns. The file can therefore be read at once, with the application object still alive.
  frame().close();
  const std::string f = work.file(kSettingsFileName);
  const auto place = WindowPlacement::parse(readText(f, Key::Place));
  ASSERT_TRUE(place);
  EXPECT_EQ(place->left, 50);
  EXPECT_EQ(place->top, 60);
  EXPECT_EQ(place->right - place->left, 800);
  EXPECT_EQ(place->bottom - place->top, 500);
  EXPECT_EQ(place->showCmd, kShowNormal);
  // The file started without a [FONTS] section, so these nine keys were written by this run.
  EXPECT_EQ(profile::keyNames("FONTS", f).size(), 9u);
  // The split need only come back close to the stored value: 0.65 to 0.75 passes.
  EXPECT_NEAR(readSpliter(f), 0.7, 0.05);
  app.reset();

  // A PLACE of two characters or fewer leaves the default placement; a
  // file of garbage starts all the same.
  work.write(kSettingsFileName,
             "[WINDOW]\nPLACE=12\nCMDSHOW=0\n[PACKET]\nSCROLLBUFFER=zz\nPACLEN=-1\n\x01\x02\xff"
             "\n[FONTS]\nHEIGHT=99999999\nNAME=\n");
  ASSERT_TRUE(start());
  // PLACE=12 has just two characters, so it is ignored and the frame keeps its default size.
  EXPECT_EQ(frame().size(), QSize(1000, 680));
  // The stored CMDSHOW=0 must not leave the program running without a window.
  EXPECT_TRUE(frame().isVisible());
  EXPECT_TRUE(
      QFontInfo(frame().desktopWindow()->monitorWindow()->receivePane()->font()).fixedPitch());
}

TEST_F(AppFixture, FontBoxesAndTheOemSwitch) {
  ASSERT_TRUE(start());
  QComboBox* face = frame().faceBox();
  QComboBox* size = frame().sizeBox();
  const int mono = face->findText("DejaVu Sans Mono");
  // The test needs a face known by name, and which fonts are installed depends on the machine, so
  // it is skipped rather than failed.
  if (mono < 0) GTEST_SKIP() << "no DejaVu Sans Mono here";
  face->setCurrentIndex(mono);
  size->setCurrentIndex(size->findText("14"));
  // Qt sends activated only for a choice made by the user, not for setCurrentIndex(), so the test
  // emits it. By then both boxes hold their new values.
  emit size->activated(size->currentIndex());
  const QFont f = frame().desktopWindow()->monitorWindow()->receivePane()->font();
  EXPECT_EQ(QFontInfo(f).family(), "DejaVu Sans Mono");
  // The expected height is computed with the same screen resolution, so the check holds on any
  // display.
  EXPECT_EQ(frame().screenFont().height, heightForPoints(14, screenDpi()));
  EXPECT_EQ(frame().screenFont().weight, 400);
  EXPECT_TRUE(app->desktop().oemAnsi());  // not an OEM character set
  frame().action(cmd::OemAnsi)->trigger();
  EXPECT_FALSE(app->desktop().oemAnsi());
  EXPECT_FALSE(frame().action(cmd::OemAnsi)->isChecked());
  // The chosen font reaches the settings file only through the shut-down that this close runs.
  frame().close();
  EXPECT_EQ(readFont(app->settingsPath()).name, "DejaVu Sans Mono");
}

}  // namespace
}  // namespace kvx::term
