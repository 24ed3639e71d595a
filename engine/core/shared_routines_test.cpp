/*
 * Pins the exact results of the shared routines and of the bounded monitor line, mostly by
 * comparing whole strings. The language test works on real files in a temporary directory, and its
 * steps build on each other: each choice of language sees the files written so far. The text test
 * likewise carries one string through its calls, so a changed step shifts every later expectation.
 */
#include "engine/core/shared_routines.h"

#include <gtest/gtest.h>

#include "common/platform/profile.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

// Returns a copy, because the view points into the local line and would dangle after the return.
std::string payload(const std::string& bytes, int format) {
  MonitorLine line;
  appendMonitorPayload(line, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), format);
  return std::string(line.view());
}

TEST(SharedRoutines, MonitorFormats) {
  // In format 1 the hex column is padded to 48 characters, 3 for each of 16 bytes. Five bytes take
  // 15 and leave 33 spaces; four take 12 and leave 36.
  struct Row {
    std::string bytes;
    int format;
    std::string want;
  } rows[] = {
      {"A\r\nB", 0, "A\rB\r"},
      {std::string("x\0y", 3), 0, "x.y\r"},
      {"ends\r", 0, "ends\r"},
      {"", 0, "\r"},
      {"\n\n\r\r", 0, "\r"},
      {"ABCDE", 1, "0000  41 42 43 44 45 " + std::string(33, ' ') + " | ABCDE\r\r"},
      {std::string("\t\r\n\0", 4), 1, "0000  09 0D 0A 00 " + std::string(36, ' ') + " | ....\r\r"},
      {"", 1, "\r"},
      {"ok", 7, ""},
      {"ok", -1, ""},
  };
  for (const Row& r : rows) EXPECT_EQ(payload(r.bytes, r.format), r.want) << r.format;

  // 32 bytes in format 1: two lines and the closing one.
  const std::string two = payload(std::string(32, 'z'), 1);
  EXPECT_EQ(two.substr(0, 6), "0000  ");
  EXPECT_NE(two.find("\r0010  "), std::string::npos);
  EXPECT_EQ(std::count(two.begin(), two.end(), '\r'), 3);
  // 130 bytes in format 2: offsets 0000, 0040 and 0080.
  std::string bytes(130, 'q');
  // The CR and the NUL must show as dots inside the row. They must not break it, so the first row
  // still holds 64 characters: q, two dots and 61 more q.
  bytes[1] = '\r';
  bytes[2] = 0;
  const std::string three = payload(bytes, 2);
  EXPECT_EQ(three, "0000  q..q" + std::string(60, 'q') + "\r0040  " + std::string(64, 'q') +
                       "\r0080  qq\r");
}

TEST(SharedRoutines, TimeStampAndLocalTime) {
  MonitorLine line;
  std::tm t{};
  t.tm_hour = 7;
  t.tm_min = 5;
  t.tm_sec = 9;
  appendTimeStamp(line, t);
  EXPECT_EQ(line.view(), ">[07:05:09]\r");
  // Local time must equal UTC for the fixed epoch values below to hold on any machine; tzset makes
  // the new zone take effect.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(localToEpoch(1970, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(localToEpoch(2001, 9, 9, 1, 46, 40), 1000000000);
}

TEST(SharedRoutines, LanguageLookup) {
  test::TempDir d;
  chooseLanguage(d.path(), d.file("KVXPE.INI"), 1031);
  EXPECT_EQ(profile::getInt("LANGUAGE", "LANGUAGE", 0, d.file("KVXPE.INI")), 1031);
  EXPECT_EQ(helpFileName(), "kvxpe.hlp");
  // Written after the language was chosen, so the lookups must find a file that did not exist at
  // that moment.
  d.write("1031.lng", "[SERIAL]\nNOOPEN=Kein Port\\n offen\nLONG=" + std::string(400, 'x') + "\n");
  // A missing key: the default, with its line breaks.
  EXPECT_STREQ(lookupMessage("SERIAL", "NOTNC", "TNC\\nmissing"), "TNC\n\rmissing");
  EXPECT_STREQ(lookupMessage("SERIAL", "NOOPEN", "x"), "Kein Port\n\r offen");
  EXPECT_EQ(std::string(lookupMessage("SERIAL", "LONG", "")).size(), 255u);
  EXPECT_EQ(lookupMenuText("SERIAL", "NOOPEN", "x"), "Kein Port\\n offen");
  EXPECT_EQ(lookupMenuText("SERIAL", "LONG", "", 100).size(), 100u);
  d.write("KVXPE1031.hlp", "");
  // Chosen again because the help file name is settled in this call, and the language's own help
  // file exists only now.
  chooseLanguage(d.path(), d.file("KVXPE.INI"), 1031);
  EXPECT_EQ(helpFileName(), "KVXPE1031.hlp");
  chooseLanguage(d.path(), d.file("KVXPE.INI"), 1033);
  EXPECT_STREQ(lookupMessage("SERIAL", "NOOPEN", "Can't Open"), "Can't Open");
}

TEST(SharedRoutines, TextFunctions) {
  std::string s = "A*,B*,C*";
  EXPECT_EQ(countChar(s, '*'), 3u);
  EXPECT_EQ(deleteChars(s, '*', 2), 2u);
  EXPECT_EQ(s, "A,B,C*");
  EXPECT_EQ(findText(s, "B,"), 2u);
  EXPECT_EQ(findText(s, "Z"), std::string::npos);
  EXPECT_TRUE(deleteText(s, ",B"));
  EXPECT_FALSE(deleteText(s, "Q"));
  insertText(s, 1, "--");
  EXPECT_EQ(s, "A--,C*");
  // Position 99 is past the end of the six characters, so the text is appended.
  insertText(s, 99, "!");
  EXPECT_EQ(s, "A--,C*!");
  std::string init = "^[1P^A";
  EXPECT_EQ(replaceChar(init, '^', char(27)), 2u);
  EXPECT_EQ(init,
            "\x1b[1P\x1b"
            "A");
  std::string r = "a\\nb\\nc";
  EXPECT_EQ(replaceText(r, "\\n", "\n\r"), 2u);
  EXPECT_EQ(r, "a\n\rb\n\rc");
}

TEST(MonitorLineBound, CutsAtALineEndAndNeverOverflows) {
  MonitorLine line;
  line.append("head\r");
  // The text has no line end of its own, yet the cut line must still end in a carriage return.
  line.append(std::string(5000, 'x'));
  EXPECT_TRUE(line.truncated());
  EXPECT_EQ(line.size(), kMonitorLineMax);
  EXPECT_TRUE(line.endsWith('\r'));
  line.append("more");
  line.appendf("%d", 5);
  EXPECT_EQ(line.size(), kMonitorLineMax);
  line.clear();
  line.appendf("%s", std::string(600, 'y').c_str());  // longer than the scratch buffer
  EXPECT_EQ(line.size(), 600u);
}

}  // namespace
}  // namespace kvx
