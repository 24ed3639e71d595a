// A newcomer sets up a station from the windows alone: from an empty
// working directory, the Properties command adds a port on a serial KISS
// TNC (a pty of kvxsim) and sets its parameters, the Wizzards command sets
// up IP over radio; the engine, started again on that directory, hears a
// simulated station's beacons and shows them on its monitor.
#include <gtest/gtest.h>
#include <signal.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <functional>

#include "common/platform/message_box.h"
#include "common/platform/profile.h"
#include "common/ui/property_sheet.h"
#include "common/ui/screenshots.h"
#include "common/ui/widget_driver.h"
#include "common/ui/widget_test_app.h"
#include "engine/station/engine.h"
#include "engine/ui/controls.h"
#include "engine/ui/engine_window.h"
#include "engine/ui/ip_setup.h"
#include "engine/ui/port_setup.h"
#include "tests/support/fake_host.h"
#include "tests/support/process.h"
#include "tests/support/running_engine.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

using ui::control;

// Wraps the shared helper so that a missing dialog, handed over as null, fails the test before
// `what` can dereference it. The handler has to be set before the call that opens the dialog,
// which is why each use below comes ahead of its click or command.
template <class D>
void onModal(std::function<void(D*)> what) {
  test::onModal<D>([what](D* d) {
    ASSERT_TRUE(d) << "no dialog of the expected kind";
    what(d);
  });
}

// The assertion sits in a void function, so a failure returns from here only and the caller goes
// on with its next step. The control's id is printed to tell which field it was.
void type(QWidget* root, int id, const QString& text) {
  ASSERT_TRUE(test::typeInto(root, id, text)) << id;
}

void click(QWidget* root, int id) {
  ASSERT_TRUE(test::clickControl(root, id)) << id;
}

