// The heard list, the port selection and the alarm dialog through their
// controls, offscreen, on a desktop whose engine is a fake with two radio
// ports; a picture of each.
#include "terminal/dialogs/small_dialogs.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "common/platform/message_box.h"
#include "common/ui/screenshots.h"
#include "common/ui/widget_driver.h"
#include "common/ui/widget_test_app.h"
#include "terminal/dialogs/dialog_controls.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_fakes.h"

namespace kvx::term {
namespace {

// The order of the members matters: the presenter points to boxes and the fake terminal takes a
// path inside dir, so both are built after what they use and destroyed before it.
struct SmallDialogs : testing::Test {
  test::TempDir dir;
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter{&boxes};
  test::FakeTerminal t{dir.file(kSettingsFileName)};
  void SetUp() override {
    widgetTestApp();
    // The settings file is in place before start(), so the desktop starts with a callsign of its
    // own.
    dir.write(kSettingsFileName, "[PACKET]\nMYCALL=QQ1AB\n");
    ASSERT_TRUE(t.start());
    // The tests below use port indexes 0 and 1 and depend on there being exactly two ports.
    ASSERT_EQ(t.desktop->link().portCount(), 2);
  }
  static void shot(QWidget* w, const char* name) {
    // Lets pending layout and paint events run first, so the picture and the measured frame are
    // those of the finished window.
    QCoreApplication::processEvents();
    EXPECT_FALSE(saveScreenshot(w, name).isEmpty()) << name;
    EXPECT_LE(w->frameGeometry().width(), 1366) << name;
    EXPECT_LE(w->frameGeometry().height(), 700) << name;
  }
};

TEST_F(SmallDialogs, HeardListFillsFromEngineRecordsAndConnects) {
  // The dialog deletes itself on closing; the QPointer lets the test see that happen.
  QPointer<HEARDLIST> list = new HEARDLIST(*t.desktop, 1);
  list->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
  EXPECT_EQ(list->windowTitle(), "First Heard");
  for (int id : {103, 104, 105, 106}) EXPECT_NE(control<QLabel>(list, id), nullptr) << id;
  t.advise(test::heardRecord(1, "QQ2CD-7", 1700000000, 1700003600));
  t.advise(test::heardRecord(1, " ", 0, 0));  // an empty entry adds nothing
  t.advise(test::heardRecord(1, "QQ3EF", 1700000100, 1700000200));
  t.advise(test::heardRecord(0, "QQ4GH", 1700000300, 1700000400));
  QListWidget* l = control<QListWidget>(list, 101);
  // Four records were sent and three lines are expected: the blank one is skipped, while the one
  // from port index 0 appears although the list was opened for port 1.
  ASSERT_TRUE(QTest::qWaitFor([&] { return l->count() == 3; }, 5000));
  EXPECT_EQ(l->item(0)->text().toStdString(),
            Desktop::heardLine(1, "QQ2CD-7", 1700000000, 1700003600));
  // Port index 1 is shown as Port2, and the callsign is right-aligned in nine characters, so the
  // seven of QQ2CD-7 get two spaces in front.
  EXPECT_TRUE(l->item(0)->text().startsWith("Port2>  QQ2CD-7 "));
  // The records came in before the event loop ran again, so they share one run of the flush timer.
  EXPECT_EQ(list->updates(), 1);  // the three lines in one batch
  shot(list, "heard_list");

  // Connect with nothing selected: the list stays open.
  QTest::mouseClick(control<QPushButton>(list, 102), Qt::LeftButton);
  // The presenter collects the box instead of showing it, so the test goes on without anyone
  // pressing a button.
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "No Station Selected !");
  EXPECT_EQ(boxes.boxes()[0].caption, "First Heard");
  EXPECT_EQ(boxes.boxes()[0].type & MB_ICONMASK, MB_ICONSTOP);
  EXPECT_TRUE(list->isVisible());

  // A line of port 2 connects to its station on port index 1, and the
  // list closes.
  t.engine.clearPokes();
  l->setCurrentRow(0);
  QTest::mouseClick(control<QPushButton>(list, 102), Qt::LeftButton);
  // The engine's records were cleared just before the click, so what is found here comes from the
  // connect alone.
  const std::vector<test::Poked> sent = t.engine.records();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind(), 'S');
  EXPECT_EQ(sent[0].port(), 1);
  EXPECT_EQ(sent[0].other(), "QQ2CD-7");
  EXPECT_EQ(sent[0].data(), "C");
  ASSERT_EQ(t.desktop->windowCount(), 1u);
  // Deletion waits for the event loop, so the pointer is not yet null right after the click.
  EXPECT_TRUE(QTest::qWaitFor([&] { return list.isNull(); }, 5000));
  // Records for a list that closed are dropped.
  t.advise(test::heardRecord(1, "QQ5XY", 1, 2));
  // The desktop still holds the closed list's sink. There is nothing to compare here; the record
  // must merely pass through without touching the deleted dialog.
  QCoreApplication::processEvents();
}

