/*
 * Turns the text of a private-profile file into bounded values for the terminal, and writes values
 * back. A read goes from a Key through the kKeys table to its section, name, default and size,
 * then through the profile functions, and the typed readers clamp the result or fall back to a
 * default. readStartup gathers the start-up values into one struct, while the other readers fetch
 * theirs when asked. Nothing is cached here: each call takes the path and asks the profile again.
 * frequentCalls goes another way and scans the raw lines of the file.
 */
#include "terminal/core/settings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "common/platform/profile.h"

namespace kvx::term {

// The defaults are those the desktop reads with at start-up; sizes are
// the buffers the values are read into (at most size-1 characters). The
// two file names take what the property pages store (299 characters).
const std::array<KeyInfo, kKeyCount> kKeys = {{
    {Key::CmdShow, "WINDOW", "CMDSHOW", "1", 30},
    {Key::Place, "WINDOW", "PLACE", "", 200},
    {Key::Spliter, "PANE", "SPLITER", "0.8", 30},
    {Key::MyCall, "PACKET", "MYCALL", "QQ0KVX", 15},
    {Key::UnCall, "PACKET", "UNCALL", "CQ", 15},
    {Key::PacLen, "PACKET", "PACLEN", "230", 30},
    {Key::Connect, "PACKET", "CONNECT", "", 256},
    {Key::MyCallColor, "PACKET", "MYCALLCOLOR", "255", 30},
    {Key::HeaderColor, "PACKET", "HEADERCOLOR", "16711680", 30},
    {Key::OemAnsi, "PACKET", "OEMANSI", "1", 30},
    {Key::Monitor, "PACKET", "MONITOR", "4", 30},
    {Key::BeaconEvery, "PACKET", "BEACONEVERY", "0", 30},
    {Key::BTextFile, "PACKET", "BTEXTFILE", "BEACON.TXT", 300},
    {Key::Qra, "PACKET", "QRA", "1", 30},
    {Key::QraId, "PACKET", "QRAID", "KvxTerminal::Remote Control Available", 250},
    {Key::WelcomeText, "PACKET", "WELCOMETEXT", "WL.TXT", 300},
    {Key::ScrollBuffer, "PACKET", "SCROLLBUFFER", "200", 30},
    {Key::YappMax, "PACKET", "YAPPMAX", "0", 30},
    {Key::FontsEnable, "FONTS", "ENABLE", "1", 30},
    {Key::FontHeight, "FONTS", "HEIGHT", "8", 30},
    {Key::FontWidth, "FONTS", "WIDTH", "0", 30},
    {Key::FontSet, "FONTS", "SET", "255", 30},
    {Key::FontName, "FONTS", "NAME", "TERMINAL GREEK 737 (437G)", kMaxFontName + 1},
    {Key::FontUnderline, "FONTS", "UNDERLINE", "0", 30},
    {Key::FontStrikeOut, "FONTS", "STRIKEOUT", "0", 30},
    {Key::FontItalic, "FONTS", "ITALIC", "0", 30},
    {Key::FontBold, "FONTS", "BOLD", "0", 30},
    {Key::FontEscapement, "FONTS", "ESCAPEMENT", "0", 30},
}};

const std::array<int, 19> kFontSizes = {5,  6,  7,  8,  9,  10, 11, 12, 14, 16,
                                        18, 20, 22, 24, 26, 28, 36, 48, 72};

// The enum value is the index, so the rows of kKeys must stand in the order of Key. A new key
// needs its row at the same place, and kKeyCount follows from the last enumerator.
const KeyInfo& keyInfo(Key k) {
  return kKeys[size_t(k)];
}

// The size counts the terminator: MYCALL with 15 gives at most 14 characters.
std::string readText(const std::string& path, Key k) {
  const KeyInfo& s = keyInfo(k);
  return profile::getString(s.section, s.name, s.def, s.size, path);
}

std::string readText(const std::string& path, Key k, std::string_view def, size_t size) {
  const KeyInfo& s = keyInfo(k);
  return profile::getString(s.section, s.name, def, size, path);
}

// The table holds defaults as text, so the number is taken from it here: "230" becomes 230, while
// a default that does not begin with a number, such as "WL.TXT", becomes 0.
int32_t readInt(const std::string& path, Key k) {
  return readInt(path, k, std::atoi(keyInfo(k).def));
}

int32_t readInt(const std::string& path, Key k, int32_t def) {
  const KeyInfo& s = keyInfo(k);
  return profile::getInt(s.section, s.name, def, path);
}

// The value is not cut here; one that is too long is shortened when it is read back.
bool write(const std::string& path, Key k, const std::string& value) {
  const KeyInfo& s = keyInfo(k);
  return profile::writeString(s.section, s.name, value, path);
}

// ---------------------------------------------------------------- placement

std::string WindowPlacement::text() const {
  // Ten ints of at most 11 characters with nine commas make 119, so the buffer holds any values
  // with room for the terminator.
  char buf[200];
  std::snprintf(buf, sizeof buf, "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", flags, showCmd, minX, minY, maxX,
                maxY, left, top, right, bottom);
  return buf;
}

// Accepts blanks around each number and a sign directly before its digits. The result is built
// only after all ten numbers have been read, so a damaged text never gives a half-filled
// placement.
std::optional<WindowPlacement> WindowPlacement::parse(std::string_view text) {
  if (text.size() <= 2) return std::nullopt;
  int v[10];
  size_t pos = 0;
  for (int i = 0; i < 10; ++i) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    // Remembered after the blanks so that the sign can be looked up once the digits have been
    // read.
    const size_t start = pos;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) ++pos;
    long long n = 0;
    size_t digits = 0;
    // Stopping at 12 digits keeps n far below the limit of long long, however long the number in
    // the file is.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 12) {
      n = n * 10 + (text[pos++] - '0');
      ++digits;
    }
    // A number the screen could not hold is no placement at all.
    if (digits == 0 || digits >= 12 || n > 1000000) return std::nullopt;
    // At least one digit was read, so start lies within the text. The limit above was tested
    // before the sign is applied, and so holds for both directions.
    if (text[start] == '-') n = -n;
    v[i] = int(n);
    while (pos < text.size() && text[pos] == ' ') ++pos;
    // A comma is required after the first nine numbers. What follows the tenth is not looked at,
    // so an eleventh number does no harm.
    if (i < 9) {
      if (pos >= text.size() || text[pos] != ',') return std::nullopt;
      ++pos;
    }
  }
  // The order of these indexes must stay the same as the order in text(), or a stored placement
  // would come back with its fields exchanged.
  WindowPlacement p;
  p.flags = v[0];
  p.showCmd = v[1];
  p.minX = v[2];
  p.minY = v[3];
  p.maxX = v[4];
  p.maxY = v[5];
  p.left = v[6];
  p.top = v[7];
  p.right = v[8];
  p.bottom = v[9];
  return p;
}

