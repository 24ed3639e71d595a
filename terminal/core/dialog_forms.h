// The forms behind the terminal's small dialogs:
//
//   HeardListForm   "First Heard" (HEARDLIST): the heard lines the engine
//                   link appends while the list is open, kept to a bound,
//                   and the station a selected line names for Connect
//   PortChoiceForm  "RadioPort Selection" (FINDPORT): the lines offered and
//                   the index the dialog ends with (1000 for none)
//   AlarmForm       "Alarm Define" (ALARM): the callsign to watch for in
//                   the monitor
//
// Their widgets (terminal/dialogs) show them and report the operator's
// choices here; every rule is tested without a widget.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::term {

// ---------------------------------------------------------------- heard list

class HeardListForm {
 public:
  // Heard lines beyond this push the oldest out: the engine keeps 20
  // stations a port, so only a faulty engine sends more, and the list must
  // not grow without bound for it.
  static constexpr size_t kMaxLines = 2000;
  static constexpr size_t kMaxSelected = 99;  // characters of a line Connect reads

  explicit HeardListForm(int port) : port_(port) {}
  int port() const { return port_; }

  // A line from the engine link. The widget takes the lines added since
  // it last looked, in one batch, so a flood costs one list update per
  // batch rather than one per line.
  void add(std::string line);
  const std::deque<std::string>& lines() const { return lines_; }
  // The lines added since the last call (at most kMaxLines), and how many
  // old lines left the top meanwhile.
  struct Batch {
    std::vector<std::string> added;
    size_t dropped = 0;
  };
  Batch takeBatch();
  bool batchPending() const { return pending_ > 0 || dropped_ > 0; }

  // What Connect does with the selected line: a refusal to show (caption
  // the dialog's title, a stop icon), or the station and the radio port
  // index to connect to. ports: the engine's radio port count.
  struct Target {
    std::string refusal;
    std::string call;
    int port = 0;
  };
  static Target connectTarget(std::string_view selectedLine, int ports);

 private:
  int port_;
  std::deque<std::string> lines_;
  size_t pending_ = 0;  // lines at the end not yet taken
  size_t dropped_ = 0;  // lines pushed out since the last batch
};

// ---------------------------------------------------------------- port choice

constexpr int kNoPortChosen = 1000;

struct PortChoiceForm {
  std::vector<std::string> lines;
  int first = 0;

  // One line per radio port; with no port (count 0 or less) the first
  // description alone, which is "No Server Connection !" when the engine
  // gave no list.
  static PortChoiceForm make(int portCount, const std::vector<std::string>& descriptions,
                             int first);
  // The index OK ends with: the selected line, or 1000 for none.
  int result(int selectedRow) const;
};

// ---------------------------------------------------------------- alarm

struct AlarmForm {
  static constexpr size_t kMaxTyped = 13;  // the edit takes this many
  static constexpr size_t kMaxCall = 9;    // an alarm entry holds this many

  // The text OK gives the desktop's alarm list, upper case; or the
  // refusal to show (the dialog stays open). An empty field gives an empty
  // text, which the desktop ignores.
  struct Outcome {
    std::string refusal;
    std::string call;
  };
  static Outcome ok(std::string_view typed);
};

}  // namespace kvx::term
