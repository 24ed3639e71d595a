/*
 * Checks PaneText and normaliseLineEnds() against fixed rows, expected lines and seeded random
 * bytes. lines() reads the model through its accessors, while MirrorView builds its text from the
 * listener's reports alone, so comparing the two shows whether reports and stored lines agree. The
 * listener has to be set before the first append, since a missed report would leave the copy
 * behind.
 */
#include "terminal/core/pane_text.h"

#include <gtest/gtest.h>

#include <random>

namespace kvx::term {
namespace {

std::vector<std::u16string> lines(const PaneText& p) {
  std::vector<std::u16string> out;
  for (size_t i = 0; i < p.lineCount(); ++i) out.push_back(p.lineText(i));
  return out;
}

// A view that follows the pane only through its listener, as the widget
// does: it must always show what the pane holds.
struct MirrorView {
  // One empty block stands for the open line that a new pane starts with.
  std::vector<std::u16string> blocks{u""};
  void apply(const PaneChange& ch) {
    if (ch.reset) blocks.assign(1, u"");
    for (const PaneRun& r : ch.added)
      for (char16_t c : r.text) {
        if (c == u'\n')
          blocks.emplace_back();
        else
          blocks.back().push_back(c);
      }
    // Strictly less, because the open line never leaves the pane. A failure also returns here,
    // before erase() could run past the end.
    ASSERT_LT(ch.linesRemoved, blocks.size());
    blocks.erase(blocks.begin(), blocks.begin() + std::ptrdiff_t(ch.linesRemoved));
  }
};

TEST(PaneText, LineEndsAsThePaneTakesThem) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"a\r\nb\rc\n\rd", "a\nb\nc\nd"},
      {"\r\r\n", "\n\n"},
      {"\n\r\r\n", "\n\n"},
      {"a\r\n\rb", "a\nb"},  // CR LF first, then LF CR
      {"x", "x"},
  };
  for (const Row& r : rows) EXPECT_EQ(normaliseLineEnds(r.in), r.out) << r.in;

  PaneText p(100);
  p.append("one\r\ntwo\rthree\n\rfour");
  // "four" was left open, as append() adds a line feed to the first line only. This one closes it
  // and opens the empty last line.
  p.append("\n");
  EXPECT_EQ(lines(p), (std::vector<std::u16string>{u"one", u"two", u"three", u"four", u""}));

  PaneText q(100);
  q.append("\n\nabc\ndef");  // line feeds at the start are dropped
  q.append("ghi");           // and every append ends its first line
  q.append("\n");            // a single line feed adds one empty line
  EXPECT_EQ(lines(q), (std::vector<std::u16string>{u"abc", u"defghi", u"", u""}));
}

TEST(PaneText, ColoursOfHeadersOwnTextAndTheRest) {
  PaneText monitor(100, "QQ1AB");
  PaneText connection(100);
  // The own call is found anywhere in a header, so QQ1AB-3 counts as own, while "hello QQ1AB" has
  // no header mark and stays normal. "Fm" alone is too short to have a 4th and 5th character.
  struct Row {
    const PaneText* pane;
    const char* piece;
    PaneColour want;
  } rows[] = {
      {&monitor, " 1:Fm QQ1AB To CQ <UI>", PaneColour::Own},
      {&monitor, " 1:Fm QQ2CD To QQ1AB-3 <I>", PaneColour::Own},
      {&monitor, " 1:Fm QQ2CD To CQ <UI>", PaneColour::Header},
      {&monitor, ":>hello", PaneColour::Own},
      {&monitor, "hello QQ1AB", PaneColour::Normal},
      {&monitor, "Fm", PaneColour::Normal},
      {&connection, " 1:Fm QQ2CD To CQ", PaneColour::Own},  // no own call: always own
  };
  for (const Row& r : rows) EXPECT_EQ(r.pane->colourOf(r.piece), r.want) << r.piece;

  // The first line and the rest are coloured each as a whole.
  PaneText p(100, "QQ1AB");
  p.append(" 1:Fm QQ2CD To CQ <UI> [12:00:00]\rhello\rworld\r");
  // Three complete lines and the empty open one.
  ASSERT_EQ(p.lineCount(), 4u);
  EXPECT_EQ(p.line(0),
            (std::vector<PaneRun>{{u" 1:Fm QQ2CD To CQ <UI> [12:00:00]\n", PaneColour::Header}}));
  EXPECT_EQ(p.line(1), (std::vector<PaneRun>{{u"hello\n", PaneColour::Normal}}));
  // This fills the open line at index 3, and its colour comes from the new piece alone.
  p.append(":>typed\r");
  EXPECT_EQ(p.line(3), (std::vector<PaneRun>{{u":>typed\n", PaneColour::Own}}));
}

