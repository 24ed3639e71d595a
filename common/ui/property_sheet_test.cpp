/*
 * Shows real sheets, works them by mouse click or direct call, and compares what reached the pages
 * with the calls expected. The pages write into one log held by the fixture, so the order of calls
 * across pages can be checked; clearing it narrows a check to one step. Answers set on a page
 * beforehand make it refuse a store or a move. The about box is tested apart from the sheets.
 */
#include "common/ui/property_sheet.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "common/ui/about_box.h"
#include "common/ui/screenshots.h"
#include "common/ui/widget_test_app.h"

namespace kvx {
namespace {

// A page that records what the sheet told it.
struct Page : TPropertyPageDlg {
  // The page keeps only a reference to the log, so the log must outlive it: the fixture holds the
  // log, while the page goes with the sheet local to the test.
  Page(const QString& t, std::vector<std::string>& log) : TPropertyPageDlg(t), log(log) {
    auto* l = new QVBoxLayout(this);
    l->addWidget(new QLabel("Page " + t, this));
  }
  std::vector<std::string>& log;
  int applyAnswer = kAccept, nextAnswer = 0;
  std::string name() const { return title().toStdString(); }
  void SetupWindow() override { log.push_back(name() + " setup"); }
  // The comma logs first and then gives the value after it, here 0, which accepts.
  int SetActive() override { return log.push_back(name() + " active"), 0; }
  int Apply() override { return log.push_back(name() + " apply"), applyAnswer; }
  void Reset() override { log.push_back(name() + " reset"); }
  int WizNext() override { return log.push_back(name() + " next"), nextAnswer; }
  int WizFinish() override { return log.push_back(name() + " finish"), 0; }
};

class PropertySheetTest : public ::testing::Test {
 protected:
  // Qt needs a QApplication before the first widget is made; later calls get the same one.
  void SetUp() override { widgetTestApp(); }
  std::vector<std::string> log;
};

TEST_F(PropertySheetTest, OkAppliesOnlyPagesThatWereShown) {
  PropertySheet sheet("Properties for Port1");
  auto* a = new Page("A", log);
  auto* b = new Page("B", log);
  sheet.addPage(a);
  sheet.addPage(b);
  sheet.show();
  EXPECT_EQ(log, (std::vector<std::string>{"A setup", "A active"}));
  saveScreenshot(&sheet, "property_sheet_tabs");
  QTest::mouseClick(sheet.okButton(), Qt::LeftButton);
  EXPECT_EQ(log.back(), "A apply");
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_FALSE(b->isSetUp());
}

TEST_F(PropertySheetTest, AnInvalidPageKeepsTheSheetOpenInFront) {
  PropertySheet sheet("Sheet");
  auto* a = new Page("A", log);
  auto* b = new Page("B", log);
  sheet.addPage(a);
  sheet.addPage(b);
  sheet.show();
  // Opening B makes it a shown page too, so both pages are due for Apply below.
  sheet.setCurrentIndex(1);
  a->applyAnswer = TPropertyPageDlg::kInvalid;
  log.clear();
  EXPECT_FALSE(sheet.pressOk());
  // A refuses, so B is not asked at all, and A is activated again because B was in front.
  EXPECT_EQ(log, (std::vector<std::string>{"A apply", "A active"}));
  EXPECT_EQ(sheet.currentIndex(), 0);
  EXPECT_TRUE(sheet.isVisible());
  a->applyAnswer = TPropertyPageDlg::kAccept;
  log.clear();
  QTest::mouseClick(sheet.applyButton(), Qt::LeftButton);
  EXPECT_EQ(log, (std::vector<std::string>{"A apply", "B apply"}));
  EXPECT_TRUE(sheet.isVisible());
  QTest::mouseClick(sheet.cancelButton(), Qt::LeftButton);
  EXPECT_EQ(log.back(), "B reset");
  EXPECT_EQ(sheet.result(), QDialog::Rejected);
}

TEST_F(PropertySheetTest, WizardMovesThroughItsPages) {
  PropertySheet sheet("Wizard", PropertySheet::Mode::Wizard);
  auto* a = new Page("A", log);
  auto* b = new Page("B", log);
  sheet.addPage(a);
  sheet.addPage(b);
  sheet.show();
  EXPECT_FALSE(sheet.backButton()->isEnabled());
  EXPECT_TRUE(sheet.nextButton()->isVisible());
  EXPECT_FALSE(sheet.finishButton()->isVisible());
  saveScreenshot(&sheet, "property_sheet_wizard");
  a->nextAnswer = 1;
  QTest::mouseClick(sheet.nextButton(), Qt::LeftButton);
  EXPECT_EQ(sheet.currentIndex(), 0);
  a->nextAnswer = 0;
  QTest::mouseClick(sheet.nextButton(), Qt::LeftButton);
  EXPECT_EQ(sheet.currentIndex(), 1);
  // B is the last of the two pages, so Finish has taken the place of Next.
  EXPECT_TRUE(sheet.finishButton()->isVisible());
  EXPECT_TRUE(sheet.backButton()->isEnabled());
  QTest::mouseClick(sheet.backButton(), Qt::LeftButton);
  EXPECT_EQ(sheet.currentIndex(), 0);
  QTest::mouseClick(sheet.nextButton(), Qt::LeftButton);
  QTest::mouseClick(sheet.finishButton(), Qt::LeftButton);
  EXPECT_EQ(log.back(), "B finish");
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

TEST_F(PropertySheetTest, AboutBoxShowsItsTextAndClosesItself) {
  // QPointer turns null when the box is deleted, which lets the wait below see that the box
  // disposed of itself.
  QPointer<AboutBox> box = new AboutBox("KVX Packet Engine", "1.0", "Currently 2 Clients", 50);
  box->show();
  auto* text = box->findChild<QLabel*>("id400");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), "Currently 2 Clients");
  saveScreenshot(box, "about_box");
  EXPECT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }, 10000));
}

}  // namespace
}  // namespace kvx
