/*
 * Checks the conversions against fixed byte values, and so depends on the iconv of the machine it
 * runs on. One test covers the two byte tables, the other the shown form and the way back from
 * Unicode.
 */
#include "terminal/core/charset.h"

#include <gtest/gtest.h>

namespace kvx::term {
namespace {

TEST(Charset, OemAndAnsiByteForByte) {
  // Stops here without the tables, since the identity fallback would fail most rows below.
  ASSERT_TRUE(charsetsAvailable());
  struct Row {
    unsigned char oem, ansi;
  } oemToAnsiRows[] = {
      {'A', 'A'},
      {0x81, 0xFC} /* u umlaut */,
      {0x84, 0xE4},
      {0xE1, 0xDF} /* sharp s */,
      {0x9C, 0xA3} /* pound */,
      {0xB3, '|'} /* a box line, the nearest */,
      {0xB0, '?'},
      {0x0D, 0x0D},
  };
  for (const Row& r : oemToAnsiRows) {
    char c = char(r.oem);
    oemToAnsi(&c, 1);
    EXPECT_EQ((unsigned char)c, r.ansi) << int(r.oem);
  }
  struct Back {
    unsigned char ansi, oem;
  } ansiToOemRows[] = {{'z', 'z'}, {0xFC, 0x81}, {0xE9, 0x82}, {0x80, '?'} /* euro */, {0x81, '?'}};
  for (const Back& r : ansiToOemRows) {
    std::string s(1, char(r.ansi));
    ansiToOem(s);
    EXPECT_EQ((unsigned char)s[0], r.oem) << int(r.ansi);
  }
}

TEST(Charset, WhatThePanesShow) {
  struct Row {
    unsigned char ansi;
    const char16_t* shown;
  } rows[] = {
      {'a', u"a"},       {'\t', u"\t"},     {'\n', u"\n"},     {'\r', u"^M"}, {0x00, u"^@"},
      {0x07, u"^G"},     {0x1B, u"^["},     {0x0C, u"^L"},     {0x7F, u"^?"}, {0x80, u"\u20AC"},
      {0x81, u"\uFFFD"}, {0xE9, u"\u00E9"}, {0x9F, u"\u0178"},
  };
  for (const Row& r : rows) EXPECT_EQ(ansiToShown(r.ansi), r.shown) << int(r.ansi);
  // The explicit length 6 carries the text past its NUL, where a plain C string would end after
  // "a".
  EXPECT_EQ(ansiToShown(std::string_view("a\0\x1b[1m", 6)), u"a^@^[[1m");
  EXPECT_EQ(unicodeToAnsi(u'\u20AC'), char(0x80));
  EXPECT_EQ(unicodeToAnsi(u'\u00FC'), char(0xFC));
  EXPECT_EQ(unicodeToAnsi(u'\u4E2D'), '?');
  EXPECT_EQ(unicodeToAnsi(u'\uFFFD'), '?');
  // The expected literal is split because 'e' is a hex digit and would be read as part of \xDF.
  EXPECT_EQ(unicodeToAnsi(std::u16string(u"Gr\u00FC\u00DFe")),
            "Gr\xFC\xDF"
            "e");
}

}  // namespace
}  // namespace kvx::term
