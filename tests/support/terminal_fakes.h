// Fakes of the terminal's surroundings for its logic tests: a clock the
// test sets, files in memory, sounds and timers that are only recorded,
// and a fake engine behind the DDE client operations of the engine link.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "terminal/core/desktop.h"
#include "terminal/core/engine_link.h"
#include "terminal/core/terminal_io.h"

namespace kvx::test {

struct FakeClock : term::Clock {
  // Time stands still until the test changes t.
  int64_t t = 1700000000;
  int64_t now() override { return t; }
};

// Files by name; names compare without regard to letter case, as the
// terminal's own file access does.
struct FakeFiles : term::FileSystem {
  // Keys are in upper case, as put() stores them; a name added to the map directly must be too, or
  // open() and exists() miss it.
  std::map<std::string, std::string> files;
  // Both keep the paths as they were asked for, in their own letter case; opened also lists files
  // that were not found.
  std::vector<std::string> opened, dirs;
  static std::string key(std::string s) {
    // The cast is needed because toupper is undefined for negative values other than EOF, which a
    // plain char can hold.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
  void put(const std::string& name, const std::string& content) { files[key(name)] = content; }
  struct Reader : term::InputFile {
    std::string data;
    size_t at = 0;
    size_t read(char* p, size_t n) override {
      // at never passes the size, so the subtraction cannot wrap; at the end k is 0.
      const size_t k = std::min(n, data.size() - at);
      std::memcpy(p, data.data() + at, k);
      at += k;
      return k;
    }
  };
  std::unique_ptr<term::InputFile> open(const std::string& path) override {
    opened.push_back(path);
    auto it = files.find(key(path));
    if (it == files.end()) return nullptr;
    auto r = std::make_unique<Reader>();
    // The reader has its own copy, so a later put() does not change a file that is already open.
    r->data = it->second;
    return r;
  }
  bool exists(const std::string& path) override { return files.count(key(path)) > 0; }
  bool makeDirectory(const std::string& path) override {
    dirs.push_back(path);
    return true;
  }
};

struct FakeSounds : term::Sounds {
  std::vector<std::string> played;
  int beeps = 0, exclamations = 0;
  void play(const std::string& f) override { played.push_back(f); }
  void beep() override { ++beeps; }
  void exclamation() override { ++exclamations; }
};

// No timer fires by itself. running holds what is set now, and starting an id again replaces its
// entry; started lists each accepted start in order. An id in refuse fails and changes neither.
struct FakeTimers : term::Timers {
  struct T {
    int ms;
    bool single;
  };
  std::map<int, T> running;
  std::vector<int> started;
  std::set<int> refuse;
  bool start(int id, int ms, bool single) override {
    if (refuse.count(id)) return false;
    running[id] = {ms, single};
    started.push_back(id);
    return true;
  }
  void kill(int id) override { running.erase(id); }
};

// A connection record as the fake engine took it.
struct Poked {
  int conv;
  std::string item;
  std::vector<uint8_t> bytes;
  char kind() const { return bytes.empty() ? 0 : char(bytes[0]); }
  // -1 marks a record too short to name a port, which keeps it apart from port 0.
  int port() const { return bytes.size() > 1 ? bytes[1] : -1; }
  std::string own() const { return field(2); }
  std::string other() const { return field(12); }
  std::string data() const {
    if (bytes.size() < 24) return {};
    // The length is 16 bits, low byte first: 44 and 1 mean 300. Data starts at 24 here, not at 26
    // as in a socket frame, and the min below keeps a length larger than the record from reading
    // past its end.
    const size_t n = size_t(bytes[22] | (bytes[23] << 8));
    return std::string(reinterpret_cast<const char*>(bytes.data() + 24),
                       std::min(n, bytes.size() - 24));
  }

