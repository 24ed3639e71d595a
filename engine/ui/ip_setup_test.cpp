// The IP setup windows driven through their controls, offscreen, with the
// files they write compared byte for byte and a picture of each window in
// build/screenshots.
#include "engine/ui/ip_setup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "common/platform/message_box.h"
#include "common/ui/screenshots.h"
#include "common/ui/widget_driver.h"
#include "common/ui/widget_test_app.h"
#include "engine/ui/controls.h"
#include "tests/support/temp_dir.h"

namespace kvx::ui {
namespace {

// One route as routes.bin holds it: four address octets, the port and three zero bytes, eight in
// all. The braces build the string from a list of characters, so the zeros count towards its
// length and do not end it.
std::string record(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t port) {
  return std::string{char(a), char(b), char(c), char(d), char(port), 0, 0, 0};
}

// Takes the place of the network interface and keeps what set() was given. len starts at 0, so a
// later 576 proves that the call was made.
struct RecordingAdapter : setup::AdapterEntry {
  bool present = true;
  std::array<uint8_t, 6> hw{};
  uint32_t len = 0;
  bool installed() override { return present; }
  std::string set(const std::array<uint8_t, 6>& h, uint32_t l) override {
    hw = h;
    len = l;
    return "";
  }
};

// The ids of the widgets the Tab key visits from first, n of them.
std::vector<std::string> tabChain(QWidget* first, int n) {
  std::vector<std::string> out;
  QWidget* w = first;
  while (int(out.size()) < n) {
    // Checks visibility relative to the window and skips disabled widgets, as Tab does, so the
    // result depends on the current mode.
    if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(w->window()))
      out.push_back(w->objectName().toStdString());
    w = w->nextInFocusChain();
    // The focus chain is a ring. Stopping after one lap ends the loop when fewer than n widgets
    // qualify, and the list is then shorter than n.
    if (w == first) break;
  }
  return out;
}

// Gives each test its own directory, recorded message boxes and a recording adapter. boxes has to
// be declared before presenter, which holds its address, so that it is destroyed after it.
class IpSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application object has to exist before any widget is made.
    widgetTestApp();
    dir.write("port0.ini", "[TNC]\nTYPE=KISS\nFREQUENCY=144.800\n[COMMUNICATION]\nPORT=COM1:\n");
    dir.write("port1.ini", "[TNC]\nTYPE=KPC3\nFREQUENCY=430.675\n[COMMUNICATION]\nPORT=COM2:\n");
  }
  test::TempDir dir;
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter{&boxes};
  RecordingAdapter adapter;
  // Port 2 is marked inactive, which is why its line reads IDLE in the lists. running must be at
  // least 2, since the second flag is set by index. The context points to the fixture's adapter
  // and must not outlive it.
  IpSetupContext context(int running = 2) {
    IpSetupContext c;
    c.files = {dir.path(), dir.file("KVXPE.INI")};
    c.running = {running, std::vector<bool>(size_t(running), true)};
    c.running.active[1] = false;
    c.adapter = &adapter;
    return c;
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so the test runs on with
  // the failure recorded.
  void type(QWidget* root, int id, const QString& text) {
    ASSERT_TRUE(test::typeInto(root, id, text)) << id;
  }
  void typeAddress(QWidget* root, const std::array<int, 4>& ids, const char* a, const char* b,
                   const char* c, const char* d) {
    const char* parts[] = {a, b, c, d};
    for (size_t i = 0; i < 4; ++i) type(root, ids[i], parts[i]);
  }
  void click(QWidget* root, int id) { ASSERT_TRUE(test::clickControl(root, id)) << id; }
  // Runs what on the next modal dialog that opens.
  template <class D>
  void onModal(std::function<void(D*)> what) {
    // Has to be set up before the action that opens the dialog, because exec() does not return
    // until the dialog closes. what runs inside that call.
    test::onModal<D>([what](D* d) {
      ASSERT_TRUE(d) << "no dialog of the expected kind";
      what(d);
    });
  }
};

