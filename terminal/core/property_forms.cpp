/*
 * Moves the settings of four property pages between the settings file and plain form members, and
 * refuses typed input that breaks a field's rules. Each load() fills a form from the file, and
 * each apply() passes the values to a Writer, which turns the outcome of its writes into a
 * PageCheck. Where a page has typed fields, all of them are checked before the first write, and
 * that order keeps a refused page out of the file. The custom colour tables are the only state
 * that lasts between calls.
 */
#include "terminal/core/property_forms.h"

#include <algorithm>

#include "terminal/core/connect_form.h"

namespace kvx::term {

namespace {

// Only a to z change, whatever the locale; ANSI letters from 0x80 up stay as they are.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// Cuts blanks only, so a tab at either end stays. Text made of blanks alone gives an empty string.
std::string trimmed(std::string_view s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  const size_t b = s.find_last_not_of(' ');
  return std::string(s.substr(a, b - a + 1));
}

// A text the settings file keeps as it is: no control characters (a line
// break would end the line and start a key of its own).
bool storable(std::string_view s) {
  // The cast matters where char is signed: ANSI letters from 0x80 up would be negative there and
  // pass for control characters.
  return std::none_of(s.begin(), s.end(), [](char c) { return uint8_t(c) < 0x20 || c == 0x7F; });
}

// The writes of one page: each key in turn, stopping at the first that
// fails, which is told.
struct Writer {
  // Held by reference, so the path has to outlive the Writer; each apply() uses it only within its
  // own call.
  const std::string& path;
  bool ok = true;
  void operator()(Key k, const std::string& value) {
    if (ok) ok = write(path, k, value);
  }
  PageCheck outcome() const {
    if (ok) return PageCheck::accept();
    return PageCheck::refuse("Can't write the settings file " + path +
                             ".\nThe changes of this page were not stored.");
  }
};

PageCheck checkCall(const std::string& typed, const char* label, int control) {
  // Judges the trimmed, upper-cased form because apply() stores that one, while the refusal quotes
  // the text as it was typed.
  if (validCallsign(upper(trimmed(typed)))) return PageCheck::accept();
  return PageCheck::refuse(std::string(label) + ": \"" + typed +
                               "\" is not a callsign: up to six letters or digits, and -SSID "
                               "from 0 to 15.",
                           control);
}

PageCheck checkText(const std::string& text, const char* label, int control) {
  if (storable(text)) return PageCheck::accept();
  return PageCheck::refuse(std::string(label) + ": the text holds control characters.", control);
}

}  // namespace

bool typedNumber(std::string_view text, long long& value) {
  const std::string t = trimmed(text);
  if (t.empty()) return false;
  // From here on value changes even if the answer is false: "12a" leaves 12 in it. Callers have to
  // go by the result first.
  value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    // Capping at each digit keeps the product near ten billion at most, so it can't overflow, and
    // the loop still goes on to check the digits that follow.
    value = std::min(value * 10 + (c - '0'), 1000000000LL);
  }
  return true;
}

// ---------------------------------------------------------------- CallSign

CallSignForm CallSignForm::load(const std::string& path) {
  CallSignForm f;
  f.myCall = readText(path, Key::MyCall, "QQ0KVX-1", kLoadChars + 1);
  f.unCall = readText(path, Key::UnCall, "CQ", kLoadChars + 1);
  f.pacLen = readText(path, Key::PacLen, "230", kLoadChars + 1);
  // The fields are filled from the file read as text, as the connect
  // dialog reads it, so both show the same callsigns.
  // Deviation: each is loaded whole rather than cut to 14 characters, so
  // that confirming the sheet never shortens a host name kept there.
  const std::vector<std::string> calls = frequentCalls(path);
  // The two counts may differ: a field without a call stays empty, and a call past the twelfth has
  // no field to go to.
  for (size_t i = 0; i < f.connect.size() && i < calls.size(); ++i) f.connect[i] = calls[i];
  return f;
}

std::string CallSignForm::joinedConnect() const {
  std::string joined;
  // An empty field adds its blank too, so twelve empty fields give twelve blanks. The separators
  // take 12 of the 255 characters, which leaves 243 for the names.
  for (const std::string& c : connect) joined += trimmed(c) + " ";
  return joined;
}

