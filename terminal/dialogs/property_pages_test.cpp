// The property sheet KVXTERMINAL driven through its controls, offscreen:
// every page opened, changed and stored, the file compared byte for
// byte, bad input refused on its page; a picture of every page.
#include "terminal/dialogs/property_pages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include "common/platform/message_box.h"
#include "common/ui/screenshots.h"
#include "common/ui/widget_driver.h"
#include "common/ui/widget_test_app.h"
#include "terminal/dialogs/dialog_controls.h"
#include "terminal/dialogs/remote/remote_dialogs.h"
#include "tests/support/temp_dir.h"

namespace kvx::term {
namespace {

struct PropertyPagesTest : testing::Test {
  test::TempDir dir;
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter{&boxes};
  std::string ini = dir.file(kSettingsFileName);
  std::vector<QString> fileAnswers;  // what the Browse dialog gives, in turn
  std::vector<int> fileFilters;
  std::vector<CustomColours> coloursSeen;
  std::optional<ColorRef> colourAnswer;
  std::unique_ptr<TerminalPropertySheet> sheet;

  void SetUp() override {
    widgetTestApp();
    mkdir(dir.file("USERS").c_str(), 0755);
  }
  PageChoosers choosers() {
    PageChoosers c;
    c.file = [this](QWidget*, const QString& from, int first) {
      EXPECT_EQ(from.toStdString(), dir.path());
      fileFilters.push_back(first);
      QString a = fileAnswers.empty() ? QString() : fileAnswers.front();
      if (!fileAnswers.empty()) fileAnswers.erase(fileAnswers.begin());
      return a;
    };
    c.colour = [this](QWidget*, ColorRef, CustomColours& custom) {
      coloursSeen.push_back(custom);
      return colourAnswer;
    };
    return c;
  }
  void open(int flags = 4) {
    sheet = std::make_unique<TerminalPropertySheet>(ini, dir.path(), flags, nullptr, choosers());
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
  }
  void page(int i) {
    sheet->setCurrentIndex(i);
    QCoreApplication::processEvents();
  }
  // The page in front: the pages share control numbers.
  QWidget* root() { return sheet->page(sheet->currentIndex()); }
  void type(int id, const QString& text) { ASSERT_TRUE(test::typeInto(root(), id, text)) << id; }
  // Text the keyboard helpers cannot type, pasted as the operator would.
  void paste(int id, const QString& text) {
    auto* e = control<QLineEdit>(root(), id);
    ASSERT_NE(e, nullptr) << id;
    e->selectAll();
    e->insert(text);
  }
  QString text(int id) {
    auto* e = control<QLineEdit>(root(), id);
    return e ? e->text() : QString("<no control %1>").arg(id);
  }
  void shot(const char* name) {
    QCoreApplication::processEvents();
    EXPECT_FALSE(saveScreenshot(sheet.get(), name).isEmpty()) << name;
    // Every page fits the smallest screen the terminal is made for.
    EXPECT_LE(sheet->frameGeometry().width(), 1366) << name;
    EXPECT_LE(sheet->frameGeometry().height(), 700) << name;
  }
};

TEST_F(PropertyPagesTest, EveryPageChangedThroughItsControlsAndStored) {
  dir.write(kSettingsFileName,
            "[PACKET]\nMYCALL=QQ1AB\nCONNECT=QQ2CD QQ3EF,QQ4GH\nBEACONEVERY=3599\n");
  open(4 | 32);
  int applied = 0;
  sheet->applied = [&] { ++applied; };
  EXPECT_EQ(sheet->windowTitle(), "KVXTERMINAL");
  auto* tabs = sheet->findChild<QTabWidget*>();
  ASSERT_NE(tabs, nullptr);
  QStringList titles;
  for (int i = 0; i < tabs->count(); ++i) titles << tabs->tabText(i);
  EXPECT_EQ(titles, QStringList({"CallSign", "Monitor", "Beacon", "Remote Control", "Options"}));

  // CallSign.
  EXPECT_EQ(text(104), "QQ1AB");
  EXPECT_EQ(text(120), "CQ");
  EXPECT_EQ(text(118), "230");
  EXPECT_EQ(text(105), "QQ2CD");
  EXPECT_EQ(text(106), "QQ3EF");
  EXPECT_EQ(text(107), "QQ4GH");
  EXPECT_EQ(text(108), "");
  type(120, "qst");
  EXPECT_EQ(text(120), "QST");  // upper case as it is typed
  type(118, "300");
  type(116, "QQ9ZZ-2");
  shot("terminal_sheet_callsign");

  // Monitor: the word's boxes checked, two changed, a colour chosen.
  page(1);
  EXPECT_TRUE(control<QCheckBox>(root(), 102)->isChecked());
  EXPECT_TRUE(control<QCheckBox>(root(), 105)->isChecked());
  EXPECT_FALSE(control<QCheckBox>(root(), 104)->isChecked());
  EXPECT_TRUE(control<QCheckBox>(root(), 109)->isChecked());  // OEMANSI default 1
  ASSERT_TRUE(test::clickControl(root(), 104));
  ASSERT_TRUE(test::clickControl(root(), 105));
  ASSERT_TRUE(test::clickControl(root(), 109));
  colourAnswer = rgb(0, 128, 0);
  QTest::mouseClick(control<QPushButton>(root(), 111), Qt::LeftButton);
  colourAnswer.reset();  // the header colour's chooser is cancelled
  QTest::mouseClick(control<QPushButton>(root(), 112), Qt::LeftButton);
  ASSERT_EQ(coloursSeen.size(), 2u);
  EXPECT_EQ(coloursSeen[0][0], rgb(1, 1, 1));
  EXPECT_EQ(coloursSeen[1][15], rgb(240, 240, 240));
  shot("terminal_sheet_monitor");

  // Beacon: 3599 s shows as 59 minutes; Browse cancelled, then chosen.
  page(2);
  EXPECT_EQ(text(106), "59");
  EXPECT_EQ(control<QSpinBox>(root(), 107)->value(), 59);
  EXPECT_EQ(text(103), "BEACON.TXT");
  EXPECT_EQ(text(109), "KvxTerminal::Remote Control Available!");
  EXPECT_TRUE(control<QCheckBox>(root(), 110)->isChecked());
  QTest::mouseClick(control<QPushButton>(root(), 108), Qt::LeftButton);
  EXPECT_EQ(text(103), "(Nothing)");
  fileAnswers = {QString::fromStdString(dir.file("my beacon.txt"))};
  QTest::mouseClick(control<QPushButton>(root(), 108), Qt::LeftButton);
  EXPECT_EQ(text(103).toStdString(), dir.file("my beacon.txt"));
  EXPECT_EQ(fileFilters, (std::vector<int>{3, 3}));  // "Text Files (*.txt)"
  type(109, "QQ1AB on the hill");
  shot("terminal_sheet_beacon");

  page(3);
  EXPECT_NE(sheet->findChild<RemoteControlPage*>(), nullptr);
  shot("terminal_sheet_remote");

  // Options: a scroll buffer below 1000 is stored as 8000.
  page(4);
  EXPECT_EQ(text(103), "WL.TXT");
  EXPECT_EQ(text(106), "8000");
  fileAnswers = {"/srv/kvx/welcome.wlc"};
  QTest::mouseClick(control<QPushButton>(root(), 104), Qt::LeftButton);
  EXPECT_EQ(text(103), "/srv/kvx/welcome.wlc");
  EXPECT_EQ(fileFilters.back(), 5);  // "Welcome Files (*.wlc)"
  type(106, "999");
  shot("terminal_sheet_options");

  QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
  EXPECT_EQ(sheet->result(), QDialog::Accepted);
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(boxes.count(), 0u);
  EXPECT_EQ(sheet->monitorFlags(), 4 | 2);
  EXPECT_EQ(dir.read(kSettingsFileName),
            "[PACKET]\nMYCALL=QQ1AB\nCONNECT=QQ2CD QQ3EF QQ4GH " + std::string(8, ' ') +
                "QQ9ZZ-2 \nBEACONEVERY=3540\nUNCALL=QST\nPACLEN=255\nOEMANSI=0\nMYCALLCOLOR=32768\n"
                "HEADERCOLOR=16711680\nBTEXTFILE=" +
                dir.file("my beacon.txt") +
                "\nQRAID=QQ1AB on the hill\nQRA=1\nWELCOMETEXT=/srv/kvx/welcome.wlc\n"
                "SCROLLBUFFER=8000\n");
}

TEST_F(PropertyPagesTest, BadInputIsRefusedOnItsPageAndNothingOfItStored) {
  dir.write(kSettingsFileName, "[PACKET]\nMYCALL=QQ1AB\n");
  const std::string before = dir.read(kSettingsFileName);
  struct Row {
    int page, id;
    QString typed;
    const char* said;  // part of the refusal
  } rows[] = {
      {0, 104, "QQ1AB-16", "MyCall"},
      {0, 120, "C Q", "UnProtoCall"},
      {0, 118, "12a", "PacLen"},
      {0, 118, "0", "PacLen"},
      {0, 111, "QQ1 QQ2", "Frequently Connect Calls"},
      {0, 104, QString::fromUtf8("QQ1Ж"), "cannot keep"},
      {2, 106, "", "Beacon Every"},
      {2, 109, QString::fromUtf8("QRA → here"), "cannot keep"},
      {4, 106, "lots", "Scroll Buffer Lines"},
      {4, 106, "1e5", "Scroll Buffer Lines"},
  };
  for (const Row& r : rows) {
    open();
    page(r.page);
    if (r.typed.isEmpty())
      control<QLineEdit>(root(), r.id)->clear();
    else if (r.typed.toLatin1() != r.typed.toUtf8())
      paste(r.id, r.typed);
    else
      type(r.id, r.typed);
    boxes.clear();
    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet->isVisible()) << r.said;
    EXPECT_EQ(sheet->currentIndex(), r.page) << r.said;
    ASSERT_EQ(boxes.count(), 1u) << r.said;
    EXPECT_EQ(boxes.boxes()[0].caption, "KVXTERMINAL");
    EXPECT_NE(boxes.boxes()[0].text.find(r.said), std::string::npos) << boxes.boxes()[0].text;
    // The focus is on the field at fault (or the up-down holding it).
    QWidget* focus = QApplication::focusWidget();
    QWidget* field = control<QWidget>(root(), r.id);
    EXPECT_TRUE(focus && (focus == field || focus->isAncestorOf(field))) << r.said;
    // The pages before the one at fault may have stored; this one has not.
    if (r.page == 0) {
      EXPECT_EQ(dir.read(kSettingsFileName), before) << r.said;
    }
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
  }
  // The up-down's field takes no more than 10000 minutes as it is typed.
  open();
  page(2);
  type(106, "99999");
  EXPECT_EQ(text(106), "9999");
  QTest::keyClick(control<QSpinBox>(root(), 107), Qt::Key_PageUp);
  EXPECT_LE(control<QSpinBox>(root(), 107)->value(), 10000);
  QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
}

TEST_F(PropertyPagesTest, CancelStoresNothingAndUnshownPagesAreNotStored) {
  open();
  page(4);
  type(106, "4000");
  page(2);
  type(106, "5");
  QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
  EXPECT_FALSE(dir.exists(kSettingsFileName));

  // Apply stores the pages shown (the first one always), and the sheet
  // stays open; OK stores again.
  open();
  page(1);
  ASSERT_TRUE(test::clickControl(root(), 102));  // unproto off: no box checked
  int applied = 0;
  sheet->applied = [&] { ++applied; };
  QTest::mouseClick(sheet->applyButton(), Qt::LeftButton);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(sheet->monitorFlags(), 0);
  EXPECT_EQ(dir.read(kSettingsFileName),
            "[PACKET]\nMYCALL=QQ0KVX-1\nUNCALL=CQ\nPACLEN=230\nCONNECT=            \nOEMANSI=1\n"
            "MYCALLCOLOR=255\nHEADERCOLOR=16711680\n");
  EXPECT_TRUE(sheet->pressOk());
  EXPECT_EQ(applied, 2);
}

}  // namespace
}  // namespace kvx::term