TEST(Newcomer, SetsUpAKissPortAndIpThroughTheWindowsAndHearsTheChannel) {
  widgetTestApp();
  // Declared ahead of the processes that use them, so the directories are destroyed after those
  // processes.
  test::TempDir sim, work, runtime;
  test::Process channel("kvxsim",
                        {"--ptys", "1", "--paths", sim.file("tncs"), "--bitrate", "9600",
                         "--station", "QQ1SIM", "--beacon", "2", "--beacon-text", "hello newcomer"},
                        sim.path());
  std::string pty;
  // The file may be missing or still empty while kvxsim starts, so every try opens it afresh and
  // succeeds once a nonempty first line, the pty's path, can be read.
  ASSERT_TRUE(test::waitFor(20000, [&] {
    std::ifstream in(sim.file("tncs"));
    return bool(std::getline(in, pty)) && !pty.empty();
  })) << channel.err();

  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter(&boxes);
  test::FakeHost host;
  {
    // The enclosing block destroys the window and then this engine before the settings are checked
    // and a second engine is started on the same directory.
    KISS engine(host, work.path());
    EngineWindow window(engine);

    // Properties: the empty list, "New Port", then the new port's sheet.
    onModal<ui::FINDPORT>([&](ui::FINDPORT* list) {
      saveScreenshot(list, "newcomer_port_list_empty");
      onModal<PropertySheet>([&](PropertySheet* sheet) {
        EXPECT_EQ(sheet->windowTitle(), "Properties for Port1");
        auto* model = control<QComboBox>(sheet, 102);
        model->setCurrentIndex(model->findText("TAPR TNC2"));
        // The port is stored in two parts: port0.INI keeps the name COM1:, while the device typed
        // below ends up as COM1 under [COMPORTS] in the main settings.
        control<QComboBox>(sheet, 105)->setCurrentIndex(0);  // COM1:
        auto* device = control<QComboBox>(sheet, 2201);
        device->setEditText(QString::fromStdString(pty));
        control<QComboBox>(sheet, 107)->setCurrentIndex(3);  // 9600
        type(sheet, 1432, "kvxsim channel");
        saveScreenshot(sheet, "newcomer_tnc_setup");
        sheet->setCurrentIndex(1);
        click(sheet, 101);        // manual parameters
        type(sheet, 907, "5");    // TXDELAY
        type(sheet, 900, "255");  // PERSIST
        saveScreenshot(sheet, "newcomer_parameters");
        EXPECT_TRUE(sheet->pressOk());
      });
      // Clicked last, since the handler for the sheet it brings up must already be waiting.
      click(list, 912);
    });
    window.runCommand(2048);

    // Wizzards: the dial-up adapter over the new port.
    onModal<ui::SelectWizard>([&](ui::SelectWizard* s) {
      onModal<PropertySheet>([&](PropertySheet* wizard) {
        QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
        type(wizard, 105, "QQ0NEW-8");
        const char* mine[] = {"44", "154", "128", "130"};
        const char* server[] = {"44", "154", "128", "1"};
        // The two addresses fill parallel runs of controls, 116 to 119 and 121 to 124; at i = 3,
        // "130" goes into 119 and "1" into 124.
        for (int i = 0; i < 4; ++i) {
          type(wizard, 116 + i, mine[i]);
          type(wizard, 121 + i, server[i]);
        }
        QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
        QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
        // Three Next clicks lead from page 0 to page 3; a page that did not advance would leave
        // the index lower, and Finish is then not clicked.
        ASSERT_EQ(wizard->currentIndex(), 3);
        QTest::mouseClick(wizard->finishButton(), Qt::LeftButton);
      });
      click(s, 102);
      s->accept();
    });
    window.runCommand(16384);
  }

  std::vector<std::string> texts;
  for (const auto& b : boxes.boxes()) texts.push_back(b.text);
  // Exactly two boxes, one from each setup, and fatal because the lines below index both.
  ASSERT_EQ(texts.size(), 2u) << ::testing::PrintToString(texts);
  EXPECT_NE(texts[0].find("A new TncPort File Has Been Created"), std::string::npos);
  EXPECT_EQ(texts[1], "Restart Program ! \nFor Changes To Take Place");
  const std::string mainIni = work.file("KVXPE.INI");
  EXPECT_EQ(profile::getInt("MAIN", "PORTS", 0, mainIni), 1);
  EXPECT_EQ(profile::getString("COMPORTS", "COM1", "", 300, mainIni), pty);
  EXPECT_EQ(profile::getInt("MAIN", "DIALUP", 0, mainIni), 1);
  const std::string port0 = work.file("port0.INI");
  EXPECT_EQ(profile::getString("TNC", "TYPE", "", 30, port0), "TAPR TNC2");
  EXPECT_EQ(profile::getString("COMMUNICATION", "PORT", "", 30, port0), "COM1:");
  // The fallback of -1 differs from the expected 0, so a key that was never written cannot pass
  // for manual mode.
  EXPECT_EQ(profile::getInt("TNC", "AUTO", -1, port0), 0);
  EXPECT_EQ(profile::getInt("TNC", "TXDELAY", -1, port0), 5);
  EXPECT_EQ(profile::getInt("TNC", "PERSIST", -1, port0), 255);
  const std::string dialup = work.file("KVXDIALUP.INI");
  EXPECT_EQ(profile::getString("DIALUP", "MYCALL", "", 30, dialup), "QQ0NEW-8");
  // The address is stored as one decimal number, first octet highest: 44·16777216 + 154·65536 +
  // 128·256 + 130 = 748322946.
  EXPECT_EQ(profile::getString("DIALUP", "MYIP", "", 30, dialup), "748322946");

  // The engine started again on what the windows wrote.
  test::RunningEngine started(work.path(), runtime.path(), {"--monitor"});
  ASSERT_TRUE(started.ready()) << started->err();
  test::Process& engine = started.process();
  // The beacon's text can appear only if the saved port, device and TNC settings work together in
  // a fresh process; kvxsim has been running on the same pty since the start.
  EXPECT_TRUE(engine.waitOut("hello newcomer", 30000)) << "engine out:\n"
                                                       << engine.out() << "\nengine err:\n"
                                                       << engine.err() << "\nkvxsim err:\n"
                                                       << channel.err();
  EXPECT_NE(engine.out().find("QQ1SIM"), std::string::npos);
  EXPECT_EQ(engine.stop(SIGTERM, 15000), 0) << engine.err();
}

}  // namespace
}  // namespace kvx