int effectiveShowCommand(int showCmd) {
  switch (showCmd) {
    case 2:  // minimised
    case 6:  // minimise
    case 7:  // minimised, not active
      return kShowMinimised;
    case 3:  // maximised
      return kShowMaximised;
    default:
      return kShowNormal;
  }
}

// ---------------------------------------------------------------- fonts

int mulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  // Widened before multiplying, as the product of two ints may not fit an int.
  const long long num = (long long)a * b;
  // Division cuts toward zero, so the step below moves q outward when the remainder is at least
  // half of c. 10*96/72 gives 13, remainder 24, and stays 13; 8*96/72 gives 10, remainder 48, and
  // becomes 11. The direction comes from the signs of num and c because q may be 0: -1*1/2 must
  // give -1.
  long long q = num / c;
  const long long r = num % c;
  // Round half away from zero, as the Windows function does.
  if (2 * std::llabs(r) >= std::llabs((long long)c)) q += ((num < 0) != (c < 0)) ? -1 : 1;
  return int(q);
}

// A point is 1/72 inch. The minus sign asks for character height and not cell height: 10 points at
// 96 dpi give -13.
int heightForPoints(int points, int dpi) {
  return -mulDiv(points, dpi, 72);
}

// The sign is dropped, so both kinds of height convert alike: 13 and -13 at 96 dpi give 9.75,
// rounded to 10.
int pointsForHeight(int height, int dpi) {
  return mulDiv(72, height < 0 ? -height : height, dpi);
}

