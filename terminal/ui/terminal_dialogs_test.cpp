// The terminal's dialogs opened from its menus, and what their changes do
// in the running terminal (no engine: idle mode, records handed to the
// engine link as the engine would advise them).
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "common/platform/profile.h"
#include "common/ui/about_box.h"
#include "common/ui/widget_driver.h"
#include "terminal/dialogs/dialog_controls.h"
#include "terminal/dialogs/property_pages.h"
#include "terminal/dialogs/small_dialogs.h"
#include "terminal/ui/commands.h"
#include "terminal/ui/desktop_window.h"
#include "terminal/ui/monitor_window.h"
#include "tests/support/terminal_app_fixture.h"

namespace kvx::term {
namespace {

using test::AppFixture;

struct TerminalDialogs : AppFixture {
  std::string ini() { return work.file(kSettingsFileName); }
  void trigger(int id) {
    QAction* a = frame().action(id);
    ASSERT_NE(a, nullptr) << id;
    ASSERT_TRUE(a->isEnabled()) << id;
    a->trigger();
  }
  // Drives the property sheet the next Properties command opens.
  void onSheet(std::function<void(TerminalPropertySheet*)> what) {
    test::onModal<TerminalPropertySheet>([what](TerminalPropertySheet* s) {
      ASSERT_NE(s, nullptr);
      what(s);
    });
  }
};

TEST_F(TerminalDialogs, PropertiesTakeEffectInTheRunningTerminal) {
  work.write(kSettingsFileName, "[PACKET]\nMYCALL=QQ1AB\nMONITOR=4\nBEACONEVERY=0\n");
  ASSERT_TRUE(start());
  boxes.clear();
  Desktop& d = app->desktop();
  EXPECT_EQ(d.beaconInterval(), 0);
  onSheet([](TerminalPropertySheet* s) {
    QWidget* callSign = s->page(0);
    ASSERT_TRUE(test::typeInto(callSign, 104, "QQ1XY"));
    s->setCurrentIndex(1);
    QWidget* monitor = s->page(1);
    ASSERT_TRUE(test::clickControl(monitor, 104));  // information frames of others
    ASSERT_TRUE(test::clickControl(monitor, 105));  // own transmitted frames
    ASSERT_TRUE(test::clickControl(monitor, 109));  // OEM/ANSI off
    s->setCurrentIndex(2);
    ASSERT_TRUE(test::typeInto(s->page(2), 106, "10"));
    ASSERT_TRUE(test::typeInto(s->page(2), 109, "QQ1AB here"));
    s->setCurrentIndex(4);
    ASSERT_TRUE(test::typeInto(s->page(4), 106, "1200"));
    QTest::mouseClick(s->applyButton(), Qt::LeftButton);
    QTest::mouseClick(s->okButton(), Qt::LeftButton);
  });
  trigger(cmd::Properties);
  // The restart message once, though Apply and OK both stored the call.
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "You Must Restart The Program To Change Your Call!");
  EXPECT_EQ(d.link().myCall(), "QQ1AB");
  EXPECT_EQ(d.monitorFlags(), 4 | 2 | 32);
  EXPECT_EQ(profile::getInt("PACKET", "MONITOR", -1, ini()), 38);
  EXPECT_FALSE(d.oemAnsi());
  EXPECT_FALSE(frame().action(cmd::OemAnsi)->isChecked());
  EXPECT_EQ(d.beaconInterval(), 600);
  EXPECT_EQ(d.qraText(), "QQ1AB here");
  EXPECT_EQ(d.scrollBuffer(), kMaxScrollLines);  // 1200, capped by every pane

