// The text of a receive pane (TTerm): what a connection window or the
// monitor window shows of the traffic, as lines of coloured runs.
//
// Every text shown goes through append(), which takes ANSI bytes (the
// caller has converted OEM text already) and
//   1. turns each CR LF, then each LF CR, then every CR left into one LF;
//   2. drops the line feeds at the very start of the text, and ends the
//      first line with a line feed (so a text that is a single line feed
//      adds one empty line);
//   3. colours the first line and the rest of the text, each as a whole:
//      a monitor header (its 4th and 5th characters are "Fm") in the own
//      colour when it holds the pane's own call (always, when the pane
//      has none) and in the header colour otherwise; text that starts
//      with ":>" (the operator's own lines) in the own colour; anything
//      else in the normal colour;
//   4. shows control characters in caret notation (see charset.h).
// The pane keeps at most its line limit of complete lines: the oldest
// whole lines go first. No line grows beyond kMaxLineLength characters
// (a longer one goes on in the next line), so a pane's memory stays
// within its limit whatever arrives.
//
// A view (the Qt widget) follows the model through the listener: each
// append reports the runs added at the end, with '\n' as the line break,
// and then how many lines left the top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::term {

enum class PaneColour : uint8_t { Normal, Own, Header };

struct PaneRun {
  std::u16string text;
  PaneColour colour = PaneColour::Normal;
  bool operator==(const PaneRun&) const = default;
};

struct PaneChange {
  bool reset = false;          // the pane was emptied: everything shown goes
  std::vector<PaneRun> added;  // appended at the end first; '\n' ends a line
  size_t linesRemoved = 0;     // then as many complete lines taken from the top
};

constexpr size_t kMaxLineLength = 1024;

class PaneText {
 public:
  // lines: the scroll-back, capped at 500 (and at least 1).
  explicit PaneText(int lines, std::string ownCall = {});

  // Appends ANSI text as the steps above say.
  void append(std::string_view ansi);
  void append(const char* p, size_t n) { append(std::string_view(p, n)); }
  // Empties the pane.
  void clear();

  int lineLimit() const { return limit_; }
  const std::string& ownCall() const { return ownCall_; }

  // The complete lines and the line being written (possibly empty).
  size_t lineCount() const { return lines_.size(); }
  const std::vector<PaneRun>& line(size_t i) const { return lines_[i].runs; }
  std::u16string lineText(size_t i) const;
  // Everything, lines joined with '\n'.
  std::u16string text() const;
  // The text as a rich-text document, with the colours given (COLORREF).
  std::string richText(uint32_t normal, uint32_t own, uint32_t header) const;

  // The colour a piece of ANSI text takes in this pane.
  PaneColour colourOf(std::string_view piece) const;

  std::function<void(const PaneChange&)> listener;

 private:
  struct Line {
    std::vector<PaneRun> runs;
    size_t length = 0;
  };
  void insert(std::string_view ansi, PaneColour c, PaneChange& ch);
  void addRun(Line& l, std::u16string_view s, PaneColour c, PaneChange& ch);

  int limit_;
  std::string ownCall_;
  std::deque<Line> lines_;  // the last one is the line being written
};

// Line ends as the pane takes them: CR LF, then LF CR, then every CR left,
// each become one LF.
std::string normaliseLineEnds(std::string_view s);

}  // namespace kvx::term