namespace {

// Needs lo <= hi. The value is converted to int after it is known to lie between them.
int clampInt(long long v, int lo, int hi) {
  return v < lo ? lo : v > hi ? hi : int(v);
}

}  // namespace

ScreenFont readFont(const std::string& path) {
  ScreenFont f;
  // The range runs to both sides of zero because the sign of a height has a meaning and must
  // survive the clamp.
  f.height = clampInt(readInt(path, Key::FontHeight), -kMaxFontHeight, kMaxFontHeight);
  f.width = clampInt(readInt(path, Key::FontWidth), -kMaxFontHeight, kMaxFontHeight);
  f.charSet = clampInt(readInt(path, Key::FontSet), 0, 255);
  f.name = readText(path, Key::FontName);
  f.underline = readInt(path, Key::FontUnderline) != 0;
  f.strikeOut = readInt(path, Key::FontStrikeOut) != 0;
  f.italic = readInt(path, Key::FontItalic) != 0;
  // Despite its name the BOLD key holds a weight, such as 700, and not a yes or no like the three
  // flags above.
  f.weight = clampInt(readInt(path, Key::FontBold), 0, 1000);
  // Windows counts escapement in tenths of a degree, so this allows one full turn either way.
  f.escapement = clampInt(readInt(path, Key::FontEscapement), -3600, 3600);
  return f;
}

bool writeFont(const std::string& path, const ScreenFont& f) {
  auto num = [](int v) { return std::to_string(v); };
  bool ok = write(path, Key::FontHeight, num(f.height));
  // The write stands before "&& ok" so that it still takes place after an earlier one failed; the
  // other way round, the first failure would skip the remaining keys.
  ok = write(path, Key::FontWidth, num(f.width)) && ok;
  ok = write(path, Key::FontSet, num(f.charSet)) && ok;
  // Cut to the length readFont can take back, as the read size of this key is kMaxFontName + 1.
  ok = write(path, Key::FontName, f.name.substr(0, kMaxFontName)) && ok;
  ok = write(path, Key::FontItalic, num(f.italic)) && ok;
  ok = write(path, Key::FontStrikeOut, num(f.strikeOut)) && ok;
  ok = write(path, Key::FontUnderline, num(f.underline)) && ok;
  ok = write(path, Key::FontBold, num(f.weight)) && ok;
  ok = write(path, Key::FontEscapement, num(f.escapement)) && ok;
  return ok;
}

// ---------------------------------------------------------------- values

int capScrollLines(int lines) {
  return clampInt(lines, 1, kMaxScrollLines);
}

double readSpliter(const std::string& path) {
  const std::string t = readText(path, Key::Spliter);
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it, so an old value would make a good
  // number look bad.
  errno = 0;
  // A number followed by other text is taken up to that text. A value like 1e999 is caught by
  // errno, and a NaN needs the isfinite test because it passes both range comparisons.
  const double v = std::strtod(t.c_str(), &end);
  // Garbage, or a split that would leave a pane without room: the default.
  if (end == t.c_str() || errno != 0 || !std::isfinite(v) || v < 0.05 || v > 0.95) return 0.8;
  return v;
}

// The fraction is stored as given, 0.8 as "0.800000"; the limits are applied when it is read.
bool writeSpliter(const std::string& path, double fraction) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%f", fraction);
  return write(path, Key::Spliter, buf);
}

std::string readUnprotoCall(const std::string& path) {
  return readText(path, Key::UnCall);
}

int readPacLen(const std::string& path) {
  // Deviation: a block of 0 or fewer bytes would never end a file being
  // sent, and one beyond a frame's 256 bytes is not sent by the engine.
  return clampInt(readInt(path, Key::PacLen), 1, kMaxPacLen);
}

int readWindowScrollBuffer(const std::string& path) {
  // The default is 100 here, while readStartup reads the same key for the monitor with the table's
  // 200. They differ only while the key is absent.
  return capScrollLines(readInt(path, Key::ScrollBuffer, 100));
}