TEST(PaneText, TheLineLimitHoldsWholeLinesAndMemoryStaysFlat) {
  PaneText p(5);
  MirrorView v;
  p.listener = [&](const PaneChange& ch) { v.apply(ch); };
  for (int i = 0; i < 20; ++i) p.append("line " + std::to_string(i) + "\r");
  EXPECT_EQ(lines(p), (std::vector<std::u16string>{u"line 15", u"line 16", u"line 17", u"line 18",
                                                   u"line 19", u""}));
  EXPECT_EQ(v.blocks, lines(p));
  EXPECT_EQ(PaneText(1000).lineLimit(), 500);
  EXPECT_EQ(PaneText(0).lineLimit(), 1);

  // A megabyte without a line end: lines stop at their longest, and the
  // pane keeps no more than its limit of them.
  PaneText big(50);
  const std::string chunk(4096, 'x');
  // Each chunk makes four lines of 1024 characters, the last closed by the line feed append()
  // adds. That is 1024 lines in all, of which 50 stay.
  for (int i = 0; i < 256; ++i) big.append(chunk.data(), chunk.size());
  EXPECT_LE(big.lineCount(), 51u);
  size_t chars = 0;
  for (size_t i = 0; i < big.lineCount(); ++i) {
    EXPECT_LE(big.lineText(i).size(), kMaxLineLength);
    chars += big.lineText(i).size();
  }
  // 51 is the limit of 50 plus the open line; lineText() leaves the line feeds out of the sum.
  EXPECT_LE(chars, 51 * kMaxLineLength);
}

TEST(PaneText, AnyBytesFromTheAirShowSafelyAndTheViewFollows) {
  PaneText p(40, "QQ1AB");
  MirrorView v;
  p.listener = [&](const PaneChange& ch) { v.apply(ch); };
  // The length is passed because the text holds a zero byte, where a plain C string would end. The
  // escape byte shows as ^[ and the bracket after it remains ordinary text.
  p.append(std::string("a\0b\x1b[31mred\x07\x7f", 13));
  EXPECT_EQ(p.lineText(0), u"a^@b^[[31mred^G^?");
  // A fixed seed repeats the same bytes on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    std::string s(rng() % 600, '\0');
    // About one byte in four is deliberately CR or LF, to bring up pairs, lone ends and pairs
    // split between two appends.
    for (char& c : s) c = char(rng() % 4 == 0 ? "\r\n"[rng() % 2] : rng() % 256);
    p.append(s);
  }
  EXPECT_EQ(v.blocks, lines(p));
  EXPECT_LE(p.lineCount(), 41u);
  // The reset report must take the copy back to one empty block, or old blocks would stand before
  // "after".
  p.clear();
  p.append("after\r");
  EXPECT_EQ(v.blocks, (std::vector<std::u16string>{u"after", u""}));
  for (size_t i = 0; i < p.lineCount(); ++i)
    for (char16_t c : p.lineText(i)) EXPECT_TRUE(c >= 0x20 || c == u'\t') << int(c);
}

TEST(PaneText, RichTextKeepsColoursAndEscapes) {
  PaneText p(10, "QQ1AB");
  p.append(" 1:Fm QQ1AB To CQ\r{a\\b}\r");
  const std::string rtf = p.richText(0x000000, 0x0000FF, 0xFF0000);
  EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
  EXPECT_NE(rtf.find("\\red255\\green0\\blue0;"), std::string::npos);
  // The first blank ends the control word and the second belongs to the text.
  EXPECT_NE(rtf.find("\\cf2  1:Fm QQ1AB To CQ\\par"), std::string::npos);
  EXPECT_NE(rtf.find("\\{a\\\\b\\}\\par"), std::string::npos);
}

}  // namespace
}  // namespace kvx::term
