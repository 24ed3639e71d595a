// The port setup windows driven through their controls, offscreen, with a
// picture of each in build/screenshots.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTest>

#include "common/platform/message_box.h"
#include "common/platform/profile.h"
#include "common/ui/screenshots.h"
#include "common/ui/widget_driver.h"
#include "common/ui/widget_test_app.h"
#include "engine/ui/controls.h"
#include "engine/ui/port_pages.h"
#include "engine/ui/port_setup.h"
#include "engine/ui/resource_dialog.h"
#include "tests/support/temp_dir.h"

namespace kvx::ui {
namespace {

// Gives each test its own directory, message boxes answered by a script and one set of live
// parameters. presenter is declared after boxes because it holds a pointer to it, and so is
// destroyed first.
class SetupPages : public ::testing::Test {
 protected:
  void SetUp() override { widgetTestApp(); }
  test::TempDir dir;
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter{&boxes};
  setup::AddedCards added;
  LiveParams live;
  // running is the number of ports that run, counted from port 0. liveParams hands out the same
  // set for whatever port is asked, even one that does not run, so tests can notice a write that
  // should not have happened.
  EngineSetupContext context(int running = 0) {
    EngineSetupContext c;
    c.workDir = dir.path();
    c.mainSettingsPath = dir.file("KVXPE.INI");
    c.running = {running, std::vector<bool>(size_t(running), true)};
    c.liveParams = [this](int) { return &live; };
    c.added = &added;
    return c;
  }
  // A failed ASSERT in a helper leaves only the helper, so the calling test carries on after the
  // failure is recorded.
  void type(QWidget* root, int id, const QString& text) {
    ASSERT_TRUE(test::typeInto(root, id, text)) << id;
  }
};

TEST_F(SetupPages, NewSerialKissPortThroughTheSheet) {
  auto sheet = makePortSheet(context(), 0);
  sheet->show();
  EXPECT_EQ(sheet->windowTitle(), "Properties for Port1");
  auto* model = control<QComboBox>(sheet.get(), 102);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->currentIndex(), -1);
  EXPECT_EQ(control<QComboBox>(sheet.get(), 105)->currentText(), "COM2:");
  EXPECT_FALSE(control<QLineEdit>(sheet.get(), 2007)->isEnabled());
  saveScreenshot(sheet.get(), "port_sheet_new_port");

  // Choosing the model alone must fill in the KISS type and the start-up line checked next; the
  // test sets neither.
  model->setCurrentIndex(8);  // KPC3+
  EXPECT_EQ(control<QComboBox>(sheet.get(), 103)->currentText(), "XKISS (Checksum)");
  EXPECT_EQ(control<QLineEdit>(sheet.get(), 707)->text(), "INTFACE XKISS");
  // Replaces the COM2: offered at first, which is why the saved file below has PORT=COM1:.
  control<QComboBox>(sheet.get(), 105)->setCurrentIndex(0);
  type(sheet.get(), 1432, "144.800 1200");
  saveScreenshot(sheet.get(), "port_sheet_kpc3plus");

  // A KISS id that would turn frames into parameter commands is refused.
  type(sheet.get(), 712, "7");
  // The refusal must show one message and leave no port file behind, not even a partly written
  // one.
  EXPECT_FALSE(sheet->pressOk());
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_NE(boxes.boxes()[0].text.find("Kiss Id of port 1"), std::string::npos);
  EXPECT_FALSE(dir.exists("port0.INI"));
  // Puts a valid id back; otherwise the OK further down would be refused for the same reason.
  type(sheet.get(), 712, "0");