 private:
  std::string field(size_t at) const {
    // A field ends at its first NUL or after ten bytes; a record too short to hold all ten gives
    // an empty string.
    if (bytes.size() < at + 10) return {};
    return std::string(reinterpret_cast<const char*>(bytes.data() + at),
                       strnlen(reinterpret_cast<const char*>(bytes.data() + at), 10));
  }
};

// The engine as the link sees it through its DDE client operations.
struct FakeEngine : term::EngineConnection {
  bool up = true;  // the engine answers at all
  // A list that starts with "0;" means no radio ports to connect().
  std::string portList = "2;Port1 with KISS On COM1 ;Port2 with KISS On COM2 ;";
  bool refuseCall = false;  // another client holds the callsign
  bool portsAnswer = true;
  std::set<std::string> failingAdvise;  // items whose loop is refused
  // Indexed by Conv. While a flag is false, adviseStart(), poke() and request() fail on that
  // conversation.
  bool conv[2] = {false, false};
  // B can connect only once an X poke on A has set this; disconnect() does not clear it.
  bool topicRegistered = false;
  // Connects, advises and requests are logged even when they fail. A poke on a closed conversation
  // leaves no trace, and one on A other than X goes to pokes alone.
  std::vector<std::string> ops;  // "connect A QQ0KVX HUMAN", "advise A MONDATA", ...
  std::vector<Poked> pokes;

  static char name(Conv c) { return c == A ? 'A' : 'B'; }
  bool connect(Conv c, const std::string& topic) override {
    ops.push_back(std::string("connect ") + name(c) + " " + topic);
    // Without radio ports the engine ignores the topic registration.
    const bool known = c == A || (topicRegistered && portList.rfind("0;", 0) != 0);
    // up is looked at only here, so clearing it later does not break conversations that are
    // already open.
    conv[c] = up && known;
    return conv[c];
  }
  bool exists(Conv c) const override { return conv[c]; }
  bool adviseStart(Conv c, const std::string& item, int) override {
    ops.push_back(std::string("advise ") + name(c) + " " + item);
    return conv[c] && !failingAdvise.count(item);
  }
  bool poke(Conv c, const std::string& item, const uint8_t* p, size_t n, int) override {
    if (!conv[c]) return false;
    pokes.push_back({int(c), item, std::vector<uint8_t>(p, p + n)});
    if (c == A && n > 0 && p[0] == 'X') {
      topicRegistered = true;
      ops.push_back("poke A X");
      return true;
    }
    if (c == B) {
      ops.push_back("poke B call");
      // The poke is recorded before it is refused, so a test can still inspect it.
      return !refuseCall;
    }
    return true;
  }
  std::optional<std::vector<uint8_t>> request(Conv c, const std::string& item, int) override {
    ops.push_back(std::string("request ") + name(c) + " " + item);
    if (!conv[c] || !portsAnswer) return std::nullopt;
    std::vector<uint8_t> v(portList.begin(), portList.end());
    v.push_back(0);
    // The list is followed by 30 zero bytes in all, so its end is the first NUL, not the size:
    // "0;" comes back as 32 bytes.
    v.resize(v.size() + 29, 0);
    return v;
  }
  void disconnect(Conv c) override { conv[c] = false; }
  int lastError() const override { return 4; }