// Returns at the first field refused, so the operator is told one thing at a time and the focus
// has one place to go.
PageCheck CallSignForm::check() const {
  if (PageCheck c = checkCall(myCall, "MyCall", kMyCall); !c) return c;
  if (PageCheck c = checkCall(unCall, "UnProtoCall", kUnCall); !c) return c;
  long long n = 0;
  // n is looked at only after typedNumber() has accepted the text. "0" is refused, while "300"
  // passes here and apply() stores it as 255.
  if (!typedNumber(pacLen, n) || n < 1)
    return PageCheck::refuse(
        "PacLen: enter the bytes per block, a number from 1 to 255 (a larger one is stored as "
        "255).",
        kPacLen);
  for (size_t i = 0; i < connect.size(); ++i) {
    // Blanks around a name are dropped before the test, and an empty field passes it.
    const std::string c = trimmed(connect[i]);
    // A blank, comma or one of "=<>" would make the field read back as
    // several callsigns.
    if (!storable(c) || c.find_first_of(" ,=<>\t") != std::string::npos)
      return PageCheck::refuse(
          "Frequently Connect Calls: \"" + c + "\" is not one callsign or host name.",
          kConnectIds[i]);
  }
  // The length belongs to all the fields together, so the focus simply goes to the first.
  if (joinedConnect().size() > kMaxJoined)
    return PageCheck::refuse(
        "Frequently Connect Calls: the twelve fields hold at most 255 characters together.",
        kConnectIds[0]);
  return PageCheck::accept();
}

PageCheck CallSignForm::apply(const std::string& path) const {
  if (PageCheck c = check(); !c) return c;
  long long n = 0;
  // check() has already accepted pacLen, so the result needs no test; the call only fetches the
  // number.
  typedNumber(pacLen, n);
  Writer w{path};
  w(Key::MyCall, upper(trimmed(myCall)));
  w(Key::UnCall, upper(trimmed(unCall)));
  w(Key::PacLen, std::to_string(std::min<long long>(n, kMaxPacLen)));
  w(Key::Connect, joinedConnect());
  return w.outcome();
}

// ---------------------------------------------------------------- Monitor

const std::array<MonitorForm::FlagBox, 5> MonitorForm::kFlagBoxes = {{
    {kInfo, 2, "[&I]nformation Others"},
    {kUnproto, 4, "[&U]nproto Information"},
    {kSupervisory, 8, "[&S]upervisory Frames"},
    {kConnectedWhile, 16, "[&C]onnected While"},
    {kTransmit, 32, "[&T]ransmit Mine"},
}};

MonitorForm MonitorForm::load(const std::string& path, int monitorFlags) {
  MonitorForm f;
  // The whole word is kept, including bits that no box stands for. storedFlags() takes those out
  // later: a word of 5 is handed back as 4.
  f.flags = monitorFlags;
  f.oemAnsi = readInt(path, Key::OemAnsi) != 0;
  // The mask keeps the three colour bytes and drops the top one.
  f.myColor = ColorRef(readInt(path, Key::MyCallColor)) & 0xFFFFFFu;
  f.headerColor = ColorRef(readInt(path, Key::HeaderColor)) & 0xFFFFFFu;
  return f;
}

// An id that is not in the table, such as kOemAnsi, gives false here and changes nothing in
// setChecked(); that box has a member of its own.
bool MonitorForm::checked(int boxId) const {
  for (const FlagBox& b : kFlagBoxes)
    if (b.id == boxId) return (flags & b.bit) != 0;
  return false;
}

// Touches the one bit and leaves the rest: with flags at 6, switching kUnproto off leaves 2.
void MonitorForm::setChecked(int boxId, bool on) {
  for (const FlagBox& b : kFlagBoxes)
    if (b.id == boxId) flags = on ? (flags | b.bit) : (flags & ~b.bit);
}

// Nothing on this page is typed text, so there is no check before the writes. The flags are not
// among the keys written, so the caller has to fetch them with storedFlags().
PageCheck MonitorForm::apply(const std::string& path) const {
  Writer w{path};
  w(Key::OemAnsi, oemAnsi ? "1" : "0");
  w(Key::MyCallColor, std::to_string(myColor & 0xFFFFFFu));
  w(Key::HeaderColor, std::to_string(headerColor & 0xFFFFFFu));
  return w.outcome();
}

// Hands out a reference to a static table, so what a caller changes in it is still there at the
// next call. Any id other than kHeaderColor gets the own table.
CustomColours& customColours(int buttonId) {
  static CustomColours own = {}, header = {};
  static bool filled = false;
  // Filling again on a later call would wipe the colours chosen since.
  if (!filled) {
    for (CustomColours* t : {&own, &header}) {
      (*t)[0] = rgb(1, 1, 1);
      for (int i = 1; i < 16; ++i) (*t)[size_t(i)] = rgb(16 * i, 16 * i, 16 * i);
    }
    filled = true;
  }
  return buttonId == MonitorForm::kHeaderColor ? header : own;
}