  sheet->setCurrentIndex(1);
  saveScreenshot(sheet.get(), "port_sheet_parameters_new_port");
  // This choice frees the single parameter fields and locks the speed list, and it is saved as
  // AUTO=0.
  QTest::mouseClick(control<QRadioButton>(sheet.get(), 101), Qt::LeftButton);
  EXPECT_TRUE(control<QLineEdit>(sheet.get(), 900)->isEnabled());
  EXPECT_FALSE(control<QComboBox>(sheet.get(), 1002)->isEnabled());
  QTest::mouseClick(control<QPushButton>(sheet.get(), 600), Qt::LeftButton);
  EXPECT_EQ(control<QLineEdit>(sheet.get(), 900)->text(), "190");
  // The 9 is accepted by OK, yet no parameter in the file expected below has that value, so the
  // sheet saves a different number instead of refusing.
  type(sheet.get(), 902, "9");
  saveScreenshot(sheet.get(), "port_sheet_parameters_manual");
  // The whole file is compared, so adding, renaming or reordering a saved key breaks this test.
  ASSERT_TRUE(sheet->pressOk());
  EXPECT_EQ(
      dir.read("port0.INI"),
      "[TNC]\nTYPE=KPC3+\nKISSSUBTYPE=XKISSTYPE\nINITKISS1=XKCH ON\nINITKISS2=INTFACE XKISS\n"
      "INITKISS3=RESET\nEXITKISS=1\nKISSID=0\nKISSIDPORT2=0\nKISSIDPORT3=0\nKISSIDPORT4=0\n"
      "FREQUENCY=144.800 1200\nONAIR=0\nMULTIPORT=1\nAUTO=0\nPERSIST=190\nSLOTIME=5\nTXTAIL=4\n"
      "TXDELAY=20\nRETRIES=15\nMAXFRAME=7\nTIMER1=8\nTIMER2=3\nTIMER3=120\nSOFTDCD=0\n"
      "FULLDUPLEX=0\n\n[COMMUNICATION]\nPORT=COM1:\nBAUD=9600\nSERIALBUFFER=10000\n");
  // The fixture would have handed out a live set, so 128 here against the 190 in the file shows
  // that OK wrote to the file alone.
  EXPECT_EQ(live.PERSIST.load(), 128);  // a new port has no live set
}

TEST_F(SetupPages, ParametersOfARunningPortActAtOnce) {
  dir.write("port0.INI", "[TNC]\nTYPE=KPC3\nAUTO=1\nONAIR=1\n");
  // The file has no TXDELAY, so the 33 expected in control 907 has to come from the live set.
  live.TXDELAY = 33;
  auto sheet = makePortSheet(context(1), 0);
  sheet->show();
  sheet->setCurrentIndex(1);
  EXPECT_EQ(control<QLineEdit>(sheet.get(), 907)->text(), "33");
  // ONAIR=1 is an index into the speed list, where 0 is the first entry.
  EXPECT_EQ(control<QComboBox>(sheet.get(), 1002)->currentText(), "2400Baud");
  EXPECT_FALSE(control<QLineEdit>(sheet.get(), 909)->isEnabled());
  saveScreenshot(sheet.get(), "port_sheet_parameters_running_auto");
  control<QComboBox>(sheet.get(), 1002)->setCurrentIndex(3);
  // OK must succeed with this 0, and TXTAIL is then expected to be 2 in the live set.
  type(sheet.get(), 905, "0");
  ASSERT_TRUE(sheet->pressOk());
  EXPECT_EQ(live.ONAIR.load(), 3);
  EXPECT_EQ(live.TXTAIL.load(), 2);
  // The new speed must reach the file as well as the live set, or it would be lost at the next
  // start.
  EXPECT_EQ(profile::getInt("TNC", "ONAIR", -1, dir.file("port0.INI")), 3);
}

TEST_F(SetupPages, HardwareModelsOpenTheirDialogs) {
  struct Case {
    setup::ResourceDialog dialog;
    int variant;
    const char* port;
    const char* name;
  } cases[] = {
      {setup::ResourceDialog::SerialPort, 0, "COM2:", "resource_commr"},
      {setup::ResourceDialog::YamSerialPort, 0, "COM1:", "resource_yam"},
      {setup::ResourceDialog::PrinterPort, 0, "LPT1:", "resource_lpt"},
      {setup::ResourceDialog::Drsi, 1, "", "resource_drsi"},
      {setup::ResourceDialog::Uscc, 2, "", "resource_uscc2"},
      {setup::ResourceDialog::Psa, 0, "", "resource_psa"},
      {setup::ResourceDialog::OptoScc, 0, "", "resource_optoscc"},
      {setup::ResourceDialog::PetScc, 0, "", "resource_petscc"},
  };
  for (const Case& c : cases) {
    // Each case gets a settings file of its own, so no dialog starts from values that another one
    // saved.
    std::string file = dir.file(std::string(c.name) + ".ini");
    ResourceDialogView d(std::make_unique<setup::ResourceForm>(c.dialog, c.variant, c.port, false,
                                                               file, 0, nullptr));
    d.show();
    saveScreenshot(&d, c.name);
    // Nothing is typed first: the values a dialog starts with must be acceptable as they stand and
    // must save a base address.
    d.accept();
    EXPECT_EQ(d.result(), QDialog::Accepted) << c.name;
    EXPECT_NE(profile::getString("COMMUNICATION", "COMBASE", "", 20, file), "") << c.name;
  }
  // These two windows are never shown, since the constructor alone loads the form and fills the
  // controls. 2f8 with interrupt 3 is the usual PC assignment for COM2.
  ResourceDialogView com2(std::make_unique<setup::ResourceForm>(
      setup::ResourceDialog::SerialPort, 0, "COM2:", false, dir.file("p.ini"), 0, nullptr));
  EXPECT_EQ(control<QLineEdit>(&com2, 101)->text(), "2f8");
  EXPECT_EQ(control<QLineEdit>(&com2, 102)->text(), "3");
  ResourceDialogView uscc(std::make_unique<setup::ResourceForm>(
      setup::ResourceDialog::Uscc, 2, "", false, dir.file("u.ini"), 0, nullptr));
  // A disabled field still has its control, so looking it up by id works and only its enabled
  // state differs.
  EXPECT_FALSE(control<QLineEdit>(&uscc, 107)->isEnabled());
  EXPECT_TRUE(control<QLineEdit>(&uscc, 103)->isEnabled());
}

TEST_F(SetupPages, PortListChoosesAddsAndDeletes) {
  profile::writeString("MAIN", "PORTS", "2", dir.file("KVXPE.INI"));
  dir.write("port0.ini", "[TNC]\nTYPE=KPC3\n[COMMUNICATION]\nPORT=COM1:\n");
  dir.write("port1.ini", "[TNC]\nTYPE=TAPR TNC2\n[COMMUNICATION]\nPORT=COM3:\n");
  // One running port out of two: port 0 is listed as on its serial line and port 1 as idle.
  EngineSetupContext c = context(1);
  {
    // Each block opens a new list over the files the block before it left, so their order matters.
    FINDPORT list(std::make_unique<setup::PortListForm>(c.workDir, c.mainSettingsPath, c.running));
    list.show();
    auto* l = control<QListWidget>(&list, 900);
    ASSERT_EQ(l->count(), 2);
    EXPECT_EQ(l->item(0)->text(), "Port1 with KPC3 On COM1:");
    EXPECT_EQ(l->item(1)->text(), "Port2 TAPR TNC2>COM3: (New Idle)");
    saveScreenshot(&list, "findport");
    l->setCurrentRow(1);
    list.accept();
    EXPECT_EQ(list.chosen(), 1);
  }
  {
    FINDPORT list(std::make_unique<setup::PortListForm>(c.workDir, c.mainSettingsPath, c.running));
    QTest::mouseClick(control<QPushButton>(&list, 912), Qt::LeftButton);
    // The new port takes the next number, 2 counted from zero, and the stored port count goes from
    // 2 to 3.
    EXPECT_EQ(list.chosen(), 2);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, "KVXTNC");
    EXPECT_EQ(profile::getInt("MAIN", "PORTS", 0, c.mainSettingsPath), 3);
  }
  {
    FINDPORT list(std::make_unique<setup::PortListForm>(c.workDir, c.mainSettingsPath, c.running));
    control<QListWidget>(&list, 900)->setCurrentRow(0);
    // Deleting port 0 moves the settings of port 1 down into port0.ini and keeps the old ones as
    // port0.old. A deletion is not a choice, so chosen stays at kNothingChosen.
    QTest::mouseClick(control<QPushButton>(&list, 105), Qt::LeftButton);
    EXPECT_EQ(list.chosen(), setup::kNothingChosen);
    EXPECT_EQ(dir.read("port0.ini"), "[TNC]\nTYPE=TAPR TNC2\n[COMMUNICATION]\nPORT=COM3:\n");
    EXPECT_TRUE(dir.exists("port0.old"));
  }
}

}  // namespace
}  // namespace kvx::ui