TEST_F(IpSetup, TcpipDialogModesEnableTheirControls) {
  struct Case {
    int button;
    const char* picture;
    std::vector<int> enabled, disabled;
  } cases[] = {
      {117, "tcpip_setup_dialup", {120, 104, 105, 108, 115}, {128, 129, 131}},
      {101, "tcpip_setup_tcpip", {120, 104, 128, 129, 131}, {105, 108, 115}},
      {118, "tcpip_setup_none", {}, {120, 104, 105, 108, 128, 129, 131}},
  };
  DIALUPDIALOG d(context());
  d.show();
  EXPECT_EQ(d.windowTitle(), "DialUp <>AX25 Setup");
  EXPECT_TRUE(control<QRadioButton>(&d, 118)->isChecked());  // nothing stored: no IP
  // One dialog goes through all three modes in turn, so this also shows that controls disabled by
  // one mode are enabled again by the next.
  for (const Case& c : cases) {
    click(&d, c.button);
    for (int id : c.enabled) EXPECT_TRUE(control(&d, id)->isEnabled()) << c.picture << " " << id;
    for (int id : c.disabled) EXPECT_FALSE(control(&d, id)->isEnabled()) << c.picture << " " << id;
    saveScreenshot(&d, c.picture);
  }
  click(&d, 101);
  auto* ports = control<QComboBox>(&d, 120);
  // Two ports and the extra entry for all of them. The file port0.ini appears as Port1: the files
  // count from 0, the shown names from 1.
  ASSERT_EQ(ports->count(), 3);
  EXPECT_EQ(ports->itemText(0), "Port1 with KISS On COM1: 144.800;");
  EXPECT_EQ(ports->itemText(1), "Port2 KPC3>COM2: IDLE;");
  EXPECT_EQ(ports->itemText(2), "All Ports Use");
  click(&d, 117);
  // The extra entry is gone in dial-up mode, so the list was rebuilt by the change of mode.
  EXPECT_EQ(ports->count(), 2);
  EXPECT_EQ(control<QLineEdit>(&d, 105)->text(), "QQ1SRV-8");
  // Tab goes from the modes to the port, the calls and the addresses.
  EXPECT_EQ(tabChain(control(&d, 117), 8),
            (std::vector<std::string>{"id117", "id118", "id120", "id104", "id105", "id108", "id109",
                                      "id110"}));
}

TEST_F(IpSetup, TcpipModeWritesTheAdapterFileAndTheInterface) {
  dir.write("KVXTCPIP.INI", "; the adapter\n[ETHER]\nINTERFACE=kvx1\n");
  DIALUPDIALOG d(context());
  d.show();
  click(&d, 101);
  control<QComboBox>(&d, 120)->setCurrentIndex(2);  // "All Ports Use"
  type(&d, 104, "QQ0KVX-8");
  type(&d, 128, "40");
  // 40 is below the lower limit of 64. The refusal has to come before anything is written, so
  // KVXPE.INI must still be absent.
  d.accept();
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "PacLen: enter a number from 64 to 65535.");
  EXPECT_FALSE(dir.exists("KVXPE.INI"));
  // A widget has the focus only while its window is active, which cannot be relied on offscreen,
  // so an inactive window passes as well.
  EXPECT_TRUE(control(&d, 128)->hasFocus() || !d.isActiveWindow());
  type(&d, 128, "576");
  click(&d, 131);  // pass all off
  d.accept();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(dir.read("KVXPE.INI"), "[MAIN]\nDIALUP=0\nTCPIP=1\n");
  // The comment line and INTERFACE survive, the new keys follow them in the same section, and
  // [TNC] is added at the end. "All Ports Use" is stored as PORT=0, not as its list index 2.
  EXPECT_EQ(dir.read("KVXTCPIP.INI"),
            "; the adapter\n[ETHER]\nINTERFACE=kvx1\nMYCALL=QQ0KVX-8\nPACLEN=576\nPORT=0\n"
            "MYHARD=a2:a2:04:54:80:8a\nPASSALL=0\n\n[TNC]\nTYPE=KVXTCPIP\nKISSSUBTYPE=KISS\n"
            "FREQUENCY=KVX TCPIP\n");
  EXPECT_EQ(adapter.len, 576u);
  EXPECT_EQ(adapter.hw, setup::adapterHardwareAddress("QQ0KVX-8", 0));
  ASSERT_EQ(boxes.count(), 2u);
  EXPECT_EQ(boxes.boxes()[1].text, "You Must Restart Program for Changes to Take Effect!");
}