  // Information frames of others now show; the beacon switched off again
  // gives the long interval.
  advise(test::engineRecord(0, 'I', " 1:Fm QQ2CD To QQ3EF <I C S0 R0>\rhello there\r"));
  EXPECT_TRUE(frame().desktopWindow()->monitorWindow()->receivePane()->toPlainText().contains(
      "hello there"));
  onSheet([](TerminalPropertySheet* s) {
    s->setCurrentIndex(2);
    ASSERT_TRUE(test::typeInto(s->page(2), 106, "0"));
    QTest::mouseClick(s->okButton(), Qt::LeftButton);
  });
  trigger(cmd::Properties);
  EXPECT_EQ(d.beaconInterval(), kBeaconOff);
  EXPECT_EQ(boxes.count(), 1u);  // the same new call is not told again
}

TEST_F(TerminalDialogs, HeardListCommandFeedsTheNewestList) {
  ASSERT_TRUE(start());
  trigger(cmd::HeardList);  // no engine: port 0 without a choice
  QList<HEARDLIST*> lists = frame().findChildren<HEARDLIST*>();
  ASSERT_EQ(lists.size(), 1);
  HEARDLIST* first = lists[0];
  advise(test::heardRecord(0, "QQ2CD", 1700000000, 1700000100));
  ASSERT_TRUE(QTest::qWaitFor([&] { return first->list()->count() == 1; }, 5000));
  trigger(cmd::HeardList);
  lists = frame().findChildren<HEARDLIST*>();
  ASSERT_EQ(lists.size(), 2);
  HEARDLIST* second = lists[0] == first ? lists[1] : lists[0];
  advise(test::heardRecord(0, "QQ3EF", 1700000000, 1700000100));
  ASSERT_TRUE(QTest::qWaitFor([&] { return second->list()->count() == 1; }, 5000));
  EXPECT_EQ(first->list()->count(), 1);
  EXPECT_TRUE(second->list()->item(0)->text().contains("QQ3EF"));
}

TEST_F(TerminalDialogs, SetAlarmWatchesTheMonitor) {
  ASSERT_TRUE(start());
  test::onModal<ALARMDIAL>([](ALARMDIAL* a) {
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(test::typeInto(a, 102, "qq7al"));
    QTest::mouseClick(control<QPushButton>(a, 1), Qt::LeftButton);
  });
  trigger(cmd::SetAlarm);
  EXPECT_EQ(app->desktop().alarms(), std::vector<std::string>{"QQ7AL"});
  test::onModal<ALARMDIAL>([](ALARMDIAL* a) {
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(test::typeInto(a, 102, "qq8al"));
    QTest::mouseClick(control<QPushButton>(a, 2), Qt::LeftButton);  // Cancel
  });
  trigger(cmd::SetAlarm);
  EXPECT_EQ(app->desktop().alarms().size(), 1u);
}

TEST_F(TerminalDialogs, OneAboutBoxThatClosesItself) {
  ASSERT_TRUE(start());
  trigger(cmd::About);
  trigger(cmd::About);
  QList<AboutBox*> all = frame().findChildren<AboutBox*>();
  ASSERT_EQ(all.size(), 1);
  QPointer<AboutBox> box = all[0];
  EXPECT_EQ(box->windowTitle(), "About KVXTERMINAL");
  EXPECT_TRUE(box->findChild<QLabel*>("name")->text().contains("KVXTERMINAL"));
  EXPECT_TRUE(box->findChild<QLabel*>("name")->text().contains(programVersion()));
  test::shot(box, "about_terminal");
  ASSERT_TRUE(box->closeTimer()->isActive());
  EXPECT_EQ(box->closeTimer()->interval(), 15000);
  // Fifteen seconds on: the timer closes it as OK would.
  box->closeTimer()->start(1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }, 5000));
}

TEST_F(TerminalDialogs, TheChosenFontGoesToEveryPaneAndToTheFile) {
  ASSERT_TRUE(start());
  test::onModal<QFontDialog>([](QFontDialog* f) {
    ASSERT_NE(f, nullptr);
    QFont bold("DejaVu Sans Mono");
    bold.setPointSize(10);
    bold.setBold(true);
    f->setCurrentFont(bold);
    f->accept();
  });
  trigger(cmd::Fonts);
  const QFont pane = frame().desktopWindow()->monitorWindow()->receivePane()->font();
  EXPECT_TRUE(pane.bold());
  EXPECT_EQ(pane.family(), "DejaVu Sans Mono");
  // [FONTS] in its order, a bold font of 10 points at 96 dots an inch.
  EXPECT_EQ(profile::keyNames("FONTS", ini()),
            (std::vector<std::string>{"HEIGHT", "WIDTH", "SET", "NAME", "ITALIC", "STRIKEOUT",
                                      "UNDERLINE", "BOLD", "ESCAPEMENT"}));
  EXPECT_EQ(profile::getInt("FONTS", "HEIGHT", 0, ini()), -13);
  EXPECT_EQ(profile::getInt("FONTS", "BOLD", 0, ini()), 700);
  EXPECT_EQ(profile::getString("FONTS", "NAME", "", 40, ini()), "DejaVu Sans Mono");
  EXPECT_EQ(frame().faceBox()->currentText(), "DejaVu Sans Mono");
  EXPECT_TRUE(app->desktop().oemAnsi());  // not an OEM font
}

}  // namespace
}  // namespace kvx::term
