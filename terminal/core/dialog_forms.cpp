#include "terminal/core/dialog_forms.h"

#include <algorithm>

#include "terminal/core/connect_form.h"

namespace kvx::term {

// ---------------------------------------------------------------- heard list

void HeardListForm::add(std::string line) {
  lines_.push_back(std::move(line));
  ++pending_;
  if (lines_.size() > kMaxLines) {
    lines_.pop_front();
    // A line pushed out before the widget saw it is simply not added.
    if (pending_ > lines_.size())
      --pending_;
    else
      ++dropped_;
  }
}

HeardListForm::Batch HeardListForm::takeBatch() {
  Batch b;
  b.dropped = dropped_;
  b.added.assign(lines_.end() - std::ptrdiff_t(pending_), lines_.end());
  pending_ = 0;
  dropped_ = 0;
  return b;
}

HeardListForm::Target HeardListForm::connectTarget(std::string_view line, int ports) {
  Target t;
  line = line.substr(0, kMaxSelected);
  if (line.size() < 2) {
    t.refusal = "No Station Selected !";
    return t;
  }
  // The port: the decimal number from the fifth character ("Port2>...").
  long n = 0;
  for (size_t i = 4; i < line.size() && line[i] >= '0' && line[i] <= '9' && n < 1000; ++i)
    n = n * 10 + (line[i] - '0');
  // The callsign: after the first '>', leading blanks skipped, up to the
  // next blank.
  const size_t gt = line.find('>');
  std::string call;
  if (gt != std::string_view::npos) {
    size_t i = gt + 1;
    while (i < line.size() && line[i] == ' ') ++i;
    while (i < line.size() && line[i] != ' ') call += line[i++];
  }
  if (call.empty()) {
    t.refusal = "No station Seleted !";
    return t;
  }
  t.port = std::max(0L, n - 1);
  // A line the engine link did not make (a faulty engine's port or call)
  // would send a connect the engine cannot carry, or, past the last radio
  // port, open a TCP connection instead.
  if (t.port >= ports) {
    t.refusal = "No Server Connection! Run First Packet Engine!";
    return t;
  }
  if (!validCallsign(call)) {
    t.refusal = "Invalid Call !";
    return t;
  }
  t.call = call;
  return t;
}

// ---------------------------------------------------------------- port choice

PortChoiceForm PortChoiceForm::make(int portCount, const std::vector<std::string>& descriptions,
                                    int first) {
  PortChoiceForm f;
  f.first = first;
  if (portCount <= 0) {
    f.lines.push_back(descriptions.empty() ? "No Server Connection !" : descriptions[0]);
  } else {
    for (int i = 0; i < portCount && size_t(i) < descriptions.size(); ++i)
      f.lines.push_back(descriptions[size_t(i)]);
  }
  return f;
}

int PortChoiceForm::result(int row) const {
  return row >= 0 && size_t(row) < lines.size() ? row : kNoPortChosen;
}

// ---------------------------------------------------------------- alarm

AlarmForm::Outcome AlarmForm::ok(std::string_view typed) {
  Outcome o;
  std::string t(typed.substr(0, kMaxTyped));
  for (char& c : t)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  while (!t.empty() && t.back() == ' ') t.pop_back();
  if (t.empty()) return o;
  // The alarm is a plain substring test on every line heard: a blank or a
  // text longer than an entry holds would watch for something else than
  // what was typed.
  if (t[0] == ' ' || t.find(' ') != std::string::npos) {
    o.refusal = "Enter one callsign, without blanks.";
    return o;
  }
  if (t.size() > kMaxCall) {
    o.refusal = "A callsign to watch for has at most 9 characters.";
    return o;
  }
  if (std::any_of(t.begin(), t.end(), [](char c) { return uint8_t(c) < 0x20 || c == 0x7F; })) {
    o.refusal = "Enter one callsign, without control characters.";
    return o;
  }
  o.call = t;
  return o;
}

}  // namespace kvx::term