TEST_F(IpSetup, DialupModeStoresAddressesAndRefusesBadOnes) {
  // Both switches are on, to fix which of them decides the mode shown.
  dir.write("KVXPE.INI", "[MAIN]\nPORTS=2\nDIALUP=1\nTCPIP=1\n");
  DIALUPDIALOG d(context());
  d.show();
  EXPECT_TRUE(control<QRadioButton>(&d, 117)->isChecked());  // dial-up wins
  for (int id : setup::TcpipSetupForm::kMyIpIds) EXPECT_EQ(control<QLineEdit>(&d, id)->text(), "");
  typeAddress(&d, setup::TcpipSetupForm::kMyIpIds, "44", "154", "128", "x");
  d.accept();
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "MyIp: each part of the address is a number.");
  EXPECT_FALSE(dir.exists("KVXDIALUP.INI"));
  typeAddress(&d, setup::TcpipSetupForm::kMyIpIds, "44", "154", "128", "130");
  typeAddress(&d, setup::TcpipSetupForm::kServerIpIds, "44", "154", "128", "300");
  control<QComboBox>(&d, 120)->setCurrentIndex(1);
  d.accept();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  // Keys already present keep their places and PORTS is untouched; only TCPIP changes, from 1 to
  // 0.
  EXPECT_EQ(dir.read("KVXPE.INI"), "[MAIN]\nPORTS=2\nDIALUP=1\nTCPIP=0\n");
  // An address is stored as one number with the first octet highest: 44*16777216 + 154*65536 +
  // 128*256 + 130 = 748322946. The server's last part, typed as 300, ends as 300 - 256 = 44, which
  // gives 748322860.
  EXPECT_EQ(dir.read("KVXDIALUP.INI"),
            "[DIALUP]\nSERVER=QQ1SRV-8\nMYCALL=QQ0KVX-8\nMYIP=748322946\nSERVERIP=748322860\n"
            "PORT=1\n\n[TNC]\nTYPE=KVXDIALUP\nKISSSUBTYPE=KISS\nFREQUENCY=KVX DIALUP\n");
}

TEST_F(IpSetup, RouteListEditsTheTableThroughItsDialogs) {
  dir.write("KVXPE.INI", "[MAIN]\nPORTS=2\n");
  // Two whole records and three stray bytes. The stray bytes make no third row, and they are gone
  // from the file after OK.
  dir.write("routes.bin", record(44, 1, 2, 3, 1) + record(44, 4, 5, 6, 0) + "odd");
  DIALUPDIALOG d(context());
  d.show();
  click(&d, 101);
  // This block only runs when the click on 129 further down opens the dialog; the checks after
  // that click see the file as OK left it.
  onModal<ROUTERDIAL>([&](ROUTERDIAL* r) {
    auto* list = control<QTreeWidget>(r, ROUTERDIAL::kList);
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "44.1.2.3");
    EXPECT_EQ(list->topLevelItem(0)->text(1), "RadioPort 1");
    saveScreenshot(r, "routes_list");

    // Without a selection, Edit and Delete say so.
    r->editRoute();
    r->deleteRoute();
    ASSERT_EQ(boxes.count(), 2u);
    EXPECT_EQ(boxes.boxes()[1].text, "You Must Select an Entry");
    EXPECT_EQ(boxes.boxes()[1].caption, "KVX Packet Engine");

    // A new route that exists already is refused and the dialog stays.
    onModal<NEWROUTEDIAL>([&](NEWROUTEDIAL* n) {
      EXPECT_EQ(n->windowTitle(), "Add New Route Port");
      auto* ports = control<QComboBox>(n, setup::NewRouteForm::kPortList);
      ASSERT_EQ(ports->count(), 2);
      EXPECT_EQ(ports->itemText(1), "Port2 KPC3>COM2: IDLE;");
      typeAddress(n, setup::NewRouteForm::kOctetIds, "44", "4", "5", "6");
      saveScreenshot(n, "routes_new_route");
      n->accept();
      EXPECT_TRUE(n->isVisible());
      EXPECT_EQ(boxes.boxes().back().text, "This Station Already Exists!");
      EXPECT_EQ(boxes.boxes().back().caption, "KvxPacket Engine");
      // Changing the last octet from 6 to 7 makes the address new, so the second accept() goes
      // through and the dialog closes.
      type(n, setup::NewRouteForm::kOctetIds[3], "7");
      ports->setCurrentIndex(1);
      n->accept();
    });
    // Returns only after the inner dialog has closed, by which time the list has been filled
    // again.
    r->newRoute();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(2)->text(0), "44.4.5.7");

    // Edit the first route: its octets and port are shown.
    list->setCurrentItem(list->topLevelItem(0));
    onModal<NEWROUTEDIAL>([&](NEWROUTEDIAL* n) {
      EXPECT_EQ(control<QLineEdit>(n, 105)->text(), "3");
      EXPECT_EQ(control<QComboBox>(n, 101)->currentIndex(), 1);
      saveScreenshot(n, "routes_edit_route");
      type(n, 105, "33");
      n->accept();
    });
    r->editRoute();
    // The item is looked up again because the refill deleted the one selected before.
    EXPECT_EQ(list->topLevelItem(0)->text(0), "44.1.2.33");

    // Delete the second after a Yes; OK compacts the table.
    list->setCurrentItem(list->topLevelItem(1));
    // The answer has to be queued before deleteRoute(), which asks its question at once.
    boxes.answerNext(IDYES);
    r->deleteRoute();
    EXPECT_EQ(boxes.boxes().back().text, "Shall I Delete This Entry ?");
    EXPECT_EQ(list->topLevelItemCount(), 2);
    click(r, 1);
  });
  click(&d, 129);
  EXPECT_EQ(dir.read("routes.bin"), record(44, 1, 2, 33, 1) + record(44, 4, 5, 7, 1));
  EXPECT_FALSE(dir.exists("temp.bin"));
}

