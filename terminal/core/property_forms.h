// The forms behind the pages of the terminal's property sheet
// ("KVXTERMINAL"): CallSign, Monitor, Beacon and Options. The fifth page,
// Remote Control, edits the access list (terminal/core/remote).
//
// Each form loads its controls' contents from KVXTERM.INI, checks what the
// operator typed and stores it, in [PACKET] only. A page's widget shows the
// members and copies the controls back before apply(). apply() first checks
// every field; a refusal names the control at fault and what it takes, and
// nothing of that page is written. Values the terminal would read back
// differently (a callsign the engine refuses, a number that is no number)
// never reach the file. A write that fails is refused too, so the sheet
// stays open instead of claiming a change it did not make.
//
// The monitor flags are the one value that lives in the desktop rather
// than in the file: the Monitor page works on a copy of the desktop's word,
// and the desktop takes the stored word and writes [PACKET] MONITOR
// itself once the sheet is confirmed.
//
// Texts are Windows ANSI, as the file keeps them.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "terminal/core/settings.h"

namespace kvx::term {

// What apply() or check() gives: accepted, or the text the operator is
// told (caption "KVXTERMINAL") and the control to put the focus on.
struct PageCheck {
  bool ok = true;
  std::string message;
  int control = 0;
  static PageCheck accept() { return {}; }
  static PageCheck refuse(std::string text, int control = 0) {
    return {false, std::move(text), control};
  }
  explicit operator bool() const { return ok; }
};

// A typed whole number: blanks around it, then decimal digits only.
// Saturates at a billion, so "99999999999" reads as a very large number
// rather than wrapping; false for anything else (empty, a sign, letters).
bool typedNumber(std::string_view text, long long& value);

// ---------------------------------------------------------------- CallSign

struct CallSignForm {
  enum Id { kMyCall = 104, kUnCall = 120, kPacLen = 118 };
  // The twelve "Frequently Connect Calls" fields, three to a row.
  static constexpr std::array<int, 12> kConnectIds = {105, 106, 107, 108, 109, 110,
                                                      111, 112, 113, 114, 115, 116};
  static constexpr size_t kLoadChars = 14;   // each value is loaded with at most this
  static constexpr size_t kMaxJoined = 255;  // the CONNECT value holds at most this

  std::string myCall, unCall, pacLen;
  std::array<std::string, 12> connect;

  // A missing file leaves the connect fields empty and the rest at the
  // page's defaults ("QQ0KVX-1", "CQ", "230").
  static CallSignForm load(const std::string& settingsPath);
  PageCheck check() const;
  // MYCALL and UNCALL upper-cased, PACLEN (256 or more stored as 255),
  // CONNECT: the twelve fields joined, each followed by one blank.
  PageCheck apply(const std::string& settingsPath) const;
  std::string joinedConnect() const;
};

// ---------------------------------------------------------------- Monitor

struct MonitorForm {
  enum Id {
    kUnproto = 102,
    kSupervisory = 103,
    kInfo = 104,
    kTransmit = 105,
    kConnectedWhile = 106,
    kOemAnsi = 109,
    kMyColor = 111,
    kHeaderColor = 112,
  };
  // The flag boxes in the order they are shown, with the bit of each.
  struct FlagBox {
    int id;
    int bit;
    const char* text;
  };
  static const std::array<FlagBox, 5> kFlagBoxes;
  // Every bit a box stands for; the others are cleared when the page stores.
  static constexpr int kFlagMask = 2 | 4 | 8 | 16 | 32;

  int flags = 0;  // the boxes' state, as monitor flag bits
  bool oemAnsi = true;
  ColorRef myColor = kRed, headerColor = kBlue;

  // flags: the desktop's monitor flags word.
  static MonitorForm load(const std::string& settingsPath, int monitorFlags);
  bool checked(int boxId) const;
  void setChecked(int boxId, bool on);
  // OEMANSI ("1" or "0"), MYCALLCOLOR and HEADERCOLOR (decimal).
  PageCheck apply(const std::string& settingsPath) const;
  // The word the desktop takes: the checked boxes' bits and no other.
  int storedFlags() const { return flags & kFlagMask; }
};

// The colour chooser's sixteen custom colours, one table per colour button
// for the whole run: filled on first use with RGB(1,1,1) and the fifteen
// greys 16, 32, ... 240, then kept as the chooser leaves it.
using CustomColours = std::array<ColorRef, 16>;
CustomColours& customColours(int buttonId);
constexpr ColorRef rgb(int r, int g, int b) {
  return ColorRef(r & 0xFF) | ColorRef(g & 0xFF) << 8 | ColorRef(b & 0xFF) << 16;
}

// ---------------------------------------------------------------- Beacon

struct BeaconForm {
  enum Id { kFile = 103, kEvery = 106, kUpDown = 107, kBrowse = 108, kQraId = 109, kQra = 110 };
  static constexpr int kMaxMinutes = 10000;  // the up-down's range is 0 .. this
  static constexpr size_t kMaxFile = 299;
  static constexpr size_t kMaxQraId = 249;

  std::string minutes;  // as shown: whole minutes
  std::string file;
  std::string qraId;
  bool qra = true;

  static BeaconForm load(const std::string& settingsPath);
  // BEACONEVERY (minutes x 60; 0 switches the beacon off), BTEXTFILE,
  // QRAID and QRA ("1" or "0").
  PageCheck apply(const std::string& settingsPath) const;
};

// ---------------------------------------------------------------- Options

struct OptionsForm {
  enum Id { kWelcome = 103, kBrowse = 104, kScroll = 106 };
  static constexpr size_t kMaxFile = 299;
  static constexpr int kSmallestScroll = 1000;  // a smaller value is stored as 8000
  static constexpr int kDefaultScroll = 8000;

  std::string welcome;
  std::string scroll;

  static OptionsForm load(const std::string& settingsPath);
  // WELCOMETEXT and SCROLLBUFFER.
  PageCheck apply(const std::string& settingsPath) const;
};

// ---------------------------------------------------------------- Browse

// The open-file dialog of the Browse buttons: its title, its filters in
// order, the filter each page starts with, and what the file field shows
// when no file was chosen.
constexpr const char* kBrowseTitle = "Welcome Text File";
extern const std::array<const char*, 6> kBrowseFilters;
constexpr int kBeaconBrowseFilter = 3;   // "Text Files (*.txt)"
constexpr int kOptionsBrowseFilter = 5;  // "Welcome Files (*.wlc)"
constexpr const char* kNothingChosen = "(Nothing)";

}  // namespace kvx::term