// ---------------------------------------------------------------- Beacon

BeaconForm BeaconForm::load(const std::string& path) {
  BeaconForm f;
  // Shown as whole minutes, the fraction dropped; kept within what the
  // up-down offers.
  const long long seconds = std::max(0, int(readInt(path, Key::BeaconEvery, 3600)));
  // A value of 90 seconds shows as 1 minute, and storing the page then writes 60. The cap brings a
  // larger value from the file down to one that apply() accepts.
  f.minutes = std::to_string(std::min<long long>(seconds / 60, kMaxMinutes));
  f.file = readText(path, Key::BTextFile, "BEACON.TXT", kMaxFile + 1);
  f.qraId = readText(path, Key::QraId, "KvxTerminal::Remote Control Available!", kMaxQraId + 1);
  // Only 1 counts as on; any other number shows the box unchecked.
  f.qra = readInt(path, Key::Qra) == 1;
  return f;
}

PageCheck BeaconForm::apply(const std::string& path) const {
  long long m = 0;
  // "0" passes, a sign or a fraction does not. The largest value, 10000, is stored as 600000
  // seconds.
  if (!typedNumber(minutes, m) || m > kMaxMinutes)
    return PageCheck::refuse(
        "Beacon Every: enter the minutes between beacons, from 0 to 10000 (0 disables the "
        "beacon).",
        kEvery);
  if (PageCheck c = checkText(file, "BeaconFile", kFile); !c) return c;
  // Measured after trimming, since the trimmed name is what gets stored; blanks around a name of
  // 299 characters don't count.
  if (trimmed(file).size() > kMaxFile)
    return PageCheck::refuse("BeaconFile: the name has at most 299 characters.", kFile);
  if (PageCheck c = checkText(qraId, "ID Responce To QRA", kQraId); !c) return c;
  if (trimmed(qraId).size() > kMaxQraId)
    return PageCheck::refuse("ID Responce To QRA: the text has at most 249 characters.", kQraId);
  // An empty answer is accepted as long as the box is unchecked.
  if (qra && trimmed(qraId).empty())
    return PageCheck::refuse(
        "ID Responce To QRA: enter the text sent in answer, or uncheck \"ID Responce\".", kQraId);
  Writer w{path};
  w(Key::BeaconEvery, std::to_string(m * 60));
  w(Key::BTextFile, trimmed(file));
  w(Key::QraId, trimmed(qraId));
  w(Key::Qra, qra ? "1" : "0");
  return w.outcome();
}

// ---------------------------------------------------------------- Options

OptionsForm OptionsForm::load(const std::string& path) {
  OptionsForm f;
  f.welcome = readText(path, Key::WelcomeText, "WL.TXT", kMaxFile + 1);
  // Loaded as text rather than as a number, so that apply() is the one place that judges it.
  f.scroll = readText(path, Key::ScrollBuffer, "8000", 255);
  return f;
}

PageCheck OptionsForm::apply(const std::string& path) const {
  if (PageCheck c = checkText(welcome, "Welcome Text", kWelcome); !c) return c;
  if (trimmed(welcome).size() > kMaxFile)
    return PageCheck::refuse("Welcome Text: the name has at most 299 characters.", kWelcome);
  long long lines = 0;
  // A negative number is below 1000 too.
  const std::string t = trimmed(scroll);
  // "-5" counts as negative and ends up as the default. "-" alone and "-abc" don't, so they go on
  // to the plain number test and are refused there.
  const bool negative = t.size() > 1 && t[0] == '-' && typedNumber(t.substr(1), lines);
  if (negative)
    lines = 0;
  else if (!typedNumber(scroll, lines) || lines > 1000000)
    return PageCheck::refuse(
        "Scroll Buffer Lines: enter a number of lines up to 1000000 (below 1000 is stored as "
        "8000).",
        kScroll);
  // A negative number arrives here as 0. 999 becomes 8000, while 1000 is kept.
  if (lines < kSmallestScroll) lines = kDefaultScroll;
  Writer w{path};
  w(Key::WelcomeText, trimmed(welcome));
  w(Key::ScrollBuffer, std::to_string(lines));
  return w.outcome();
}

// ---------------------------------------------------------------- Browse

const std::array<const char*, 6> kBrowseFilters = {
    "Script Files (*.hdr)", "DOC Files (*.txt)",    "All Files (*.*)",
    "Text Files (*.txt)",   "YAM IniFiles (*.MCS)", "Welcome Files (*.wlc)",
};

}  // namespace kvx::term