  // The connection records poked on conversation A (not the registration).
  std::vector<Poked> records() const {
    std::vector<Poked> out;
    for (const Poked& p : pokes)
      if (p.conv == A && p.kind() != 'X') out.push_back(p);
    return out;
  }
  void clearPokes() { pokes.clear(); }
};

// Engine records as the engine builds them.
inline std::vector<uint8_t> engineRecord(int port, char kind, const std::string& body,
                                         size_t handle = 0) {
  // handle is the least size of the record, and a NUL always follows the body. A body of 5 bytes
  // gives 10 bytes with handle 0, and 50 with handle 50.
  std::vector<uint8_t> r(std::max(4 + body.size() + 1, handle), 0);
  r[0] = uint8_t(port);
  r[1] = uint8_t(kind);
  // Only 16 bits of the length are kept, low byte first, so a body must stay below 65536 bytes.
  r[2] = uint8_t(body.size());
  r[3] = uint8_t(body.size() >> 8);
  if (!body.empty()) std::memcpy(&r[4], body.data(), body.size());
  return r;
}
inline std::vector<uint8_t> dataRecord(int port, const std::string& call, const std::string& d) {
  // The callsign is at 4 to 13 and the data from 15; byte 14 stays zero, so a callsign of ten
  // still ends in a NUL. With 100 bytes of data 116 are needed, and the record gets 3000.
  std::vector<uint8_t> r(std::max<size_t>(15 + d.size() + 1, 3000), 0);
  r[0] = uint8_t(port);
  r[1] = 'D';
  r[2] = uint8_t(d.size());
  r[3] = uint8_t(d.size() >> 8);
  std::memcpy(&r[4], call.data(), std::min<size_t>(call.size(), 10));
  if (!d.empty()) std::memcpy(&r[15], d.data(), d.size());
  return r;
}
inline std::vector<uint8_t> heardRecord(int port, const std::string& call, uint32_t first,
                                        uint32_t last) {
  std::vector<uint8_t> r(3000, 0);
  r[0] = uint8_t(port);
  r[1] = 'H';
  // This kind has no length field: the callsign starts at 2, and byte 12 stays zero after it.
  std::memcpy(&r[2], call.data(), std::min<size_t>(call.size(), 10));
  // Both values go low byte first: 1700000000 becomes 0, 241, 83, 101.
  for (int i = 0; i < 4; ++i) {
    r[13 + i] = uint8_t(first >> (8 * i));
    r[17 + i] = uint8_t(last >> (8 * i));
  }
  return r;
}

struct FakeConnectionView : term::ConnectionView {
  // Only the latest value of each is kept, not the calls that led to it.
  std::string caption, gadget;
  term::ColorRef colour = 0;
  void setCaption(const std::string& t) override { caption = t; }
  void setGadgetText(const std::string& t) override { gadget = t; }
  void setGadgetColour(term::ColorRef c) override { colour = c; }
};

// A whole terminal desktop on fakes.
struct FakeTerminal : term::DesktopView {
  // The fakes stand before desktop, so they are destroyed after the desktop that was built on
  // them.
  FakeClock clock;
  FakeFiles files;
  FakeSounds sounds;
  FakeTimers timers;
  FakeEngine engine;
  std::string settingsPath;
  std::unique_ptr<term::Desktop> desktop;
  std::vector<std::string> states;
  std::vector<term::ConnectionSession*> created;
  // Compared by address in isActive(); while it is null, no session counts as active.
  const term::ConnectionSession* active = nullptr;
  int flashes = 0;

  explicit FakeTerminal(std::string path) : settingsPath(std::move(path)) {}
  bool start() {
    desktop = std::make_unique<term::Desktop>(
        term::DesktopWorld{clock, files, sounds, timers, engine}, settingsPath);
    // The view is set before setUp(), so that calls to it during set-up are recorded too.
    desktop->setView(this);
    return desktop->setUp();
  }
  // Needs start() first, which creates the desktop.
  void advise(const std::vector<uint8_t>& r) { desktop->link().advised(r.data(), r.size()); }
  void notice(int port, const std::string& text) { advise(engineRecord(port, 'C', text, 50)); }

  void setStateText(const std::string& t) override { states.push_back(t); }
  // A deque, because the sessions are given pointers to its elements: emplace_back() leaves those
  // valid, where a growing vector would move them.
  std::deque<FakeConnectionView> views;
  void windowCreated(term::ConnectionSession& s) override {
    created.push_back(&s);
    views.emplace_back();
    s.setView(&views.back());
  }
  bool isActive(const term::ConnectionSession& s) const override { return &s == active; }
  void flash() override { ++flashes; }
};

}  // namespace kvx::test