TEST_F(SmallDialogs, AFloodOfHeardRecordsKeepsTheListBoundedAndResponsive) {
  auto* list = new HEARDLIST(*t.desktop, 0);
  list->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
  QListWidget* l = control<QListWidget>(list, 101);
  // Twenty thousand records in three bursts, the event loop turning
  // between them as it does while the engine sends.
  const std::vector<uint8_t> r = test::heardRecord(0, "QQ9FLD", 1700000000, 1700000000);
  // Integer division gives 6666 records a burst, 19998 in all, and the end marker follows as one
  // more.
  for (int burst = 0; burst < 3; ++burst) {
    for (int i = 0; i < 20000 / 3; ++i) t.advise(r);
    QCoreApplication::processEvents();
  }
  t.advise(test::heardRecord(0, "QQ1END", 1700000000, 1700000000));
  // Lines keep their order, so once the marker is the bottom row, everything sent before it has
  // been taken in.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return l->count() > 0 && l->item(l->count() - 1)->text().contains("QQ1END"); }, 5000));
  // The widget and the form must both stand at the limit. If flush() removed too few or too many
  // rows, the two counts would drift apart.
  EXPECT_EQ(size_t(l->count()), HeardListForm::kMaxLines);
  // Allows one update for each burst and one for the marker.
  EXPECT_LE(list->updates(), 4);  // a few batches, not one update a record
  EXPECT_EQ(list->form().lines().size(), HeardListForm::kMaxLines);
  // Still answering: Close closes it.
  QTest::mouseClick(control<QPushButton>(list, 1), Qt::LeftButton);
  // The plain pointer is still good here, because closing only schedules the deletion and the
  // event loop has not run since.
  EXPECT_FALSE(list->isVisible());
}

TEST_F(SmallDialogs, PortSelectionOffersThePortsAndGivesTheIndex) {
  {
    // The last argument is the row selected at the start, which OK then returns unchanged.
    FINDPORT d(PortChoiceForm::make(2, t.desktop->link().portDescriptions(), 1));
    d.show();
    EXPECT_EQ(d.windowTitle(), "RadioPort Selection");
    EXPECT_NE(control<QWidget>(&d, 101), nullptr);
    QListWidget* l = control<QListWidget>(&d, 102);
    ASSERT_EQ(l->count(), 2);
    EXPECT_EQ(l->item(0)->text(), "Port1 with KISS On COM1 ");
    EXPECT_EQ(l->currentRow(), 1);
    shot(&d, "findport_terminal");
    QTest::mouseClick(control<QPushButton>(&d, 1), Qt::LeftButton);
    EXPECT_EQ(d.chosen(), 1);
  }
  // Each row is one way to end the dialog. Cancel gives kNoPortChosen even with a port selected,
  // and so does OK with the selection cleared. With no ports, OK on the single message line gives
  // 0.
  struct Row {
    int ports;
    int select;  // -1: the selection cleared
    int button;  // 1 OK, 2 Cancel
    int chosen;
  } rows[] = {
      {2, 0, 1, 0},
      {2, -1, 1, kNoPortChosen},
      {2, 1, 2, kNoPortChosen},
      {0, 0, 1, 0},
  };
  for (const Row& r : rows) {
    FINDPORT d(PortChoiceForm::make(
        r.ports,
        r.ports ? t.desktop->link().portDescriptions() : std::vector<std::string>{kNoServerPort},
        0));
    d.show();
    QListWidget* l = control<QListWidget>(&d, 102);
    if (r.ports == 0) {
      ASSERT_EQ(l->count(), 1);
      EXPECT_EQ(l->item(0)->text(), "No Server Connection !");
    }
    // Clearing the selection does not clear the current row, so this case shows that the result
    // follows the selection.
    if (r.select < 0)
      l->clearSelection();
    else
      l->setCurrentRow(r.select);
    QTest::mouseClick(control<QPushButton>(&d, r.button), Qt::LeftButton);
    EXPECT_EQ(d.chosen(), r.chosen) << r.ports << " " << r.select << " " << r.button;
  }
}

TEST_F(SmallDialogs, AlarmDialogGivesTheCallsignOrRefusesIt) {
  ALARMDIAL d;
  d.show();
  EXPECT_EQ(d.windowTitle(), "Alarm Define");
  EXPECT_EQ(control<QLabel>(&d, 101)->text(),
            "Enter the Callsign to Search for. I will inform you when I will hear that station.");
  ASSERT_TRUE(test::typeInto(&d, 102, "qq1abcdefghijklm"));
  // Sixteen characters were typed; the field's limit drops the last three.
  EXPECT_EQ(d.edit()->text(), "QQ1ABCDEFGHIJ");  // upper case, 13 characters
  QTest::mouseClick(control<QPushButton>(&d, 1), Qt::LeftButton);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].caption, "Alarm Define");
  // The refusal leaves the dialog open, so the same one can take a second, valid callsign.
  EXPECT_TRUE(d.isVisible());
  ASSERT_TRUE(test::typeInto(&d, 102, "qq2cd-9"));
  shot(&d, "alarm_dialog");
  QTest::mouseClick(control<QPushButton>(&d, 1), Qt::LeftButton);
  // The dialog was opened with show() and not exec(), so the outcome is read from result(), which
  // accept() sets.
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(d.call(), "QQ2CD-9");
  // The callsign is carried on into the desktop: once it is on watch, a single monitored frame
  // from that station must give exactly one sound and one flash.
  EXPECT_TRUE(t.desktop->addAlarm(d.call()));
  t.advise(test::engineRecord(0, 'U', " 1:Fm QQ2CD-9 To CQ <UI>\rhello\r"));
  EXPECT_EQ(t.sounds.exclamations, 1);
  EXPECT_EQ(t.flashes, 1);
}

}  // namespace
}  // namespace kvx::term
