// The access-list editor through its widgets: the list as read from
// USERS/USERS.RMT, the Remote Entry dialog for adding and editing, the
// refusals, and the bytes written when the sheet is confirmed.
#include "terminal/dialogs/remote/remote_dialogs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>

#include "common/platform/message_box.h"
#include "common/ui/screenshots.h"
#include "common/ui/widget_test_app.h"
#include "tests/support/temp_dir.h"

namespace kvx::term {
namespace {

std::string record(const std::string& call, const std::string& hello) {
  std::string r(55, '\0');
  r.replace(0, call.size(), call);
  r.replace(15, hello.size(), hello);
  return r;
}

class RemoteDialogsTest : public testing::Test {
 protected:
  void SetUp() override {
    widgetTestApp();
    mkdir(work.file("USERS").c_str(), 0755);
    work.write("USERS/USERS.RMT",
               record("QQ1AAA", "Welcome back, Ann") + record("QQ2BBB", "Files are in YAPP"));
    sheet = std::make_unique<PropertySheet>("KVXTERMINAL");
    page = new RemoteControlPage(work.path());
    sheet->addPage(page);
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
  }
  // Fills the Remote Entry dialog the next click opens, then presses OK
  // (or Cancel), and keeps a picture of it once.
  void answerEntry(const QString& call, const QString& hello, bool ok = true,
                   const char* picture = nullptr) {
    QTimer::singleShot(0, [=, this] {
      auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->windowTitle(), "Remote Entry");
      auto* c = d->findChild<QLineEdit*>("id102");
      auto* h = d->findChild<QLineEdit*>("id103");
      ASSERT_TRUE(c && h);
      seen.push_back(c->text() + "|" + h->text());
      c->setText(call);
      h->setText(hello);
      if (picture) saveScreenshot(d, picture);
      if (ok)
        d->accept();
      else
        d->reject();
    });
  }
  QString row(int i, int column) { return page->list()->topLevelItem(i)->text(column); }

  test::TempDir work;
  std::unique_ptr<PropertySheet> sheet;  // made once the application is there
  RemoteControlPage* page;
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter{&boxes};
  std::vector<QString> seen;  // what each entry dialog showed when it opened
};

TEST_F(RemoteDialogsTest, ListsAddsEditsDeletesAndWritesTheRecords) {
  QTreeWidget* list = page->list();
  EXPECT_EQ(list->headerItem()->text(0), "Station");
  EXPECT_EQ(list->headerItem()->text(1), "Hello ");
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(row(0, 0), "QQ1AAA");
  EXPECT_EQ(row(1, 1), "Files are in YAPP");
  EXPECT_TRUE(sheet->findChild<QPushButton*>("id103"));
  EXPECT_TRUE(sheet->findChild<QPushButton*>("id102"));
  EXPECT_TRUE(sheet->findChild<QPushButton*>("id104"));

  // Add: a new station, then one already listed (refused).
  answerEntry("QQ3CCC", "Remote Control Available", true, "remote_entry_dialog");
  QTest::mouseClick(page->addButton(), Qt::LeftButton);
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(row(2, 0), "QQ3CCC");
  EXPECT_EQ(seen.back(), "|");  // an empty dialog for a new entry
  answerEntry("QQ1AAA", "twice");
  QTest::mouseClick(page->addButton(), Qt::LeftButton);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "Already Defined That Call!");
  EXPECT_EQ(boxes.boxes()[0].caption, "KVXTERMINAL");
  EXPECT_EQ(list->topLevelItemCount(), 3);
  // A cancelled dialog changes nothing.
  answerEntry("QQ9ZZZ", "no", false);
  QTest::mouseClick(page->addButton(), Qt::LeftButton);
  EXPECT_EQ(list->topLevelItemCount(), 3);
  saveScreenshot(sheet.get(), "remote_control_page");

  // Edit the second: the dialog opens with its fields filled.
  list->setCurrentItem(list->topLevelItem(1));
  answerEntry("QQ2BBB", "Files are in YAPP, ask me");
  QTest::mouseClick(page->editButton(), Qt::LeftButton);
  EXPECT_EQ(seen.back(), "QQ2BBB|Files are in YAPP");
  EXPECT_EQ(row(1, 1), "Files are in YAPP, ask me");

  // Delete the first; the later ones move up.
  list->setCurrentItem(list->topLevelItem(0));
  QTest::mouseClick(page->deleteButton(), Qt::LeftButton);
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(row(0, 0), "QQ2BBB");

  ASSERT_TRUE(sheet->pressOk());
  EXPECT_EQ(work.read("USERS/USERS.RMT"), record("QQ2BBB", "Files are in YAPP, ask me") +
                                              record("QQ3CCC", "Remote Control Available"));
}

TEST_F(RemoteDialogsTest, DeletingEveryStationWritesAnEmptyList) {
  for (int i = 0; i < 2; ++i) {
    page->list()->setCurrentItem(page->list()->topLevelItem(0));
    QTest::mouseClick(page->deleteButton(), Qt::LeftButton);
  }
  EXPECT_EQ(page->list()->topLevelItemCount(), 0);
  EXPECT_FALSE(page->editButton()->isEnabled());
  EXPECT_FALSE(page->deleteButton()->isEnabled());
  saveScreenshot(sheet.get(), "remote_control_page_empty");
  ASSERT_TRUE(sheet->pressOk());
  EXPECT_EQ(work.read("USERS/USERS.RMT"), "");
}

TEST_F(RemoteDialogsTest, AnUntouchedListIsNotRewritten) {
  const std::string odd = record("QQ1AAA", "x") + "tail of a cut record";
  work.write("USERS/USERS.RMT", odd);
  RemoteControlPage* p = new RemoteControlPage(work.path());
  PropertySheet s("KVXTERMINAL");
  s.addPage(p);
  s.show();
  ASSERT_TRUE(s.pressOk());
  EXPECT_EQ(work.read("USERS/USERS.RMT"), odd);
}

}  // namespace
}  // namespace kvx::term
