#include "common/platform/profile.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

using test::TempDir;

const char* kSample =
    "; settings\r\n"
    "[Tnc]\r\n"
    "  Timer = 150  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "Empty=\r\n"
    "Neg=-12abc\r\n"
    "Hex=0x1F\r\n"
    "Junk=abc\r\n"
    "Huge=99999999999\r\n"
    "\r\n"
    "[MAIN]\r\n"
    "PORTS=2\r\n"
    "[tnc]\r\n"
    "Timer=999\r\n";

TEST(Profile, ReadsTheWayWindowsDoes) {
  TempDir d;
  d.write("KVXPE.INI", kSample);
  const std::string f = d.file("KVXPE.INI");
  struct Row {
    const char *section, *key, *def;
    size_t size;
    const char* want;
  } rows[] = {
      {"TNC", "TIMER", "", 100, "150"},          // case-insensitive, blanks trimmed
      {"tnc", "quoted", "", 100, "  spaced  "},  // one pair of quotes removed
      {"TNC", "Single", "", 100, "x"},
      {"TNC", "Half", "", 100, "\"open"},         // unmatched quote stays
      {"TNC", "Empty", "def", 100, ""},           // present but empty: not the default
      {"TNC", "Missing", "dflt  ", 100, "dflt"},  // default, trailing blanks cut
      {"NOSECTION", "PORTS", "zz", 100, "zz"},
      {"TNC", "TIMER", "", 3, "15"},  // cut to the buffer
      {"TNC", "TIMER", "", 1, ""},
      {"MAIN", "PORTS", "", 100, "2"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(profile::getString(r.section, r.key, r.def, r.size, f), r.want)
        << r.section << "/" << r.key;
  }
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(profile::getString("TNC", "TIMER", "", buf, 3, f), 2u);
  EXPECT_STREQ(buf, "15");
  EXPECT_EQ(buf[3], 'x');  // nothing written past the size given
}

TEST(Profile, IntegersAsWindowsReadsThem) {
  TempDir d;
  d.write("a.ini", kSample);
  const std::string f = d.file("a.ini");
  EXPECT_EQ(profile::getInt("TNC", "TIMER", 7, f), 150);
  EXPECT_EQ(profile::getInt("TNC", "Neg", 7, f), -12);  // sign, leading digits
  EXPECT_EQ(profile::getInt("TNC", "Hex", 7, f), 31);
  EXPECT_EQ(profile::getInt("TNC", "Junk", 7, f), 0);   // no digits: 0
  EXPECT_EQ(profile::getInt("TNC", "Empty", 7, f), 7);  // empty: the default
  EXPECT_EQ(profile::getInt("TNC", "Missing", -3, f), -3);
  EXPECT_EQ(profile::getInt("TNC", "Huge", 0, f), int32_t(uint32_t(99999999999ull)));  // wraps
}

TEST(Profile, WritesKeepEveryOtherLine) {
  TempDir d;
  d.write("a.ini", kSample);
  const std::string f = d.file("a.ini");
  ASSERT_TRUE(profile::writeString("tnc", "timer", "200", f));   // replace in place
  ASSERT_TRUE(profile::writeString("MAIN", "DIALUP", "1", f));   // new key at section end
  ASSERT_TRUE(profile::writeString("NEW", "KEY", "v", f));       // new section at the end
  ASSERT_TRUE(profile::writeString("TNC", "Junk", nullptr, f));  // null deletes
  const std::string out = d.read("a.ini");
  EXPECT_EQ(out,
            "; settings\r\n"
            "[Tnc]\r\n"
            "timer=200\r\n"
            "Quoted=\"  spaced  \"\r\n"
            "Single='x'\r\n"
            "Half=\"open\r\n"
            "Empty=\r\n"
            "Neg=-12abc\r\n"
            "Hex=0x1F\r\n"
            "Huge=99999999999\r\n"
            "\r\n"
            "[MAIN]\r\n"
            "PORTS=2\r\n"
            "DIALUP=1\r\n"
            "[tnc]\r\n"
            "Timer=999\r\n"
            "\r\n"
            "[NEW]\r\n"
            "KEY=v\r\n");
  EXPECT_EQ(profile::getInt("TNC", "TIMER", 0, f), 200);
}

TEST(Profile, CreatesFileAndFindsNamesWithoutCase) {
  TempDir d;
  ASSERT_TRUE(profile::writeString("TNC", "TYPE", "KPC", d.file("port0.INI")));
  EXPECT_EQ(d.read("port0.INI"), "[TNC]\nTYPE=KPC\n");
  // The engine asks for port0.ini and finds port0.INI.
  EXPECT_EQ(profile::getString("TNC", "TYPE", "", 10, d.file("port0.ini")), "KPC");
  ASSERT_TRUE(profile::writeString("TNC", "AUTO", "1", d.file("PORT0.ini")));
  EXPECT_FALSE(d.exists("PORT0.ini"));
  EXPECT_EQ(profile::keyNames("tnc", d.file("port0.INI")),
            (std::vector<std::string>{"TYPE", "AUTO"}));
  EXPECT_TRUE(profile::deleteSection("TNC", d.file("port0.ini")));
  EXPECT_TRUE(profile::sectionNames(d.file("port0.ini")).empty());
}

TEST(Profile, GarbageNeverHurts) {
  TempDir d;
  std::string junk;
  for (int i = 0; i < 5000; ++i) junk.push_back(char((i * 7919) & 0xFF));
  junk += "\n[X]\nK=" + std::string(100000, 'v');  // a huge line, no final newline
  d.write("g.ini", junk);
  const std::string f = d.file("g.ini");
  EXPECT_EQ(profile::getString("X", "K", "", 300, f), std::string(299, 'v'));
  EXPECT_EQ(profile::getInt("X", "K", 5, f), 0);
  ASSERT_TRUE(profile::writeString("X", "L", "1", f));
  EXPECT_EQ(profile::getInt("X", "L", 0, f), 1);
  EXPECT_EQ(profile::getString("X", "K", "", 300, f), std::string(299, 'v'));
  EXPECT_EQ(profile::getString("Y", "K", "none", 300, d.file("missing.ini")), "none");
  EXPECT_FALSE(profile::writeString("X", "K", "1", d.file("no/such/dir/a.ini")));
}

}  // namespace
}  // namespace kvx
