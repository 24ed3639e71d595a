// The terminal's settings file KVXTERM.INI: every section and key the
// terminal reads, with the default each is read with and the size of the
// text it takes, and the values the desktop keeps from it.
//
// The file is a private-profile file in the working directory, read and
// written through common/platform/profile, so other programs (and the
// operator with an editor) may write it too. Everything read from it is
// outside input: numbers are kept within what the terminal can use, texts
// are cut to their sizes, and nothing in the file can make the terminal
// loop, block or write past a field.
//
// Most keys are read once, when the desktop is set up (readStartup). A few
// are read again where they are used: [PACKET] UNCALL at every unproto
// line, PACLEN when a connection window is set up, SCROLLBUFFER when a
// window is made, and the keys the property sheet changes after it closes
// (see Desktop::propertiesApplied).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::term {

constexpr const char* kSettingsFileName = "KVXTERM.INI";

// The keys of the settings file.
enum class Key {
  CmdShow,
  Place,
  Spliter,
  MyCall,
  UnCall,
  PacLen,
  Connect,
  MyCallColor,
  HeaderColor,
  OemAnsi,
  Monitor,
  BeaconEvery,
  BTextFile,
  Qra,
  QraId,
  WelcomeText,
  ScrollBuffer,
  YappMax,
  FontsEnable,
  FontHeight,
  FontWidth,
  FontSet,
  FontName,
  FontUnderline,
  FontStrikeOut,
  FontItalic,
  FontBold,
  FontEscapement,
};
constexpr size_t kKeyCount = size_t(Key::FontEscapement) + 1;

// One key: where it lives, the default text the desktop reads it with at
// start-up, and the buffer size of the read (at most size-1 characters).
struct KeyInfo {
  Key key;
  const char* section;
  const char* name;
  const char* def;
  size_t size;
};
extern const std::array<KeyInfo, kKeyCount> kKeys;
const KeyInfo& keyInfo(Key k);

// Reads a key as text (cut to its size) or as a number, with the default
// of the table unless another is given.
std::string readText(const std::string& path, Key k);
std::string readText(const std::string& path, Key k, std::string_view def, size_t size);
int32_t readInt(const std::string& path, Key k);
int32_t readInt(const std::string& path, Key k, int32_t def);
bool write(const std::string& path, Key k, const std::string& value);

// Limits on values taken from the file.
constexpr int kMaxPacLen = 255;       // an AX.25 frame carries at most 256
constexpr int kMaxScrollLines = 500;  // every receive pane keeps at most this
constexpr size_t kCallLength = 9;     // callsign characters used on the link
constexpr size_t kMaxAlarms = 98;

// Colours are Windows COLORREF values: 0x00BBGGRR.
using ColorRef = uint32_t;
constexpr ColorRef kRed = 0x0000FF;
constexpr ColorRef kBlue = 0xFF0000;

// The main window's placement: [WINDOW] PLACE, ten numbers separated by
// commas: flags, show command, minimised position x and y, maximised
// position x and y, and the normal rectangle left, top, right, bottom.
struct WindowPlacement {
  int flags = 0;
  int showCmd = 1;
  int minX = -1, minY = -1, maxX = -1, maxY = -1;
  int left = 0, top = 0, right = 0, bottom = 0;
  std::string text() const;
  // The placement in a stored text; nothing when the text is 2 characters
  // or shorter, or does not hold ten numbers.
  static std::optional<WindowPlacement> parse(std::string_view text);
  bool operator==(const WindowPlacement&) const = default;
};

// Show commands, as [WINDOW] CMDSHOW and PLACE store them.
constexpr int kShowNormal = 1;
constexpr int kShowMinimised = 2;
constexpr int kShowMaximised = 3;
// The way a stored show command is shown: minimised, maximised or normal.
// Deviation: a command that would hide the window (0) shows it normally,
// as the terminal then had no window at all to be reached through.
int effectiveShowCommand(int showCmd);

// The screen font of every pane, as [FONTS] describes it (the fields of a
// Windows logical font). Character set 255 is the OEM (DOS) set.
constexpr int kOemCharSet = 255;
struct ScreenFont {
  int height = 8;  // negative: character height in pixels; positive: cell height
  int width = 0;
  int charSet = kOemCharSet;
  std::string name = "TERMINAL GREEK 737 (437G)";
  bool underline = false, strikeOut = false, italic = false;
  int weight = 0;  // 400 normal, 700 bold, 0 the font's own
  int escapement = 0;
  bool operator==(const ScreenFont&) const = default;
};
constexpr size_t kMaxFontName = 30;
constexpr int kMaxFontHeight = 500;  // pixels; a larger stored height is cut to this
ScreenFont readFont(const std::string& path);
// Writes the [FONTS] keys, in the order HEIGHT, WIDTH, SET, NAME, ITALIC,
// STRIKEOUT, UNDERLINE, BOLD, ESCAPEMENT. False when the file cannot be
// written.
bool writeFont(const std::string& path, const ScreenFont& f);

// Windows' MulDiv: a * b / c rounded to the nearest, halves away from zero;
// -1 when c is 0.
int mulDiv(int a, int b, int c);
// The font height for a size in points on a device of dpi dots an inch,
// and back.
int heightForPoints(int points, int dpi);
int pointsForHeight(int height, int dpi);
// The sizes the toolbar's size box offers.
extern const std::array<int, 19> kFontSizes;

// What the desktop reads at start-up, kept within usable ranges.
struct StartupSettings {
  int cmdShow = 1;
  std::optional<WindowPlacement> place;
  double spliter = 0.8;
  std::string myCall = "QQ0KVX";
  bool oemAnsi = true;
  bool qra = true;
  std::string qraId = "KvxTerminal::Remote Control Available";
  int monitorFlags = 4;
  int beaconEvery = 0;  // seconds; 0: no beacon
  std::string beaconFile = "BEACON.TXT";
  int monitorScrollBuffer = 200;
  ColorRef myCallColor = kRed;
  ColorRef headerColor = kBlue;
  bool fontsEnable = true;
  ScreenFont font;
};
StartupSettings readStartup(const std::string& path);

// Values read where they are used.
std::string readUnprotoCall(const std::string& path);  // [PACKET] UNCALL, "CQ"
int readPacLen(const std::string& path);               // 1 .. kMaxPacLen, default 230
int readWindowScrollBuffer(const std::string& path);   // for a new connection window, 100
std::string readWelcomeFile(const std::string& path);  // [PACKET] WELCOMETEXT
bool readYappMax(const std::string& path);
double readSpliter(const std::string& path);
bool writeSpliter(const std::string& path, double fraction);
// A scroll-back value as every pane takes it: 1 .. kMaxScrollLines.
int capScrollLines(int lines);

// The frequently connected callsigns the connect dialog offers: the file
// is scanned line by line (up to 250 characters a line; lines that begin
// with a carriage return are skipped); a line whose first token begins
// with "CONNEC" in any case gives every token after its second one.
// Tokens are separated by blanks and commas; "=", "<", ">", "<=", ">=" and
// "<>" are tokens of their own.
std::vector<std::string> frequentCalls(const std::string& path);
// The tokens of one line, as above.
std::vector<std::string> settingsLineTokens(std::string_view line);

}  // namespace kvx::term
