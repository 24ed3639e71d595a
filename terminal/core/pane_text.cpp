/*
 * Turns incoming bytes into coloured lines held in a bounded deque and tells a listener what
 * changed. append() normalises the line ends, splits the text into its first line and the rest,
 * asks colourOf() for a colour for each and hands them to insert(), which cuts at line feeds and
 * at the length limit. addRun() puts each piece both into the open line and into the PaneChange,
 * so model and report grow together. The last element of lines_ is the open line, so lines_ must
 * not become empty.
 */
#include "terminal/core/pane_text.h"

#include <algorithm>
#include <cstdio>

#include "terminal/core/charset.h"
#include "terminal/core/settings.h"

namespace kvx::term {

namespace {

// One pass: every occurrence of the pair a b becomes one LF.
std::string collapsePairs(std::string_view s, char a, char b) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == a && i + 1 < s.size() && s[i + 1] == b) {
      out.push_back('\n');
      // Both characters are used up, so the second can't start another pair: in the LF CR pass, LF
      // CR LF becomes LF LF.
      ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::string normaliseLineEnds(std::string_view s) {
  std::string t = collapsePairs(s, '\r', '\n');
  t = collapsePairs(t, '\n', '\r');
  // Lone CRs have to wait until both pairs are gone; done earlier, each CR LF would become two
  // line feeds.
  std::replace(t.begin(), t.end(), '\r', '\n');
  return t;
}

PaneText::PaneText(int lines, std::string ownCall)
    : limit_(capScrollLines(lines)), ownCall_(std::move(ownCall)) {
  lines_.emplace_back();
}

void PaneText::clear() {
  PaneChange ch;
  ch.reset = true;
  lines_.clear();
  lines_.emplace_back();
  if (listener) listener(ch);
}

PaneColour PaneText::colourOf(std::string_view piece) const {
  // This test comes before the ":>" test, and the size check keeps a piece as short as "Fm" from
  // being read past its end.
  if (piece.size() >= 5 && piece[3] == 'F' && piece[4] == 'm') {
    if (ownCall_.empty() || piece.find(ownCall_) != std::string_view::npos) return PaneColour::Own;
    return PaneColour::Header;
  }
  if (piece.size() >= 2 && piece[0] == ':' && piece[1] == '>') return PaneColour::Own;
  return PaneColour::Normal;
}

void PaneText::addRun(Line& l, std::u16string_view s, PaneColour c, PaneChange& ch) {
  if (s.empty()) return;
  if (!l.runs.empty() && l.runs.back().colour == c)
    l.runs.back().text.append(s);
  else
    l.runs.push_back({std::u16string(s), c});
  // The line feed counts too, so a full line reaches 1025 once it is closed.
  l.length += s.size();
  // Runs in the change join across line breaks, while those of a Line end with that line.
  if (!ch.added.empty() && ch.added.back().colour == c)
    ch.added.back().text.append(s);
  else
    ch.added.push_back({std::u16string(s), c});
}

void PaneText::insert(std::string_view ansi, PaneColour c, PaneChange& ch) {
  const std::u16string shown = ansiToShown(ansi);
  std::u16string_view rest(shown);
  while (!rest.empty()) {
    Line* open = &lines_.back();
    // A line at its longest goes on in the next one.
    if (open->length >= kMaxLineLength) {
      addRun(*open, u"\n", c, ch);
      lines_.emplace_back();
      open = &lines_.back();
    }
    // At least 1, because a full line has just been closed, so each turn uses up text. In an empty
    // pane, 2500 characters without a line feed give lines of 1024, 1024 and 452.
    const size_t room = kMaxLineLength - open->length;
    const size_t lf = rest.find(u'\n');
    const size_t take = std::min(lf == std::u16string_view::npos ? rest.size() : lf, room);
    addRun(*open, rest.substr(0, take), c, ch);
    rest.remove_prefix(take);
    if (!rest.empty() && rest[0] == u'\n') {
      addRun(*open, u"\n", c, ch);
      lines_.emplace_back();
      rest.remove_prefix(1);
    }
  }
}

void PaneText::append(std::string_view in) {
  const std::string t = normaliseLineEnds(in);
  // A text of any length is shown whole; kMaxLineLength bounds the lines.
  size_t start = 0;
  while (start < t.size() && t[start] == '\n') ++start;
  // For LF LF abc LF def, start is 2 and lf is 5, which gives "abc" and "def". Empty input, or
  // line feeds alone, gives an empty first line, and its added line feed still goes in.
  const size_t lf = t.find('\n', start);
  const std::string_view all(t);
  const std::string_view first =
      all.substr(start, (lf == std::string::npos ? t.size() : lf) - start);
  const std::string_view rest = lf == std::string::npos ? std::string_view() : all.substr(lf + 1);

  PaneChange ch;
  std::string firstLine(first);
  firstLine.push_back('\n');
  insert(firstLine, colourOf(firstLine), ch);
  if (!rest.empty()) insert(rest, colourOf(rest), ch);
  // Deviation: the oldest whole lines leave the pane, so it holds its
  // limit; taking as many characters as were added off the top would cut
  // the first line in the middle and let the line count grow.
  while (lines_.size() - 1 > size_t(limit_)) {
    lines_.pop_front();
    // Lines added by this same append can go as well: with a limit of 5, eight lines put into an
    // empty pane are reported as eight added and three removed. A view must therefore add before
    // it removes.
    ++ch.linesRemoved;
  }
  if (listener) listener(ch);
}

std::u16string PaneText::lineText(size_t i) const {
  std::u16string s;
  for (const PaneRun& r : lines_[i].runs) s += r.text;
  if (!s.empty() && s.back() == u'\n') s.pop_back();
  return s;
}

std::u16string PaneText::text() const {
  std::u16string s;
  for (const Line& l : lines_)
    for (const PaneRun& r : l.runs) s += r.text;
  return s;
}

std::string PaneText::richText(uint32_t normal, uint32_t own, uint32_t header) const {
  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fmodern Courier New;}}\n";
  out += "{\\colortbl;";
  char buf[64];
  for (uint32_t c : {normal, own, header}) {
    std::snprintf(buf, sizeof buf, "\\red%u\\green%u\\blue%u;", c & 0xFF, (c >> 8) & 0xFF,
                  (c >> 16) & 0xFF);
    out += buf;
  }
  out += "}\n\\f0\\fs20 ";
  for (const Line& l : lines_) {
    for (const PaneRun& r : l.runs) {
      // The colour table opens with an empty entry, number 0, so Normal, Own and Header are 1, 2
      // and 3. The loop that writes the table must keep the order of the enum.
      std::snprintf(buf, sizeof buf, "\\cf%d ", int(r.colour) + 1);
      out += buf;
      for (char16_t ch : r.text) {
        if (ch == u'\n') {
          out += "\\par\n";
        } else if (ch == u'\\' || ch == u'{' || ch == u'}') {
          out += '\\';
          out += char(ch);
        } else if (ch >= 0x20 && ch < 0x80) {
          out += char(ch);
        } else {
          // Everything else as Unicode, with '?' for readers without it.
          std::snprintf(buf, sizeof buf, "\\u%d?", int(int16_t(ch)));
          // RTF takes a signed 16-bit number here: U+20AC is written as 8364, U+FF01 as -255.
          out += buf;
        }
      }
    }
  }
  out += "}\n";
  return out;
}

}  // namespace kvx::term