TEST_F(IpSetup, WizardWalkedThroughItsPages) {
  dir.write("KVXPE.INI", "[MAIN]\nPORTS=2\n");
  {
    SelectWizard s;
    s.show();
    EXPECT_EQ(s.windowTitle(), "Wizzard Selection (KVXPE)");
    EXPECT_FALSE(control(&s, 104)->isEnabled());
    saveScreenshot(&s, "wizard_selection");
    s.accept();
    EXPECT_EQ(s.chosen(), setup::kNothingChosen);
  }
  // Choices that have no wizard yet say so.
  onModal<SelectWizard>([&](SelectWizard* s) {
    // Button 105 is the fourth choice, one of those that lead only to a message.
    click(s, 105);
    s->accept();
  });
  runWizards(context(), nullptr);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "Not Yet Ready !");

  auto sheet = makeDialupWizard(context());
  sheet->show();
  EXPECT_EQ(sheet->windowTitle(), "DialUp SetUp Wizzard");
  saveScreenshot(sheet.get(), "wizard_page1");
  QTest::mouseClick(sheet->nextButton(), Qt::LeftButton);
  ASSERT_EQ(sheet->currentIndex(), 1);
  EXPECT_EQ(control<QLineEdit>(sheet.get(), 105)->text(), "QQ0KVX-8");
  EXPECT_EQ(control<QLineEdit>(sheet.get(), 120)->text(), "QQ1SRV-8");
  type(sheet.get(), 105, "QQ0KVX-12");
  type(sheet.get(), 120, "not a call");
  typeAddress(sheet.get(), setup::WizardAddressPage::kMyIpIds, "44", "154", "128", "130");
  typeAddress(sheet.get(), setup::WizardAddressPage::kServerIpIds, "44", "154", "128", "300");
  QTest::mouseClick(sheet->nextButton(), Qt::LeftButton);
  // The index is still 1, although the operator's own call and address were good: one bad field
  // stops the whole page from being stored.
  EXPECT_EQ(sheet->currentIndex(), 1);  // refused, nothing stored
  EXPECT_EQ(boxes.boxes().back().text, "ServerCall: enter a callsign such as QQ0KVX-8.");
  EXPECT_FALSE(dir.exists("KVXDIALUP.INI"));
  type(sheet.get(), 120, "QQ1SRV-8");
  saveScreenshot(sheet.get(), "wizard_page3");
  QTest::mouseClick(sheet->nextButton(), Qt::LeftButton);
  ASSERT_EQ(sheet->currentIndex(), 2);
  auto* ports = control<QComboBox>(sheet.get(), 201);
  ASSERT_EQ(ports->count(), 2);
  EXPECT_EQ(ports->currentIndex(), 0);
  ports->setCurrentIndex(1);
  saveScreenshot(sheet.get(), "wizard_page4");
  QTest::mouseClick(sheet->nextButton(), Qt::LeftButton);
  ASSERT_EQ(sheet->currentIndex(), 3);
  EXPECT_TRUE(sheet->finishButton()->isVisible());
  EXPECT_FALSE(sheet->backButton()->isEnabled());
  saveScreenshot(sheet.get(), "wizard_page5");
  // The pages before this have already been accepted, yet the main settings are as they were at
  // the start.
  EXPECT_EQ(dir.read("KVXPE.INI"), "[MAIN]\nPORTS=2\n");  // not before Finish
  QTest::mouseClick(sheet->finishButton(), Qt::LeftButton);
  EXPECT_EQ(sheet->result(), QDialog::Accepted);
  // Neither switch was in the file, so both are added after PORTS, TCPIP first. In the dialog's
  // test they were present and kept their own order.
  EXPECT_EQ(dir.read("KVXPE.INI"), "[MAIN]\nPORTS=2\nTCPIP=0\nDIALUP=1\n");
  EXPECT_EQ(dir.read("KVXDIALUP.INI"),
            "[DIALUP]\nSERVER=QQ1SRV-8\nMYCALL=QQ0KVX-12\nMYIP=748322946\nSERVERIP=748322860\n"
            "PORT=1\n\n[TNC]\nTYPE=KVXDIALUP\nKISSSUBTYPE=KISS\nFREQUENCY=KVX DIALUP\n");
}

}  // namespace
}  // namespace kvx::ui
