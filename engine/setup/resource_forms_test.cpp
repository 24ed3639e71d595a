/*
 * Covers the resource dialogs from proposal to stored file: what each shows at first, what options
 * mode leaves alone, what sysfs yields, and which values are refused. Dialog supplies a temporary
 * port file and a FixedSource whose answer the test sets, so serial lookups do not depend on the
 * machine. A port file has to be written before make(), because make() loads the form.
 */
#include "engine/setup/resource_forms.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/platform/profile.h"
#include "tests/support/temp_dir.h"

namespace kvx::setup {
namespace {

// Returns whatever answer holds, empty by default, and records the name it was asked for. An empty
// asked therefore shows that the form never called it.
struct FixedSource : PortResourceSource {
  std::optional<PortResources> answer;
  std::string asked;
  std::optional<PortResources> find(const std::string& port) override {
    asked = port;
    return answer;
  }
};

// The form made here keeps a pointer to source, so the Dialog must outlive it.
struct Dialog {
  test::TempDir dir;
  FixedSource source;
  std::string file() const { return dir.file("port0.ini"); }
  ResourceForm make(ResourceDialog d, int variant = 0, const char* port = "", bool options = false,
                    int drsi = 0) {
    ResourceForm f(d, variant, port, options, file(), drsi, &source);
    f.load();
    return f;
  }
  std::string get(const char* k) const {
    return profile::getString("COMMUNICATION", k, "<none>", 300, file());
  }
};

TEST(ResourceForm, ProposedValues) {
  // Each row gives the dialog's inputs, the port file's text and the values expected by control
  // id. A row may list just the controls that matter to it.
  struct Case {
    const char* what;
    ResourceDialog dialog;
    int variant;
    const char* port;
    int drsiCards;
    const char* file;
    std::vector<std::pair<int, const char*>> shown;
  } cases[] = {
      {"COM2 not found", ResourceDialog::SerialPort, 0, "COM2:", 0, "", {{101, "2f8"}, {102, "3"}}},
      {"COM1 not found",
       ResourceDialog::YamSerialPort,
       0,
       "COM1:",
       0,
       "",
       {{101, "3f8"}, {102, "4"}, {106, "YAM110.MCS"}}},
      {"COM5 not found",
       ResourceDialog::SerialPort,
       0,
       "COM5:",
       0,
       "",
       {{101, "No value Found"}, {102, "No value Found"}}},
      {"LPT1", ResourceDialog::PrinterPort, 0, "LPT1:", 0, "", {{101, "37C"}, {102, "7"}}},
      {"LPT3", ResourceDialog::PrinterPort, 0, "LPT3:", 0, "", {{101, "278"}, {102, "5"}}},
      {"printer port 5", ResourceDialog::PrinterPort, 0, "COM5:", 0, "", {{101, "No value Found"}}},
      {"third DRSI card",
       ResourceDialog::Drsi,
       4,
       "",
       2,
       "",
       {{102, "1200"}, {103, "9600"}, {105, "308"}, {106, "7"}}},
      {"fifth DRSI card",
       ResourceDialog::Drsi,
       3,
       "",
       4,
       "[COMMUNICATION]\nCOMBASE=320\n",
       {{102, "300"}, {105, "320"}}},
      {"PSA zero",
       ResourceDialog::Psa,
       0,
       "",
       0,
       "[COMMUNICATION]\nCOMBASE=0\nIRQ=05\n",
       {{105, "220"}, {106, "7"}}},
      {"PSA stored",
       ResourceDialog::Psa,
       0,
       "",
       0,
       "[COMMUNICATION]\nCOMBASE=240\nIRQ=5\n",
       {{105, "240"}, {106, "5"}}},
      {"USCC file",
       ResourceDialog::Uscc,
       4,
       "",
       0,
       "",
       {{108, "9600"}, {118, "1"}, {112, "0"}, {105, "300"}}},
      {"OptoSCC file", ResourceDialog::OptoScc, 0, "", 0, "", {{115, "4"}, {105, "150"}}},
      {"PetSCC file", ResourceDialog::PetScc, 0, "", 0, "", {{114, "1"}, {106, "7"}}},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case keeps one row's file from feeding the next.
    Dialog d;
    // An empty text means no port file at all, so the table defaults apply.
    if (*c.file) d.dir.write("port0.ini", c.file);
    ResourceForm f = d.make(c.dialog, c.variant, c.port, false, c.drsiCards);
    for (auto [id, text] : c.shown) EXPECT_EQ(f.values[id], text) << c.what << " " << id;
  }
}

TEST(ResourceForm, OptionsModeShowsTheFile) {
  Dialog d;
  d.dir.write("port0.ini", "[COMMUNICATION]\nCOMBASE=3e8\nIRQ=11\n");
  ResourceForm f = d.make(ResourceDialog::SerialPort, 0, "", true);
  EXPECT_EQ(f.values[101], "3e8");
  EXPECT_EQ(f.values[102], "11");
  // The source was not asked, so stored values cannot be replaced by found ones.
  EXPECT_EQ(d.source.asked, "");
}

TEST(ResourceForm, FoundResourcesAreProposedWithANote) {
  Dialog d;
  // These differ from the table defaults 2f8 and 3, so the values below can only come from the
  // source.
  d.source.answer = PortResources{"3e8", 5, "/sys/class/tty/ttyS2"};
  ResourceForm f = d.make(ResourceDialog::SerialPort, 0, "COM3:");
  EXPECT_EQ(d.source.asked, "COM3");
  EXPECT_EQ(f.values[101], "3e8");
  EXPECT_EQ(f.values[102], "5");
  EXPECT_EQ(f.note,
            "The Follow values found in the registry for /sys/class/tty/ttyS2. Check if ok.");
  ASSERT_TRUE(f.apply().ok);
  // The exact text also fixes the order of the keys, which follows the field table.
  EXPECT_EQ(d.dir.read("port0.ini"), "[COMMUNICATION]\nCOMBASE=3e8\nIRQ=5\n");
}

TEST(ResourceForm, SysfsGivesTheUartOfTheMappedDevice) {
  test::TempDir sys;
  ::mkdir(sys.file("class").c_str(), 0755);
  ::mkdir(sys.file("class/tty").c_str(), 0755);
  ::mkdir(sys.file("class/tty/ttyS1").c_str(), 0755);
  ::mkdir(sys.file("class/tty/ttyS4").c_str(), 0755);
  // Prefix and capitals as given here must come out as plain 2f8.
  sys.write("class/tty/ttyS1/port", "0x2F8\n");
  sys.write("class/tty/ttyS1/irq", "3\n");
  sys.write("class/tty/ttyS4/port", "0x0\n");  // no UART behind it
  sys.write("class/tty/ttyS4/irq", "0\n");
  test::TempDir work;
  // COM2 is left out on purpose and still leads to ttyS1. COM4 points at a USB adapter, which has
  // no UART address to report.
  work.write("KVXPE.INI", "[COMPORTS]\nCOM3=/dev/ttyS4\nCOM4=/dev/ttyUSB0\n");
  SysfsPortResources s(work.file("KVXPE.INI"), sys.path());
  auto com2 = s.find("COM2");
  ASSERT_TRUE(com2);
  EXPECT_EQ(com2->base, "2f8");
  EXPECT_EQ(com2->irq, 3u);
  EXPECT_EQ(com2->where, sys.path() + "/class/tty/ttyS1");
  EXPECT_FALSE(s.find("COM3"));
  EXPECT_FALSE(s.find("COM4"));
  EXPECT_FALSE(s.find("COM9"));
}

TEST(ResourceForm, TwoChannelUsccLeavesTheOtherChannelsAlone) {
  Dialog d;
  // Both keys belong to channels that variant 2 does not use, and both differ from their defaults,
  // so a stray write would show.
  d.dir.write("port0.ini", "[COMMUNICATION]\nCHAN2=4800\nCHAN3NRZ=0\n");
  ResourceForm f = d.make(ResourceDialog::Uscc, 2);
  EXPECT_FALSE(f.enabled(107));
  EXPECT_FALSE(f.enabled(119));
  EXPECT_TRUE(f.enabled(103));
  f.values[103] = "9600";
  f.values[113] = "1";
  // Validation skips disabled fields, so this must not block the apply below.
  f.values[107] = "garbage in a disabled field";
  ASSERT_TRUE(f.apply().ok);
  EXPECT_EQ(d.get("CHAN2"), "4800");
  EXPECT_EQ(d.get("CHAN3NRZ"), "0");
  // A key that was absent for an unused channel is not created either.
  EXPECT_EQ(d.get("CHAN3"), "<none>");
  EXPECT_EQ(d.get("CHAN1"), "9600");
  EXPECT_EQ(d.get("CHAN0EXTCLC"), "1");
  // Fields in use are written even when the file lacked them, here with the default.
  EXPECT_EQ(d.get("COMBASE"), "300");
}

TEST(ResourceForm, BadValuesAreRefused) {
  struct Case {
    ResourceDialog dialog;
    int id;
    std::string value;
  } cases[] = {
      {ResourceDialog::SerialPort, 101, "No value Found"},
      {ResourceDialog::SerialPort, 101, "12345"},
      {ResourceDialog::SerialPort, 102, "256"},
      {ResourceDialog::SerialPort, 102, ""},
      {ResourceDialog::Drsi, 102, "fast"},
      {ResourceDialog::OptoScc, 112, "6"},
      {ResourceDialog::YamSerialPort, 106, "a\nb"},
      {ResourceDialog::YamSerialPort, 106, std::string(260, 'x')},
  };
  for (const Case& c : cases) {
    Dialog d;
    // Options mode keeps the proposals out. With no port file the other fields hold valid
    // defaults, so the one bad value is the sole cause of the refusal.
    ResourceForm f = d.make(c.dialog, 1, "COM2:", true);
    f.values[c.id] = c.value;
    Outcome o = f.apply();
    EXPECT_FALSE(o.ok) << c.value;
    EXPECT_EQ(o.control, c.id);
    // The refusal comes before any write, so no file appears.
    EXPECT_FALSE(d.dir.exists("port0.ini"));
  }
}

}  // namespace
}  // namespace kvx::setup
