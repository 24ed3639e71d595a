#include "engine/ui/engine_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include "common/platform/message_box.h"
#include "common/ui/about_box.h"
#include "common/ui/screenshots.h"
#include "common/ui/widget_test_app.h"
#include "engine/core/engine.h"
#include "engine/core/shared_routines.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

class EngineWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { widgetTestApp(); }
  void TearDown() override { setLanguageFilePath(""); }
  test::TempDir dir;
  test::FakeHost host;
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter{&boxes};
};

std::vector<std::string> entries(QMenu* m) {
  std::vector<std::string> out;
  for (QAction* a : m->actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  return out;
}

TEST_F(EngineWindowTest, MenuHoldsTheCommandsInOrderWithLanguageTexts) {
  dir.write("1033.lng",
            "[MENU]\nPROPERTIES=&Eigenschaften\nABOUT=" + std::string(150, 'A') + "\nHELP=\n");
  setLanguageFilePath(dir.file("1033.lng"));
  KISS engine(host, dir.path());
  EngineWindow w(engine);
  w.show();
  EXPECT_EQ(w.windowTitle(), "KVX Packet Eng");
  EXPECT_EQ(entries(w.commandMenu()),
            (std::vector<std::string>{"&Help", "&Eigenschaften", "&TCPIP SetUp", "&Wizzards", "-",
                                      "&TNCs Status", "&LinkAX25 Status", std::string(100, 'A')}));
  w.commandMenu()->popup(QPoint(0, 0));
  saveScreenshot(w.commandMenu(), "engine_menu_language_file");
  w.commandMenu()->hide();
}

TEST_F(EngineWindowTest, AboutShowsTheSummaryAndOtherCommandsSayWhatIsMissing) {
  KISS engine(host, dir.path());
  engine.clientCount = 2;
  engine.linkCount = 3;
  EngineWindow w(engine);
  w.show();
  EXPECT_EQ(entries(w.commandMenu()).front(), "&Help");
  w.commandMenu()->popup(QPoint(0, 0));
  saveScreenshot(w.commandMenu(), "engine_menu");
  w.commandMenu()->hide();
  saveScreenshot(&w, "engine_main_window");
  w.findChild<QAction*>("id128")->trigger();
  auto* box = w.findChild<AboutBox*>();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->findChild<QLabel*>("id400")->text().toStdString(),
            "QQ0KVX Packet Engine \nCurrently 2 Clients\nAttached 0 Tncs\nAX25Channels 3\n"
            "InterPeServer InActive\n PEInterConnections 0");
  saveScreenshot(box, "engine_about_summary");
  w.findChild<QAction*>("id1024")->trigger();
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "This command is not available yet.");
}

}  // namespace
}  // namespace kvx