std::string readWelcomeFile(const std::string& path) {
  return readText(path, Key::WelcomeText);
}

bool readYappMax(const std::string& path) {
  // Only 1 switches this on; another number such as 2 counts as off, unlike the flags that accept
  // any nonzero value.
  return readInt(path, Key::YappMax) == 1;
}

StartupSettings readStartup(const std::string& path) {
  StartupSettings s;
  s.cmdShow = readInt(path, Key::CmdShow);
  // Stays empty when the text is missing or damaged, so the caller has to handle a start without a
  // placement.
  s.place = WindowPlacement::parse(readText(path, Key::Place));
  s.spliter = readSpliter(path);
  s.myCall = readText(path, Key::MyCall).substr(0, kCallLength);
  s.oemAnsi = readInt(path, Key::OemAnsi) != 0;
  s.qra = readInt(path, Key::Qra) != 0;
  s.qraId = readText(path, Key::QraId);
  s.monitorFlags = readInt(path, Key::Monitor);
  // A negative interval would make every minute a beacon minute.
  s.beaconEvery = std::max(0, int(readInt(path, Key::BeaconEvery)));
  s.beaconFile = readText(path, Key::BTextFile);
  s.monitorScrollBuffer = capScrollLines(readInt(path, Key::ScrollBuffer));
  // A negative number wraps when made unsigned, and the mask keeps the three colour bytes: -1
  // becomes 0xFFFFFF.
  s.myCallColor = ColorRef(readInt(path, Key::MyCallColor)) & 0xFFFFFFu;
  s.headerColor = ColorRef(readInt(path, Key::HeaderColor)) & 0xFFFFFFu;
  s.fontsEnable = readInt(path, Key::FontsEnable) == 1;
  s.font = readFont(path);
  return s;
}

// ---------------------------------------------------------------- CONNECT

std::vector<std::string> settingsLineTokens(std::string_view line) {
  std::vector<std::string> out;
  std::string cur;
  // Empty text is not pushed, so a run of blanks and commas makes no empty tokens.
  auto flush = [&] {
    if (!cur.empty()) out.push_back(cur);
    cur.clear();
  };
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n') {
      flush();
    } else if (c == '=' || c == '<' || c == '>') {
      flush();
      std::string op(1, c);
      // At the end of the line next is 0, so a trailing "<" or ">" stands alone.
      const char next = i + 1 < line.size() ? line[i + 1] : 0;
      // Just "<=", "<>" and ">=" are joined, and i moves past the second character so that it is
      // not read again. "==" gives two tokens.
      if ((c == '<' && (next == '=' || next == '>')) || (c == '>' && next == '=')) {
        op += next;
        ++i;
      }
      out.push_back(op);
    } else {
      cur += c;
    }
  }
  // The last token may have no separator after it.
  flush();
  return out;
}

std::vector<std::string> frequentCalls(const std::string& path) {
  std::vector<std::string> calls;
  // The name is resolved as the profile functions do it. Binary mode keeps the carriage returns,
  // which the test below relies on.
  std::ifstream in(profile::resolveFileName(path), std::ios::binary);
  if (!in) return calls;
  constexpr size_t kLine = 250;
  std::string line;
  while (std::getline(in, line)) {
    // A longer line is read as several, as a reader with a line buffer of
    // that size would.
    for (size_t at = 0; at < line.size() || at == 0; at += kLine) {
      // Each piece is judged on its own: what lies beyond 250 characters gives calls only if it
      // begins with a matching token itself.
      const std::string_view part = std::string_view(line).substr(at, kLine);
      if (!part.empty() && part[0] == '\r') continue;
      const std::vector<std::string> t = settingsLineTokens(part);
      if (t.empty() || t[0].size() < 6) continue;
      std::string head = t[0].substr(0, 6);
      for (char& c : head) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
      if (head != "CONNEC") continue;
      // Token 0 is the key and token 1 normally the "=", so the calls start at 2. They keep the
      // order of the file, duplicates included, whichever section the line is in.
      for (size_t i = 2; i < t.size(); ++i) calls.push_back(t[i]);
    }
  }
  return calls;
}

}  // namespace kvx::term
