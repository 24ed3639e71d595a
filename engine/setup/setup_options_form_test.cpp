/*
 * Runs the port setup form against real INI files in a temporary directory, from loading a port
 * through choosing a model to applying the result. The fixture owns the directory, the counts of
 * added cards and a log of requested dialogs, and hands out forms that are already loaded. Forms
 * made from one fixture share all of this, so a second form shows what the first one's apply left
 * behind.
 */
#include "engine/setup/setup_options_form.h"

#include <gtest/gtest.h>

#include "common/platform/profile.h"
#include "tests/support/temp_dir.h"

namespace kvx::setup {
namespace {

// Must outlive the forms it makes: their dialog callback writes to opened through a captured
// pointer, and the counts in added carry over from one form to the next.
struct Page {
  test::TempDir dir;
  AddedCards added;
  std::vector<ResourceRequest> opened;
  std::string mainIni() const { return dir.file("KVXPE.INI"); }
  std::string portFile(int n) const { return portFilePath(dir.path(), n); }
  SetupOptionsForm make(int port = 0, bool newPort = false, CardFamilies cards = {}) {
    SetupOptionsForm f(dir.path(), mainIni(), portFile(port), port, newPort, cards, added);
    f.openResource = [this](const ResourceRequest& r) { opened.push_back(r); };
    f.load();
    return f;
  }
  std::string get(const char* s, const char* k, int port = 0) const {
    return profile::getString(s, k, "<none>", 100, portFile(port));
  }
};

// Compares exactly, unlike findModel(), so a misspelt name gives -1 instead of matching by alias
// or letter case.
int modelIndex(const char* name) {
  for (size_t i = 0; i < kTncModels.size(); ++i)
    if (std::string(kTncModels[i].name) == name) return int(i);
  return -1;
}

// No port file exists yet, so these are the form's own defaults. Commands start as a single space,
// not as the empty text that models without commands set.
TEST(SetupOptionsForm, NewPortFileShowsTheDefaults) {
  Page p;
  SetupOptionsForm f = p.make();
  EXPECT_EQ(f.model, -1);
  EXPECT_EQ(kSerialPortNames[size_t(f.serialPort)], std::string("COM2:"));
  EXPECT_EQ(kBaudNames[size_t(f.baud)], std::string("9600"));
  EXPECT_EQ(f.portCount, 1);
  EXPECT_EQ(f.descriptions[0], "145.650Mhz 1200baud");
  EXPECT_EQ(f.kissIds[0], "0");
  EXPECT_EQ(f.buffer, "10000");
  for (const auto& c : f.commands) EXPECT_EQ(c, " ");
  EXPECT_TRUE(f.exitKiss);
  EXPECT_FALSE(f.descriptionEnabled[1]);
  EXPECT_FALSE(f.kissIdEnabled[3]);
  EXPECT_FALSE(f.optionsEnabled);
}

// AEA is an alias for table position 8, KPC3+, while kpc3 matches by the case-blind name search.
// The Options button is judged separately, which is why baycom serial selects its model and still
// leaves the button off.
TEST(SetupOptionsForm, StoredTypesSelectTheirModel) {
  struct Case {
    const char* stored;
    const char* model;  // nullptr: none selected
    bool options;
  } cases[] = {
      {"AEA", "KPC3+", false},
      {"QQ8HST", "QQ8HST TNC2", false},
      {"TNC2", "TAPR TNC2", false},
      {"kpc3", "KPC3", false},
      {"DRSI PCPA-2", "DRSI PCPA-2", true},
      {"BayCom Serial", "BayCom Serial", true},
      {"YAM", "YAM", true},
      {"Unknown box", nullptr, false},
      {"baycom serial", "BayCom Serial", false},  // the Options prefix is case-sensitive
  };
  for (const Case& c : cases) {
    Page p;
    profile::writeString("TNC", "TYPE", c.stored, p.portFile(0));
    SetupOptionsForm f = p.make();
    EXPECT_EQ(f.model, c.model ? modelIndex(c.model) : -1) << c.stored;
    EXPECT_EQ(f.optionsEnabled, c.options) << c.stored;
  }
}

// The commands follow the sub type left after the model is applied. KPC3+ turns 0 into 1 and gives
// the XKISS set, whereas PK96 keeps the operator's choice: 1 gives KISS 11 and 2 gives three empty
// commands.
TEST(SetupOptionsForm, ModelChoiceSetsSubtypeCommandsAndPorts) {
  struct Case {
    const char* model;
    int subtypeBefore;
    int subtypeAfter;
    std::array<const char*, 3> commands;
    int ports;
  } cases[] = {
      {"KPC3+", 0, 1, {"XKCH ON", "INTFACE XKISS", "RESET"}, 1},
      {"KAM", 1, 0, {"XKCH OFF", "INTFACE KISS", "RESET"}, 2},
      {"TAPR TNC2", 0, 0, {"", "KISS ON", "RESTART"}, 1},
      {"TAPR TNC2", 1, 1, {"", "", ""}, 1},
      {"QQ8HST TNC2", 2, 2, {"", "", "^@K"}, 1},
      {"PK96", 1, 1, {"", "", "KISS 11"}, 1},
      {"PK96", 2, 2, {"", "", ""}, 1},
      {"PK232", 2, 2, {"", "KISS ON", "RESTART"}, 1},
      {"PK900", 0, 0, {"", "", "kiss 3"}, 2},
      {"USCC4 Ports BayCom", 2, 0, {"", "", ""}, 4},
  };
  for (const Case& c : cases) {
    Page p;
    SetupOptionsForm f = p.make();
    // Set directly, not through subtypeChosen(), so that modelChosen() alone accounts for the
    // result.
    f.subtype = c.subtypeBefore;
    f.modelChosen(modelIndex(c.model));
    EXPECT_EQ(f.subtype, c.subtypeAfter) << c.model;
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(f.commands[i], c.commands[i]) << c.model << i;
    EXPECT_EQ(f.portCount, c.ports) << c.model;
  }
}

// KPC3+ forces sub type 1, so choosing 0 must change neither the sub type nor its commands.
TEST(SetupOptionsForm, ChangingTheSubtypeOfAForcingModelPutsItBack) {
  Page p;
  SetupOptionsForm f = p.make();
  f.modelChosen(modelIndex("KPC3+"));
  f.subtypeChosen(0);
  EXPECT_EQ(f.subtype, 1);
  EXPECT_EQ(f.commands[1], "INTFACE XKISS");
}

// KISS ids rise by 16 per radio port, and a new DRSI card starts after those already present. One
// earlier two-port card gives 1 x 2 x 16 = 32 and then 48, whether it is running (cards) or was
// added on an earlier page (drsiAdded). A new BayCom port starts at 16 when that family is
// present, but an existing port stays at 0.
TEST(SetupOptionsForm, ModelsWithHardwareOpenTheirDialogAndSetKissIds) {
  struct Case {
    const char* model;
    CardFamilies cards;
    int drsiAdded;
    bool newPort;
    ResourceDialog dialog;
    int variant;
    const char* portName;
    std::array<const char*, 4> ids;
  } cases[] = {
      {"DRSI PCPA-1", {0, false}, 0, true, ResourceDialog::Drsi, 1, "", {"0", "16", "0", "0"}},
      // A second DRSI card while one runs.
      {"DRSI PCPA-3", {1, false}, 0, true, ResourceDialog::Drsi, 3, "", {"32", "48", "0", "0"}},
      {"DRSI PCPA-4 1296",
       {0, false},
       1,
       true,
       ResourceDialog::Drsi,
       4,
       "",
       {"32", "48", "0", "0"}},
      {"BayCom Serial",
       {0, true},
       0,
       true,
       ResourceDialog::SerialPort,
       0,
       "COM2:",
       {"16", "", "", ""}},
      {"BayCom Serial",
       {0, true},
       0,
       false,
       ResourceDialog::SerialPort,
       0,
       "COM2:",
       {"0", "", "", ""}},
      {"USCC4 Ports BayCom", {}, 0, false, ResourceDialog::Uscc, 4, "", {"0", "16", "32", "48"}},
      {"PetSCC (2 ports)", {}, 0, false, ResourceDialog::PetScc, 0, "", {"0", "16", "0", "0"}},
      {"PICPAR-96", {}, 0, false, ResourceDialog::PrinterPort, 0, "COM2:", {"0", "", "", ""}},
  };
  for (const Case& c : cases) {
    Page p;
    p.added.drsi = c.drsiAdded;
    SetupOptionsForm f = p.make(0, c.newPort, c.cards);
    f.modelChosen(modelIndex(c.model));
    // ASSERT, because the lines below index opened[0]. A failure ends the whole test, so later
    // rows are not tried.
    ASSERT_EQ(p.opened.size(), 1u) << c.model;
    EXPECT_EQ(p.opened[0].dialog, c.dialog) << c.model;
    EXPECT_EQ(p.opened[0].variant, c.variant) << c.model;
    EXPECT_EQ(p.opened[0].portName, c.portName) << c.model;
    EXPECT_FALSE(p.opened[0].optionsMode);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(f.kissIds[i], c.ids[i]) << c.model << i;
  }
}

TEST(SetupOptionsForm, OptionsButtonNeedsAModel) {
  Page p;
  SetupOptionsForm f = p.make();
  Outcome o = f.optionsPressed();
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, "You must Specify a TNCType");
  f.modelChosen(modelIndex("YAM"));
  // Choosing a model with hardware logs a request of its own, so the log is emptied to count the
  // button's alone.
  p.opened.clear();
  EXPECT_TRUE(f.optionsPressed().ok);
  ASSERT_EQ(p.opened.size(), 1u);
  EXPECT_TRUE(p.opened[0].optionsMode);
  EXPECT_EQ(p.opened[0].portName, "");
}

// Comparing the whole file fixes the order as well as the values. TYPE is replaced where it stood,
// PERSIST and the comment survive, new keys go to the end of [TNC], and the missing
// [COMMUNICATION] section follows at the end of the file.
TEST(SetupOptionsForm, ApplyWritesThePortFileAndKeepsOtherLines) {
  Page p;
  p.dir.write("port0.ini", "; my notes\n[TNC]\nTYPE=old\nPERSIST=77\n[OTHER]\nX=1\n");
  SetupOptionsForm f = p.make();
  f.modelChosen(modelIndex("KPC3"));
  f.serialPort = 0;
  f.baud = 0;
  f.descriptions[0] = "144.800 1200";
  ASSERT_TRUE(f.apply().ok);
  EXPECT_EQ(p.dir.read("port0.ini"),
            "; my notes\n[TNC]\nTYPE=KPC3\nPERSIST=77\nKISSSUBTYPE=KISS\nINITKISS1=\n"
            "INITKISS2=KISSMODE ON\nINITKISS3=RESET\nEXITKISS=1\nKISSID=0\nKISSIDPORT2=0\n"
            "KISSIDPORT3=0\nKISSIDPORT4=0\nFREQUENCY=144.800 1200\nONAIR=0\nMULTIPORT=1\n"
            "[OTHER]\nX=1\n\n[COMMUNICATION]\nPORT=COM1:\nBAUD=1200\nSERIALBUFFER=10000\n");
}

// Port 0 has no channel speed, so its stored class 3 must survive. Port 1 has CHANA=9600, which
// belongs to class 3, and that replaces the stored 0.
TEST(SetupOptionsForm, ApplyKeepsAStepUpOnAirClassWithoutAChannelSpeed) {
  Page p;
  p.dir.write("port0.ini", "[TNC]\nTYPE=KPC3\nONAIR=3\n");
  SetupOptionsForm f = p.make();
  ASSERT_TRUE(f.apply().ok);
  EXPECT_EQ(p.get("TNC", "ONAIR"), "3");
  p.dir.write("port1.ini", "[TNC]\nTYPE=DRSI PCPA-4 1296\nONAIR=0\n[COMMUNICATION]\nCHANA=9600\n");
  SetupOptionsForm g = p.make(1);
  ASSERT_TRUE(g.apply().ok);
  EXPECT_EQ(p.get("TNC", "ONAIR", 1), "3");
}

// All 25 characters are stored, but loading keeps the first 19. Applying the reloaded form then
// writes the 19 characters it holds.
TEST(SetupOptionsForm, LongDescriptionStoredWholeShownCut) {
  Page p;
  SetupOptionsForm f = p.make();
  f.modelChosen(modelIndex("KPC3"));
  f.descriptions[0] = "1234567890123456789012345";
  ASSERT_TRUE(f.apply().ok);
  EXPECT_EQ(p.get("TNC", "FREQUENCY"), "1234567890123456789012345");
  SetupOptionsForm g = p.make();
  EXPECT_EQ(g.descriptions[0], "1234567890123456789");
  ASSERT_TRUE(g.apply().ok);
  EXPECT_EQ(p.get("TNC", "FREQUENCY"), "1234567890123456789");
}

// Ports count from 0, so with PORTS=3 the next free number is 3. The KAM's second radio port gets
// that file, with MAINPORT pointing back to port 0 and its own serial port disabled.
TEST(SetupOptionsForm, DualPortTakesTheNextPortNumberOnce) {
  Page p;
  profile::writeString("MAIN", "PORTS", "3", p.mainIni());
  SetupOptionsForm f = p.make();
  f.modelChosen(modelIndex("KAM"));
  f.descriptions[1] = "433.650 9600";
  ASSERT_TRUE(f.apply().ok);
  EXPECT_EQ(profile::getInt("MAIN", "PORTS", 0, p.mainIni()), 4);
  EXPECT_EQ(p.get("DUALPORT", "SECONDPORT"), "3");
  EXPECT_EQ(p.get("DUALPORT", "SERIALPORT", 3), "DISABLE");
  EXPECT_EQ(p.get("DUALPORT", "MAINPORT", 3), "0");
  EXPECT_EQ(p.get("TNC", "TYPE", 3), "KAM");
  EXPECT_EQ(p.get("TNC", "KISSID", 3), "16");
  EXPECT_EQ(p.get("TNC", "FREQUENCY", 3), "433.650 9600");
  EXPECT_EQ(p.get("COMMUNICATION", "PORT", 3), "COM2:");
  EXPECT_EQ(p.get("TNC", "MULTIPORT", 3), "2");

  // The reloaded form must reuse the number in SECONDPORT. If it took a fresh one, each save would
  // add a port and PORTS would read 5 here.
  SetupOptionsForm g = p.make();
  EXPECT_EQ(g.descriptions[1], "433.650 9600");
  ASSERT_TRUE(g.apply().ok);
  EXPECT_EQ(profile::getInt("MAIN", "PORTS", 0, p.mainIni()), 4);
  EXPECT_EQ(p.get("DUALPORT", "SECONDPORT"), "3");
}

// A number under [DUALPORT] does not prove that the file belongs to this device. Port 1 must stay
// as it is, so fresh numbers are taken from 3 upwards and PORTS grows by three, to 6.
TEST(SetupOptionsForm, QuadPortNeverTakesAnotherDevicesFile) {
  Page p;
  profile::writeString("MAIN", "PORTS", "3", p.mainIni());
  // SECONDPORT names port 1, which is a TNC of its own.
  p.dir.write("port0.ini", "[DUALPORT]\nSECONDPORT=1\nTHIRDPORT=2\nFORTHPORT=3\n");
  p.dir.write("port1.ini", "[TNC]\nTYPE=KPC3\n");
  SetupOptionsForm f = p.make();
  f.modelChosen(modelIndex("USCC4 Ports BayCom"));
  ASSERT_TRUE(f.apply().ok);
  EXPECT_EQ(p.dir.read("port1.ini"), "[TNC]\nTYPE=KPC3\n");
  EXPECT_EQ(p.get("DUALPORT", "SECONDPORT"), "3");
  EXPECT_EQ(p.get("DUALPORT", "FORTHPORT"), "5");
  EXPECT_EQ(profile::getInt("MAIN", "PORTS", 0, p.mainIni()), 6);
  EXPECT_EQ(p.get("TNC", "KISSID", 5), "48");
}

// Each row spoils one field, and apply() must name its control. A line break is refused because
// the value would run on into a second line of the INI file, where TYPE=x would become a key of
// its own.
TEST(SetupOptionsForm, BadFieldsAreRefusedAndNothingIsWritten) {
  struct Case {
    const char* what;
    std::function<void(SetupOptionsForm&)> edit;
    int control;
  } cases[] = {
      {"no model", [](SetupOptionsForm& f) { f.model = -1; }, SetupOptionsForm::kModel},
      {"buffer text", [](SetupOptionsForm& f) { f.buffer = "ten"; }, SetupOptionsForm::kBuffer},
      {"buffer huge", [](SetupOptionsForm& f) { f.buffer = "99999999999"; },
       SetupOptionsForm::kBuffer},
      {"kiss id odd", [](SetupOptionsForm& f) { f.kissIds[0] = "7"; }, 712},
      {"kiss id big", [](SetupOptionsForm& f) { f.kissIds[0] = "256"; }, 712},
      {"kiss id negative", [](SetupOptionsForm& f) { f.kissIds[0] = "-16"; }, 712},
      {"line break", [](SetupOptionsForm& f) { f.descriptions[0] = "a\nTYPE=x"; }, 1432},
      {"command break", [](SetupOptionsForm& f) { f.commands[1] = "KISS\rON"; }, 707},
      {"no room", [](SetupOptionsForm& f) { f.portCount = 4; }, SetupOptionsForm::kQuad},
  };
  for (const Case& c : cases) {
    Page p;
    profile::writeString("MAIN", "PORTS", "8", p.mainIni());
    p.dir.write("port0.ini", "[TNC]\nTYPE=KPC3\n");
    SetupOptionsForm f = p.make();
    c.edit(f);
    Outcome o = f.apply();
    EXPECT_FALSE(o.ok) << c.what;
    EXPECT_EQ(o.control, c.control) << c.what;
    EXPECT_FALSE(o.message.empty()) << c.what;
    // The unchanged file shows that the checks run before the first write, so a refusal cannot
    // leave a half-updated port.
    EXPECT_EQ(p.dir.read("port0.ini"), "[TNC]\nTYPE=KPC3\n") << c.what;
  }
}

TEST(SetupOptionsForm, UnwritableDirectoryIsReportedWithThePath) {
  // A working directory that is a plain file cannot be written, even by root.
  Page p;
  p.dir.write("blocked", "");
  std::string dir = p.dir.file("blocked");
  // Built by hand because make() uses the fixture's own directory. openResource stays unset, as
  // KPC3 has no resource dialog.
  SetupOptionsForm f(dir, dir + "/KVXPE.INI", portFilePath(dir, 0), 0, false, {}, p.added);
  f.load();
  f.modelChosen(modelIndex("KPC3"));
  Outcome o = f.apply();
  EXPECT_FALSE(o.ok);
  EXPECT_NE(o.message.find(dir + "/port0.INI"), std::string::npos) << o.message;
  EXPECT_NE(o.message.find("Not a directory"), std::string::npos) << o.message;
}

// Applying a page twice must count its card once. The next page reads that count, so its card
// starts at KISS id 32, after the two ports of the first.
TEST(SetupOptionsForm, NewCardsAreCountedOncePerPage) {
  Page p;
  SetupOptionsForm f = p.make(2, true);
  f.modelChosen(modelIndex("DRSI PCPA-1"));
  ASSERT_TRUE(f.apply().ok);
  ASSERT_TRUE(f.apply().ok);
  EXPECT_EQ(p.added.drsi, 1);
  SetupOptionsForm g = p.make(4, true);
  g.modelChosen(modelIndex("DRSI PCPA-1"));
  EXPECT_EQ(g.kissIds[0], "32");
  EXPECT_EQ(p.opened.back().knownDrsiCards, 1);
}

// Speeds outside the list, such as 38400 or a negative value, fall back to class 0.
TEST(OnAirIndex, SpeedsGiveTheirClass) {
  const std::pair<long, int> cases[] = {{300, 0},  {1200, 0},  {2400, 1},  {4800, 2},
                                        {9600, 3}, {19200, 4}, {38400, 0}, {-5, 0}};
  for (auto [speed, index] : cases) EXPECT_EQ(onAirIndexOfSpeed(speed), index) << speed;
}

// The device behind a COM name belongs to the main file, not the port file. A refused entry, such
// as the bare name ttyUSB1 or a text with a line break, leaves the stored device as it was.
TEST(SetupOptionsForm, DeviceOfThePortNameGoesToTheMainSettings) {
  struct Case {
    const char* stored;  // [COMPORTS] COM1 before, "" for none
    const char* typed;
    const char* written;  // [COMPORTS] COM1 after, "<none>" for no key
    bool accepted;
  } cases[] = {
      {"", "/dev/ttyS0", "<none>", true},  // the default stays a default
      {"", "", "<none>", true},            // an empty field changes nothing
      {"", "/dev/pts/7", "/dev/pts/7", true},
      {"/dev/ttyUSB0", "tcp:localhost:8001", "tcp:localhost:8001", true},
      {"/dev/ttyUSB0", "ttyUSB1", "/dev/ttyUSB0", false},
      {"/dev/ttyUSB0", "/dev/tty\nUSB1", "/dev/ttyUSB0", false},
  };
  for (const Case& c : cases) {
    Page p;
    if (*c.stored) profile::writeString("COMPORTS", "COM1", c.stored, p.mainIni());
    SetupOptionsForm f = p.make();
    f.modelChosen(modelIndex("TAPR TNC2"));
    // A new port file starts on COM2:, so COM1 is picked to make [COMPORTS] COM1 the key under
    // test.
    f.serialPortChosen(0);
    EXPECT_EQ(f.device, *c.stored ? c.stored : "/dev/ttyS0");
    f.device = c.typed;
    Outcome o = f.apply();
    EXPECT_EQ(o.ok, c.accepted) << c.typed;
    EXPECT_EQ(o.control, c.accepted ? 0 : int(SetupOptionsForm::kDevice)) << c.typed;
    EXPECT_EQ(profile::getString("COMPORTS", "COM1", "<none>", 100, p.mainIni()), c.written)
        << c.typed;
  }
}

}  // namespace
}  // namespace kvx::setup
