/*
 * Turns the argument list into a SimOptions in one pass from left to right, stopping at the first
 * argument it cannot take with a message in error. Numbers must fill their whole argument and are
 * checked against a range before they are stored. Options for a station or a card change the one
 * given last before them, so their order matters, while the channel and output options can stand
 * anywhere. The TNC used by default is added after the pass, once it is known that nothing else
 * was asked for.
 */
#include "tools/kvxsim/sim_options.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "engine/core/live_params.h"
#include "tools/kvxsim/card_driver_sim.h"

namespace kvx::sim {

namespace {

// Bounds pty and TCP TNCs together; card drivers are counted on their own against the same number.
constexpr int kMaxTncs = 64;
constexpr int kMaxStations = 1000;

// Takes the whole string or fails: "12x" stops before its end and is refused, as are a leading
// blank, a plus sign and a value too large for long. v may have been written even when the result
// is false, so callers must look at the result first.
bool toLong(const std::string& s, long& v) {
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// For an unsigned type from_chars takes no minus sign, so "-1" is refused instead of wrapping to a
// huge number as strtoull would make it.
bool toU64(const std::string& s, uint64_t& v) {
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool toDouble(const std::string& s, double& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  // strtod also accepts "inf" and "nan", and isfinite keeps them out. This matters for the
  // callers' range checks, since a nan compares false with both bounds and would pass them.
  return end == s.c_str() + s.size() && std::isfinite(v);
}

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, and a plain char may be negative,
  // hence the cast.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Sets one parameter by name, in either case. An unknown key and a value out of range both give
// false and leave every field as it was, so the caller cannot tell the two apart. A new parameter
// needs a row in the table, and its line in helpText is written by hand.
bool StationParams::set(const std::string& keyIn, long v) {
  const std::string key = upper(keyIn);
  struct Entry {
    const char* key;
    int StationParams::*field;
    long lo, hi;
  };
  // The ranges a KISS parameter byte or a link count can hold.
  static const Entry kTable[] = {
      {"TXDELAY", &StationParams::TXDELAY, 0, 255},
      {"PERSIST", &StationParams::PERSIST, 0, 255},
      {"SLOTIME", &StationParams::SLOTIME, 0, 255},
      {"SLOTTIME", &StationParams::SLOTIME, 0, 255},
      {"TXTAIL", &StationParams::TXTAIL, 0, 255},
      {"FULLDUPLEX", &StationParams::FULLDUPLEX, 0, 1},
      {"MAXFRAME", &StationParams::MAXFRAME, 1, 7},
      {"RETRIES", &StationParams::RETRIES, 0, 1000},
      {"TIMER1", &StationParams::TIMER1, 1, 100000},
      {"TIMER2", &StationParams::TIMER2, 0, 100000},
      {"TIMER3", &StationParams::TIMER3, 1, 100000},
      {"AUTO", &StationParams::AUTO, 0, 1},
      {"ONAIR", &StationParams::ONAIR, 0, 4},
      {"PACLEN", &StationParams::PACLEN, 1, kMaxPaclen},
  };
  for (const Entry& e : kTable) {
    if (key != e.key) continue;
    // Both bounds are allowed: MAXFRAME takes 7 and refuses 8. The test is made on the long,
    // before the cast to int could cut a large value down to one that looks valid.
    if (v < e.lo || v > e.hi) return false;
    // The table holds pointers to members, so one static table serves every StationParams object.
    // SLOTIME and SLOTTIME point to the same field, and the later of the two wins.
    this->*e.field = int(v);
    return true;
  }
  return false;
}

// Accepts one to six letters or digits, then optionally a dash and an SSID. "QQ9SIM-15" splits
// into "QQ9SIM" and 15 and passes; "QQ9SIM-16" fails on the range. Either case is accepted, so
// callers convert to upper case themselves.
bool validCallsign(const std::string& call) {
  size_t dash = call.find('-');
  // Without a dash find gives npos, and substr then returns the whole call.
  std::string base = call.substr(0, dash);
  if (base.empty() || base.size() > 6) return false;
  for (char c : base)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  if (dash == std::string::npos) return true;
  long ssid;
  std::string s = call.substr(dash + 1);
  // An SSID left empty, as in "QQ9SIM-", fails in toLong. A second dash makes the number negative,
  // as in "QQ9SIM--1", and fails the lower bound.
  return s.size() <= 2 && toLong(s, ssid) && ssid >= 0 && ssid <= 15;
}

std::string defaultWelcome(const std::string& call) {
  return "Welcome to " + call + ", a simulated station. Every line you send comes back.";
}

// Starts from a fresh SimOptions, so nothing of an earlier call remains. When it returns false,
// out holds whatever was taken before the error and should not be used.
bool parseOptions(const std::vector<std::string>& args, SimOptions& out, std::string& error) {
  out = SimOptions{};
  // Points into out.stations, which may move its elements when it grows. It is therefore set again
  // after every push_back, and stations must not be added anywhere else in this loop.
  StationOptions* station = nullptr;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument whatever it looks like, so "--welcome --no-echo" makes "--no-echo"
    // the welcome text. Moving i here keeps the loop from reading the value as an option; a still
    // refers to the option itself, as the messages need.
    auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      v = args[++i];
      return true;
    };
    // Has to be called before anything reads station, which is null until the first --station. The
    // conditions below rely on || stopping at its failure.
    auto needStation = [&] {
      if (station) return true;
      error = a + " belongs to a --station given before it";
      return false;
    };
    std::string v;
    long n = 0;
    if (a == "--help" || a == "-h") {
      // Only a flag: parsing goes on, and a bad option after --help still makes the call fail.
      out.help = true;
    } else if (a == "--monitor") {
      out.monitor = true;
    } else if (a == "--commands") {
      out.commands = true;
    } else if (a == "--ptys") {
      if (!value(v)) return false;
      // The TNCs from earlier --ptys and --tcp options count too: with 60 present, --ptys 5 would
      // make 65 and is refused.
      if (!toLong(v, n) || n < 0 || n + long(out.tncs.size()) > kMaxTncs) {
        error = "--ptys takes 0 to " + std::to_string(kMaxTncs) + " TNCs in all, not " + v;
        return false;
      }
      for (long k = 0; k < n; ++k) out.tncs.push_back({TncOptions::Pty, 0});
    } else if (a == "--tcp") {
      if (!value(v)) return false;
      // A full TNC list is reported with the same message as a bad port, which is why the message
      // names both limits.
      if (!toLong(v, n) || n < 0 || n > 65535 || out.tncs.size() >= size_t(kMaxTncs)) {
        error = "--tcp takes a TCP port from 0 to 65535 (at most " + std::to_string(kMaxTncs) +
                " TNCs in all), not " + v;
        return false;
      }
      out.tncs.push_back({TncOptions::Tcp, int(n)});
    } else if (a == "--bind") {
      if (!value(out.bind)) return false;
    } else if (a == "--framing") {
      if (!value(v)) return false;
      std::string f = upper(v);
      if (f == "KISS")
        out.framing = kiss::PLAIN;
      else if (f == "XKISS")
        out.framing = kiss::XKISS;
      else if (f == "SMACK")
        out.framing = kiss::SMACK;
      else {
        error = "--framing is kiss, xkiss or smack, not " + v;
        return false;
      }
    } else if (a == "--paths") {
      if (!value(out.pathsFile)) return false;
    } else if (a == "--bitrate") {
      if (!value(v)) return false;
      if (!toLong(v, n) || n < 1 || n > 100000000) {
        error = "--bitrate takes 1 to 100000000 bit/s, not " + v;
        return false;
      }
      out.channel.bitRate = n;
    } else if (a == "--loss") {
      double d;
      if (!value(v)) return false;
      // The bounds are included: 0 loses nothing and 100 loses every frame.
      if (!toDouble(v, d) || d < 0 || d > 100) {
        error = "--loss takes a percentage from 0 to 100, not " + v;
        return false;
      }
      out.channel.lossPercent = d;
    } else if (a == "--seed") {
      uint64_t s;
      if (!value(v)) return false;
      if (!toU64(v, s)) {
        error = "--seed takes an unsigned number, not " + v;
        return false;
      }
      out.channel.seed = s;
    } else if (a == "--dcd-delay") {
      if (!value(v)) return false;
      if (!toLong(v, n) || n < 0 || n > 10000) {
        error = "--dcd-delay takes 0 to 10000 ms, not " + v;
        return false;
      }
      // Given in milliseconds and stored in the simulation's own time unit, as --timer is below.
      out.channel.dcdDelay = n * kMillis;
    } else if (a == "--timer") {
      if (!value(v)) return false;
      if (!toLong(v, n) || n < 1 || n > 10000) {
        error = "--timer takes 1 to 10000 ms, not " + v;
        return false;
      }
      out.tick = n * kMillis;
    } else if (a == "--station") {
      if (!value(v)) return false;
      if (!validCallsign(v)) {
        error = "--station takes a callsign (up to six letters or digits, -SSID 0 to 15), not " + v;
        return false;
      }
      if (out.stations.size() >= size_t(kMaxStations)) {
        error = "at most " + std::to_string(kMaxStations) + " stations";
        return false;
      }
      // Compared in upper case, so "qq9sim" after "QQ9SIM" counts as the same station. Links and
      // commands find a station by its callsign, which therefore has to be unique.
      for (const StationOptions& s : out.stations) {
        if (upper(s.call) == upper(v)) {
          error = "station " + v + " is given twice";
          return false;
        }
      }
      out.stations.push_back({});
      station = &out.stations.back();
      station->call = upper(v);
      // Set here and not after the loop, so that a following --welcome with an empty text stays
      // empty and is not replaced by the default.
      station->welcome = defaultWelcome(station->call);
    } else if (a == "--welcome") {
      // needStation must come first: the argument of value already reads through station.
      if (!needStation() || !value(station->welcome)) return false;
    } else if (a == "--kind") {
      if (!needStation() || !value(v)) return false;
      const std::string k = upper(v);
      if (k == "ENGINE") {
        station->kind = StationOptions::Kind::Engine;
      } else if (k == "INDEPENDENT") {
        station->kind = StationOptions::Kind::Independent;
      } else {
        error = "--kind is engine or independent, not " + v;
        return false;
      }
    } else if (a == "--no-echo") {
      if (!needStation()) return false;
      station->echo = false;
    } else if (a == "--beacon") {
      if (!needStation() || !value(v)) return false;
      if (!toLong(v, n) || n < 1 || n > 86400) {
        error = "--beacon takes 1 to 86400 seconds, not " + v;
        return false;
      }
      station->beaconSeconds = int(n);
      // Filled only while empty, so a text given earlier with --beacon-text is kept; one given
      // later overwrites this default.
      if (station->beaconText.empty()) station->beaconText = station->call + " simulated station";
    } else if (a == "--beacon-text") {
      if (!needStation() || !value(station->beaconText)) return false;
    } else if (a == "--beacon-to") {
      if (!needStation() || !value(v)) return false;
      if (!validCallsign(v)) {
        error = "--beacon-to takes a callsign, not " + v;
        return false;
      }
      station->beaconTo = upper(v);
    } else if (a == "--param") {
      if (!needStation() || !value(v)) return false;
      // Split at the first equals sign: "TXDELAY=30" gives the key TXDELAY and 30. A second sign
      // ends up in the number and makes toLong fail, as an empty value does.
      size_t eq = v.find('=');
      if (eq == std::string::npos || !toLong(v.substr(eq + 1), n) ||
          !station->params.set(v.substr(0, eq), n)) {
        error = "--param takes KEY=VALUE with a key and range from --help, not " + v;
        return false;
      }
    } else if (a == "--card") {
      if (!value(v)) return false;
      const size_t eq = v.find('=');
      // The socket path is everything after the first equals sign, so it may contain further ones,
      // but it must not be empty. An unknown family is refused here, which --channels depends on.
      if (eq == std::string::npos || eq + 1 == v.size() || !cardFamilyNamed(v.substr(0, eq))) {
        error = "--card takes FAMILY=SOCKET with a family of " + cardFamilyNames() + ", not " + v;
        return false;
      }
      if (out.cards.size() >= size_t(kMaxTncs)) {
        error = "at most " + std::to_string(kMaxTncs) + " card drivers";
        return false;
      }
      // The -1 lies outside the 0 to 255 that --status accepts, so it shows that no status was
      // given. The last value is the default of one channel with a radio.
      out.cards.push_back({v.substr(0, eq), v.substr(eq + 1), -1, 1});
    } else if (a == "--status") {
      // Without this check back() would be called on an empty vector, which is undefined.
      if (out.cards.empty()) {
        error = a + " belongs to a --card given before it";
        return false;
      }
      if (!value(v)) return false;
      if (!toLong(v, n) || n < 0 || n > 255) {
        error = "--status takes a byte from 0 to 255, not " + v;
        return false;
      }
      out.cards.back().status = int(n);
    } else if (a == "--channels") {
      if (out.cards.empty()) {
        error = a + " belongs to a --card given before it";
        return false;
      }
      if (!value(v)) return false;
      // The lookup cannot give null here, because --card stored the family only after the same
      // lookup succeeded. The limit differs by family, so --channels can only be checked once its
      // card is known.
      const int most = cardFamilyNamed(out.cards.back().family)->channels;
      if (!toLong(v, n) || n < 1 || n > most) {
        error = "--channels takes 1 to " + std::to_string(most) + " for " +
                out.cards.back().family + ", not " + v;
        return false;
      }
      out.cards.back().channels = int(n);
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  // Decided after the loop because --tcp or --card may be the last option given. Without it a
  // plain start would offer an engine nothing to connect to.
  if (out.tncs.empty() && out.cards.empty()) out.tncs.push_back({TncOptions::Pty, 0});
  return true;
}

// Plain text that nothing generates: defaults, parameter names and card families are repeated here
// by hand and must be changed together with the code that defines them. The error for --param
// sends the user to this text. The raw string ends at the first closing parenthesis directly
// followed by a double quote, so that pair must not appear within the help.
std::string helpText() {
  return R"(Usage: kvxsim [OPTION]...
A simulated shared radio channel: virtual KISS TNCs for packet engines and
simulated stations, all on one channel with airtime, carrier sense,
collisions and frame loss.

Virtual TNCs (each one is a transmitter on the channel):
  --ptys N            N TNCs on pseudo terminals
  --tcp PORT          one TNC reached as KISS over TCP on PORT (0: any free
                      port); may be given more than once. A TNC serves one
                      connection at a time and refuses a second one.
  --bind ADDRESS      the address the TCP TNCs listen on (default 127.0.0.1)
  --framing KIND      kiss, xkiss or smack, for every TNC (default kiss)
  --paths FILE        when every TNC is ready, write FILE with one line per
                      TNC holding what [COMPORTS] of KVXPE.INI takes for it:
                      the pty's path or tcp:HOST:PORT
  Without --ptys, --tcp or --card there is one TNC on a pty. The TNCs are
  listed on standard output as "TNC<n> <path>" when they are ready.

  A TNC starts in KISS mode and passes over text sent before the first
  frame (an engine's carriage return, "KISS ON" and "RESTART"). It takes the
  data frames and the parameter frames TXDELAY, PERSIST, SLOTTIME, TXTAIL
  and FULLDUPLEX of its port 0, and ignores frames for other TNC ports. The
  exit frame (FEND 255 FEND) leaves KISS mode; "KISS ON" and then "RESTART"
  (or "RESET") on a line each bring it back. Until a host sets them the
  parameters are TXDELAY 25, PERSIST 128, SLOTTIME 15, TXTAIL 4, half duplex.

The channel:
  --bitrate BPS       bit rate on the air (default 1200)
  --loss PERCENT      chance that a receiver misses a clean frame, drawn for
                      every frame and every receiver (default 0)
  --seed N            seed of the channel's random decisions (default 1)
  --dcd-delay MS      how long after a transmitter keys up the others hear
                      its carrier (default 10)
  --timer MS          protocol tick of the simulated stations' links
                      (default 100, as an engine's [TNC] TIMER)

  Every transmitter hears every other. A transmitter with frames waits
  while it hears a carrier; on a clear channel it draws a byte and keys up
  when the byte is not above its PERSIST, else it tries again a slot time
  later; full duplex keys up at once. A transmission is TXDELAY of
  preamble, every frame the transmitter has (each frame's HDLC bits with
  FCS and bit stuffing at the bit rate), then TXTAIL. A frame during which
  another carrier was on is lost for all. The channel runs on a simulated
  clock that kvxsim moves with real time; its decisions come from one
  generator seeded with --seed, so equal input at equal times repeats a run.

Card drivers (what an engine reaches through [DEVICES] NAME=unix:SOCKET of
its KVXPE.INI, NAME the family's device name, such as KVXBAY.VXD):
  --card FAMILY=SOCKET  a driver of the card family listening at SOCKET;
                      FAMILY is one of drsi, baycom, uscc, psa, qq5mod, yam,
                      optoscc, petscc or picpar. May be given more than once.
  --status N          the status byte its configuration answers give (after
                      the --card it belongs to; default: the family's
                      success, 1 for DRSI, USCC, OptoSCC and PetSCC, 0 for
                      the others)
  --channels N        how many of the family's channels have a radio (after
                      the --card; default 1)

  The high nibble of the KISS command byte numbers a card's channels (DRSI
  8, two on each of four cards; BayCom 2; USCC and OptoSCC 4; PetSCC 2;
  PSA, QQ5MOD, YAM and PICPAR one for each port that opens the driver).
  Each channel with a radio is a transmitter on the simulated channel and
  hears every other one there, its own card's too; frames for the others
  are taken and go nowhere. The drivers of DRSI, BayCom, USCC, OptoSCC and
  PetSCC take one open at a time, as their ports share it.
  Each configuration is printed with the status it was answered with, and
  the drivers are listed as "<FAMILY> <socket>" when they listen. --framing
  applies to them too.

Simulated stations:
  --station CALL      a station that takes connections, sends a welcome
                      line and sends back every line it receives. The
                      options below apply to the --station before them.
  --kind KIND         the AX.25 code of its connections: engine (the
                      engine's own link class, the default) or independent
                      (kvxsim's own AX.25 2.2 data link, written apart from
                      the engine's, to test an engine against). An
                      independent station polls on T1 and stays in timer
                      recovery until it gets F, re-establishes on a UA
                      while connected, on an N(R) it never sent and on an
                      I field longer than PACLEN, and gives up (DISC)
                      after RETRIES repeats of one I frame. It counts T1 as
                      TIMER1 x 100 and T3 as TIMER3 x 10 protocol ticks;
                      when one of its links ends it prints what the link
                      counted.
  --welcome TEXT      its welcome line (empty for none)
  --no-echo           it does not send lines back
  --beacon SECONDS    it sends a UI frame every SECONDS, the first 10 seconds
                      after the start (or SECONDS, if sooner)
  --beacon-text TEXT  the beacon's text (default "CALL simulated station")
  --beacon-to CALL    the beacon's destination (default BEACON)
  --param KEY=VALUE   a link or channel parameter of the station, as in a
                      port settings file's [TNC] section (defaults in
                      brackets): TXDELAY (25), PERSIST (128), SLOTIME (15),
                      TXTAIL (4), FULLDUPLEX (0), MAXFRAME (6), RETRIES (10),
                      TIMER1 (12), TIMER2 (12), TIMER3 (180), AUTO (1),
                      ONAIR (0), PACLEN (256: the longest I field sent,
                      and for an independent station taken)

Commands:
  --commands          read commands from standard input, one a line:
                        connect CALL REMOTE     station CALL calls REMOTE
                        send CALL REMOTE TEXT   sends TEXT and a carriage
                                                return on that connection
                        disconnect CALL REMOTE  ends it (an independent
                                                station once everything
                                                queued is acknowledged)
                      Each command is answered on standard output with
                      "ok: ..." or "error: ...".

Output:
  --monitor           print every frame on the channel with its time
  --help              print this text

kvxsim runs until it is interrupted (SIGINT or SIGTERM).

Example, one engine and a station to connect to:
  kvxsim --ptys 1 --paths tncs.txt --station QQ9SIM --beacon 600
  then in KVXPE.INI:  [COMPORTS]  COM1=<the path from tncs.txt>
)";
}

}  // namespace kvx::sim
