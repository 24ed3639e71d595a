// The connect dialog: what it offers, and what it refuses before anything
// is sent.
#include "terminal/dialogs/connect_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "common/platform/message_box.h"
#include "common/ui/screenshots.h"
#include "common/ui/widget_driver.h"
#include "common/ui/widget_test_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_fakes.h"

namespace kvx::term {
namespace {

// Gives each test a settings file in a temporary directory, a link to a fake engine, and message
// boxes that are recorded for the test to inspect. The order of the members matters: link refers
// to engine and presenter to boxes, so each comes after what it uses.
struct DialogFixture : testing::Test {
  test::TempDir dir;
  test::FakeEngine engine;
  EngineLink link{engine, {}};
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter{&boxes};
  void SetUp() override {
    // Qt needs its application object before the first widget is made.
    widgetTestApp();
    // The calls are separated once by a blank and once by a comma; both count, which gives the
    // three entries expected below.
    dir.write(kSettingsFileName, "[PACKET]\r\nCONNECT=QQ9SIM QQ2CD,QQ3EF-2\r\n");
    link.open("QQ1AB");
  }
  // Loads the form afresh on each call, so the link must be open by then. With tcp the list gets
  // one more row after the two radio ports, at index 2.
  ConnectForm form(bool tcp = false) {
    return ConnectForm::load(dir.file(kSettingsFileName), link, tcp);
  }
};

TEST_F(DialogFixture, OffersTheFrequentCallsThePortsAndAnEmptyVia) {
  CONDIAL d(form());
  d.show();
  EXPECT_EQ(d.windowTitle(), "Connect");
  ASSERT_EQ(d.callBox()->count(), 3);
  EXPECT_EQ(d.callBox()->currentText(), "QQ9SIM");
  EXPECT_EQ(d.callBox()->itemText(2), "QQ3EF-2");
  ASSERT_EQ(d.portList()->count(), 2);
  EXPECT_EQ(d.portList()->item(0)->text(), "Port1 with KISS On COM1 ");
  EXPECT_EQ(d.portList()->currentRow(), 0);
  EXPECT_TRUE(d.viaField()->text().isEmpty());
  EXPECT_FALSE(d.findChild<QPushButton*>("id106")->isEnabled());  // no script runner here
  saveScreenshot(&d, "connect_dialog");

  CONDIAL withTcp(form(true));
  ASSERT_EQ(withTcp.portList()->count(), 3);
  EXPECT_EQ(withTcp.portList()->item(2)->text(), "TCP/IP Socket");

  // The engine goes down before the second link opens, so the form finds no ports and the list
  // holds a single notice in their place.
  engine.up = false;
  EngineLink idle(engine, {});
  idle.open("QQ1AB");
  CONDIAL none(ConnectForm::load(dir.file(kSettingsFileName), idle, false));
  ASSERT_EQ(none.portList()->count(), 1);
  EXPECT_EQ(none.portList()->item(0)->text(), "No Server Connection !");
}

TEST_F(DialogFixture, RefusesWhatCannotBeConnectedAndGivesBackWhatCan) {
  // port is a row of the port list; row 2 exists only with tcp set. On that row call is a host
  // name and via a TCP port: 8023 passes, while 99999 is above 65535, the highest there is.
  struct Row {
    const char* call;
    int port;
    const char* via;
    bool tcp;
    const char* refusal;  // the message's first line; null when accepted
  } rows[] = {
      {"", 0, "", false, "Invalid Call !"},
      {"QQ1ABCDEFG", 0, "", false, "Invalid Call !"},
      {"QQ9-16", 0, "", false, "Invalid Call !"},
      {"Q#9", 1, "", false, "Invalid Call !"},
      {"QQ9SIM", 0, "QQ5DI,TOOLONGCALL", false, "Invalid Via List !"},
      {"QQ9SIM", 0, "A1 A2 A3 A4 A5 A6 A7 A8 A9", false, "Invalid Via List !"},
      {"qq9sim  ", 1, "qq5di, qq6di-1", false, nullptr},
      {"QQ9SIM", 0, " QQ5DI", false, nullptr},  // a via that begins with a blank is none
      {"host.example", 2, "99999", true, "Invalid TCPIP Port !"},
      {"two words", 2, "", true, "Invalid Host Name !"},
      {"host.example", 2, "8023", true, nullptr},
  };
  for (const Row& r : rows) {
    // A new dialog for each row, so no input or result carries over from the one before.
    CONDIAL d(form(r.tcp));
    d.show();
    d.callBox()->setEditText(r.call);
    d.portList()->setCurrentRow(r.port);
    d.viaField()->setText(r.via);
    // The boxes are shared by the whole test; clearing them makes the count below cover this click
    // alone.
    boxes.clear();
    ASSERT_TRUE(test::clickControl(&d, 1));
    if (r.refusal) {
      ASSERT_EQ(boxes.count(), 1u) << r.call;
      // Compares only as many characters as the refusal has, 14 for "Invalid Call !", so any text
      // after it is left open.
      EXPECT_EQ(boxes.boxes()[0].text.substr(0, std::string(r.refusal).size()), r.refusal)
          << r.call;
      EXPECT_TRUE(d.isVisible()) << r.call;  // the dialog stays for a correction
      if (std::string(r.call) == "QQ1ABCDEFG") saveScreenshot(&d, "connect_dialog_refused");
    } else {
      EXPECT_EQ(boxes.count(), 0u) << r.call;
      // This is QDialog's own result code, not the request, which request() returns.
      EXPECT_EQ(d.result(), QDialog::Accepted) << r.call;
    }
  }
  // Checks what an accepted input becomes: "qq9sim  " loses its trailing blanks and is put in
  // capitals, and the via list is capitalised too but keeps the blank after its comma.
  CONDIAL d(form());
  d.show();
  d.callBox()->setEditText("qq9sim  ");
  d.portList()->setCurrentRow(1);
  d.viaField()->setText("qq5di, qq6di-1");
  ASSERT_TRUE(test::clickControl(&d, 1));
  const Desktop::ConnectRequest r = d.request();
  EXPECT_EQ(r.call, "QQ9SIM");
  EXPECT_EQ(r.portIndex, 1);
  EXPECT_EQ(r.via, "QQ5DI, QQ6DI-1");
  // Connect passes an empty script to finish; only Run Script names one.
  EXPECT_TRUE(r.script.empty());
}

}  // namespace
}  // namespace kvx::term
