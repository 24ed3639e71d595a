/*
 * Checks the settings functions against real files in temporary directories. The tests write a
 * file, either through the settings functions or as raw text, read it back, and compare the result
 * with the defaults, the limits or the written values. Some also go through the profile functions
 * directly to see what was stored. The pure conversions for placement, font heights and tokens are
 * checked with tables of inputs and results.
 */
#include "terminal/core/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/platform/profile.h"
#include "tests/support/temp_dir.h"

namespace kvx::term {
namespace {

TEST(TerminalSettings, EveryKeyHasItsDefaultAndReadsBackWhatWasWritten) {
  test::TempDir d;
  const std::string f = d.file(kSettingsFileName);
  for (const KeyInfo& k : kKeys) {
    // The file does not exist yet, so these reads must give the table's defaults.
    EXPECT_EQ(readText(f, k.key), k.def) << k.section << "/" << k.name;
    // Comparing addresses proves that the rows stand in the order of Key, which keyInfo depends on
    // when it uses the enum as an index.
    EXPECT_EQ(&keyInfo(k.key), &k);
  }
  const StartupSettings s = readStartup(f);
  EXPECT_EQ(s.cmdShow, 1);
  EXPECT_FALSE(s.place);
  EXPECT_DOUBLE_EQ(s.spliter, 0.8);
  EXPECT_EQ(s.myCall, "QQ0KVX");
  EXPECT_TRUE(s.oemAnsi);
  EXPECT_TRUE(s.qra);
  EXPECT_EQ(s.qraId, "KvxTerminal::Remote Control Available");
  EXPECT_EQ(s.monitorFlags, 4);
  EXPECT_EQ(s.beaconEvery, 0);
  EXPECT_EQ(s.beaconFile, "BEACON.TXT");
  EXPECT_EQ(s.monitorScrollBuffer, 200);
  EXPECT_EQ(s.myCallColor, 255u);
  EXPECT_EQ(s.headerColor, 16711680u);
  EXPECT_TRUE(s.fontsEnable);
  EXPECT_EQ(s.font, ScreenFont{});
  EXPECT_EQ(readUnprotoCall(f), "CQ");
  EXPECT_EQ(readPacLen(f), 230);
  // The same key gave 200 for the monitor above; a connection window reads it with its own
  // default.
  EXPECT_EQ(readWindowScrollBuffer(f), 100);
  EXPECT_EQ(readWelcomeFile(f), "WL.TXT");
  EXPECT_FALSE(readYappMax(f));

  // Written values come back, each cut to the size it is read with.
  for (const KeyInfo& k : kKeys) {
    // Five characters longer than the read buffer, so that the cut to size - 1 shows for each key.
    const std::string v = std::string(k.size + 5, 'x');
    ASSERT_TRUE(write(f, k.key, "17"));
    EXPECT_EQ(readInt(f, k.key), 17) << k.name;
    ASSERT_TRUE(write(f, k.key, v));
    EXPECT_EQ(readText(f, k.key), v.substr(0, k.size - 1)) << k.name;
  }
  // Every key lives in its own section of the one file.
  EXPECT_EQ(profile::sectionNames(f),
            (std::vector<std::string>{"WINDOW", "PANE", "PACKET", "FONTS"}));
}

TEST(TerminalSettings, GarbageAndHugeValuesStayWithinWhatTheTerminalCanUse) {
  test::TempDir d;
  // SPILTER is not a known name and is ignored; the 1e999 under the real name overflows a double
  // and must lead back to 0.8.
  d.write(kSettingsFileName,
          "[PACKET]\nMYCALL=QQ1ABCDEFGHIJ\nPACLEN=-5\nSCROLLBUFFER=-40\n"
          "BEACONEVERY=-3600\nMYCALLCOLOR=-1\nMONITOR=junk\n"
          "[PANE]\nSPILTER=x\nSPLITER=1e999\n[FONTS]\nHEIGHT=2147483647\nSET=9999\nBOLD=-5\n"
          "[WINDOW]\nPLACE=1,2,3\n");
  const std::string f = d.file(kSettingsFileName);
  const StartupSettings s = readStartup(f);
  EXPECT_EQ(s.myCall, "QQ1ABCDEF");  // 9 characters used on the link
  EXPECT_EQ(readPacLen(f), 1);
  EXPECT_EQ(s.monitorScrollBuffer, 1);
  EXPECT_EQ(s.beaconEvery, 0);
  EXPECT_EQ(s.myCallColor, 0xFFFFFFu);
  // Text that is no number reads as 0 and not as the default of 4, which applies when the key is
  // absent.
  EXPECT_EQ(s.monitorFlags, 0);
  EXPECT_DOUBLE_EQ(s.spliter, 0.8);
  EXPECT_EQ(s.font.height, kMaxFontHeight);
  EXPECT_EQ(s.font.charSet, 255);
  EXPECT_EQ(s.font.weight, 0);
  EXPECT_FALSE(s.place);
  // The same path is read again after the change, so the readers must not hold on to earlier
  // values.
  d.write(kSettingsFileName, "[PACKET]\nPACLEN=100000\nSCROLLBUFFER=100000\n");
  EXPECT_EQ(readPacLen(f), kMaxPacLen);
  EXPECT_EQ(readWindowScrollBuffer(f), kMaxScrollLines);

  // A settings file that cannot be read (here a directory) gives the
  // defaults, and a write to it fails rather than pretending.
  test::TempDir e;
  // A directory in the file's place makes opening it for writing fail whatever rights the user
  // running the test has.
  ASSERT_EQ(::mkdir(e.file(kSettingsFileName).c_str(), 0700), 0);
  const std::string g = e.file(kSettingsFileName);
  EXPECT_EQ(readStartup(g).myCall, "QQ0KVX");
  EXPECT_FALSE(write(g, Key::Place, "x"));
}

TEST(TerminalSettings, WindowPlacementText) {
  // The row with eleven numbers is valid because parsing ends after the tenth. The overlong number
  // is refused by its digit count, and the empty field because it has no digit.
  struct Row {
    const char* text;
    bool valid;
  } rows[] = {
      {"", false},
      {"12", false},  // 2 characters or fewer are ignored
      {"0,1,-1,-1,-1,-1,10,20,810,620", true},
      {" 0, 3 ,-1,-1,-1,-1,10,20,810,620", true},
      {"0,1,-1,-1,-1,-1,10,20,810", false},  // nine numbers
      {"0,1,-1,-1,-1,-1,10,20,810,620,7", true},
      {"a,b,c,d,e,f,g,h,i,j", false},
      {"0,1,-1,-1,-1,-1,10,20,99999999999999,620", false},
      {"0,1,-1,-1,-1,-1,10,20,,620", false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(WindowPlacement::parse(r.text).has_value(), r.valid) << r.text;
  WindowPlacement p;
  // The fields not set here keep their defaults, which is where the 0 and the four -1 in the
  // expected text come from.
  p.showCmd = 3;
  p.left = 10;
  p.top = 20;
  p.right = 810;
  p.bottom = 620;
  EXPECT_EQ(p.text(), "0,3,-1,-1,-1,-1,10,20,810,620");
  EXPECT_EQ(WindowPlacement::parse(p.text()), p);

  // 0 would hide the window, and 9 and -4 are not among the cases handled; all three must end as a
  // normal window.
  struct Show {
    int stored, shown;
  } shows[] = {{0, kShowNormal},    {1, kShowNormal},    {2, kShowMinimised}, {3, kShowMaximised},
               {6, kShowMinimised}, {7, kShowMinimised}, {9, kShowNormal},    {-4, kShowNormal}};
  for (const Show& s : shows) EXPECT_EQ(effectiveShowCommand(s.stored), s.shown) << s.stored;
}

TEST(TerminalSettings, FontHeightsAndTheFontKeys) {
  // The rows with 1 and -1 over 2 have a quotient of 0 before rounding, so the direction must come
  // from the operands. 5/3 leaves remainder 2, more than half of 3, and becomes 2.
  struct Row {
    int a, b, c, want;
  } rows[] = {{10, 96, 72, 13}, {8, 96, 72, 11}, {1, 1, 2, 1},  {-1, 1, 2, -1},
              {3, 1, 2, 2},     {5, 1, 3, 2},    {7, 1, 0, -1}, {-3, -1, 2, 2}};
  for (const Row& r : rows)
    EXPECT_EQ(mulDiv(r.a, r.b, r.c), r.want) << r.a << "*" << r.b << "/" << r.c;
  EXPECT_EQ(heightForPoints(10, 96), -13);
  EXPECT_EQ(pointsForHeight(-13, 96), 10);
  EXPECT_EQ(pointsForHeight(13, 96), 10);

  test::TempDir d;
  const std::string f = d.file(kSettingsFileName);
  ScreenFont bold;
  bold.height = -13;
  bold.weight = 700;
  bold.charSet = 0;
  bold.name = "DejaVu Sans Mono";
  ASSERT_TRUE(writeFont(f, bold));
  // The file is new, so its key order is the order in which writeFont writes them.
  EXPECT_EQ(profile::keyNames("FONTS", f),
            (std::vector<std::string>{"HEIGHT", "WIDTH", "SET", "NAME", "ITALIC", "STRIKEOUT",
                                      "UNDERLINE", "BOLD", "ESCAPEMENT"}));
  // Read as raw text to show the stored form: the minus sign is kept, and BOLD holds the weight
  // itself.
  EXPECT_EQ(profile::getString("FONTS", "HEIGHT", "", 30, f), "-13");
  EXPECT_EQ(profile::getString("FONTS", "BOLD", "", 30, f), "700");
  EXPECT_EQ(readFont(f), bold);
}

TEST(TerminalSettings, FrequentCallsFromTheConnectLine) {
  struct Row {
    const char* line;
    std::vector<std::string> tokens;
  } rows[] = {
      {"CONNECT=QQ1AB QQ2CD,QQ3EF", {"CONNECT", "=", "QQ1AB", "QQ2CD", "QQ3EF"}},
      {"a<=b>=c<>d<e>f", {"a", "<=", "b", ">=", "c", "<>", "d", "<", "e", ">", "f"}},
      {"  ,, x\r\n", {"x"}},
  };
  for (const Row& r : rows) EXPECT_EQ(settingsLineTokens(r.line), r.tokens) << r.line;

  test::TempDir d;
  // "connected" counts since six letters are compared without regard to case, while CONNE is one
  // letter short. The CONNEC line under [OTHER] counts too, because the scan takes no notice of
  // sections.
  d.write(kSettingsFileName,
          "[PACKET]\r\nMYCALL=QQ1AB\r\nCONNECT=QQ9SIM QQ2CD,QQ3EF-2\r\n\r\n"
          "connected = QQ4GH\r\nCONNE=QQ5\r\n[OTHER]\r\nCONNEC = QQ6\r\n");
  EXPECT_EQ(frequentCalls(d.file(kSettingsFileName)),
            (std::vector<std::string>{"QQ9SIM", "QQ2CD", "QQ3EF-2", "QQ4GH", "QQ6"}));
  EXPECT_TRUE(frequentCalls(d.file("MISSING.INI")).empty());
}

}  // namespace
}  // namespace kvx::term
