// kvxdde: a command-line client of the packet engine's local interface,
// for people and scripts.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "common/platform/text.h"
#include "common/protocol/dde_records.h"
#include "tools/kvxdde/session.h"

namespace {

using kvx::kvxdde::EngineRecord;
using kvx::kvxdde::Session;
namespace protocol = kvx::protocol;

void usage(std::FILE* out) {
  std::fprintf(out,
               "Usage: kvxdde [options] COMMAND [arguments]\n"
               "A client of the running packet engine (kvxpe) over its local interface.\n"
               "\n"
               "Commands:\n"
               "  ports                    print the radio ports\n"
               "  monitor [--kiss]         print every monitor line until interrupted;\n"
               "                           --kiss also prints each raw frame in hex\n"
               "  unproto --from CALL [--to DEST] [--via D1,D2] [TEXT...]\n"
               "                           send TEXT as one unproto frame, or without TEXT\n"
               "                           each line of standard input (DEST default CQ)\n"
               "  connect --call CALL [--via D1,D2] STATION\n"
               "                           connect to STATION as CALL and exchange lines on\n"
               "                           standard input and output; end of input disconnects\n"
               "  heard --call CALL        print the port's heard list (CALL is registered\n"
               "                           for the request and must be free)\n"
               "\n"
               "Options:\n"
               "  --port N                 the radio port, 1 for the first (default 1)\n"
               "  --dir DIR                the directory of the engine's service socket\n"
               "                           (default $XDG_RUNTIME_DIR/kvx or /tmp/kvx-<uid>)\n"
               "  --service NAME           the engine's service name\n"
               "  --help                   show this text\n"
               "\n"
               "Exit status: 0 done, 1 the engine refused or went away, 2 bad usage.\n");
}

// Holds the command line as typed, with port counted from 1. main() makes the callsigns upper case
// and the port zero based before use.
struct Options {
  std::string command;
  int port = 1;
  std::string dir, service, from, to = "CQ", call, via;
  bool kiss = false;
  std::vector<std::string> args;
};

// Accepts 1 to 9 characters of A-Z, 0-9 and hyphen, so a callsign must go through upper() first:
// qq1ab fails, QQ1AB passes.
bool validCall(const std::string& c) {
  if (c.empty() || c.size() > 9) return false;
  for (char ch : c)
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-')) return false;
  return true;
}

std::string upper(std::string s) {
  for (char& c : s) c = kvx::text::upper(c);
  return s;
}

// Callsigns separated by commas or blanks.
std::vector<std::string> splitCalls(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  // The added comma closes the last entry, so no extra step is needed after the loop, and empty
  // entries are skipped: "qq1ab,, qq2bb" gives QQ1AB and QQ2BB.
  for (char c : s + ",") {
    if (c == ',' || c == ' ') {
      if (!cur.empty()) out.push_back(upper(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

// Engine texts end their lines with carriage returns.
void printText(const uint8_t* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  for (char& c : s)
    if (c == '\r') c = '\n';
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// A steady clock, since it times waits: setting the system's time must not shorten or stretch
// them.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Runs the instance (and standard input when wanted) until done() or ms.
// onLine gets each input line; an empty optional marks the end of input.
bool runLoop(Session& s, int ms, const std::function<bool()>& done,
             const std::function<void(const std::string*)>& onLine = nullptr,
             const std::function<bool()>& readInput = nullptr) {
  // A negative ms means no limit. The loop returns false only when the time runs out, and true
  // once done() says so.
  const int64_t end = ms < 0 ? -1 : nowMs() + ms;
  std::string pending;
  bool inputOpen = onLine != nullptr;
  while (!done()) {
    // Waking at least every 200 ms lets done() notice conditions that come from the clock and not
    // from a descriptor.
    int wait = 200;
    if (end >= 0) {
      const int64_t left = end - nowMs();
      if (left <= 0) return false;
      wait = int(std::min<int64_t>(left, 200));
    }
    // Slot 0 is the engine and slot 1 standard input. Polling just the first leaves unread input
    // in the pipe while readInput() says no.
    pollfd p[2] = {{s.instance().fd(), POLLIN, 0}, {0, POLLIN, 0}};
    const bool withInput = inputOpen && (!readInput || readInput());
    ::poll(p, withInput ? 2 : 1, wait);
    s.instance().dispatch();
    // A closed pipe may show POLLHUP without POLLIN; the read then returns 0 and marks the end of
    // input.
    if (withInput && (p[1].revents & (POLLIN | POLLHUP))) {
      char buf[4096];
      const ssize_t r = ::read(0, buf, sizeof buf);
      // A read error ends the input just as end of file does. A last line without a newline is
      // delivered first, then the null that marks the end, once.
      if (r <= 0) {
        if (!pending.empty()) onLine(&pending);
        inputOpen = false;
        onLine(nullptr);
        continue;
      }
      pending.append(buf, size_t(r));
      size_t nl;
      // A read may hold several lines or part of one: "ab\r\ncd" delivers ab and keeps cd for the
      // next read. All complete lines are delivered before done() and readInput() are asked again.
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pending.erase(0, nl + 1);
        onLine(&line);
      }
    }
  }
  return true;
}

int portsCommand(Session& s) {
  int count = 0;
  std::vector<std::string> items;
  if (!s.ports(count, items)) {
    std::fprintf(stderr, "kvxdde: %s\n", s.error().c_str());
    return 1;
  }
  std::printf("%d radio port%s\n", count, count == 1 ? "" : "s");
  for (const std::string& item : items) std::printf("%s\n", item.c_str());
  return 0;
}

std::string timeText(uint32_t t) {
  // Zero prints as a dash rather than as a date in 1970; other values are shown in local time.
  if (t == 0) return "-";
  std::time_t tt = std::time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& v) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kvxdde: %s needs a value (see --help)\n", a.c_str());
        std::exit(2);
      }
      // Advances the loop's own i, so the value is not read again as an option or a word.
      v = argv[++i];
    };
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "--port") {
      std::string v;
      value(v);
      o.port = std::atoi(v.c_str());
      // atoi() gives 0 for text that does not start with a number, which this range rejects as
      // well.
      if (o.port < 1 || o.port > 10) {
        std::fprintf(stderr, "kvxdde: --port takes 1 to 10\n");
        return 2;
      }
    } else if (a == "--dir") {
      value(o.dir);
    } else if (a == "--service") {
      value(o.service);
    } else if (a == "--from") {
      value(o.from);
    } else if (a == "--to") {
      value(o.to);
    } else if (a == "--call") {
      value(o.call);
    } else if (a == "--via") {
      value(o.via);
    } else if (a == "--kiss") {
      o.kiss = true;
    } else if (a.size() > 1 && a[0] == '-' && o.args.empty()) {
      // Reached only while no argument has been kept yet, so in "unproto hello -5" the -5 is text.
      // A lone hyphen is a word too. Known options are tested earlier and count anywhere.
      std::fprintf(stderr, "kvxdde: unknown option %s (see --help)\n", a.c_str());
      return 2;
    } else if (o.command.empty()) {
      o.command = a;
    } else {
      o.args.push_back(a);
    }
  }
  if (o.command.empty()) {
    usage(stderr);
    return 2;
  }
  o.from = upper(o.from);
  o.to = upper(o.to);
  o.call = upper(o.call);
  const int port = o.port - 1;
  const std::vector<std::string> via = splitCalls(o.via);
  if (via.size() > 8) {
    std::fprintf(stderr, "kvxdde: at most 8 digipeaters\n");
    return 2;
  }
  for (const std::string& d : via)
    if (!validCall(d)) {
      std::fprintf(stderr, "kvxdde: %s is not a callsign\n", d.c_str());
      return 2;
    }

  // What the engine sends, by item.
  bool engineGone = false;
  // Filled by the callback below, and declared before the session so that they outlive it.
  std::vector<EngineRecord> heard;
  std::string notice;
  bool linkUp = false, linkDown = false;
  // Sorts records by item name into output or into the flags that end the loops. A record that its
  // reader does not accept is dropped without a message.
  Session s([&](const EngineRecord& r) {
    if (r.item.empty()) {
      engineGone = true;
      return;
    }
    const uint8_t* b = r.bytes.data();
    const size_t n = r.bytes.size();
    if (r.item == "MONDATA") {
      if (auto m = protocol::readMonitorRecord(b, n))
        printText(reinterpret_cast<const uint8_t*>(m->line.data()), m->line.size());
    } else if (r.item == "KISSDATA") {
      if (auto k = protocol::readRawFrameRecord(b, n)) {
        std::printf("%2d:KISS", k->port + 1);
        for (size_t i = 0; i < k->size; ++i) std::printf(" %02X", k->frame[i]);
        std::printf("\n");
        std::fflush(stdout);
      }
    } else if (r.item == "INFODATA") {
      if (auto d = protocol::readDataRecord(b, n)) printText(d->data, d->size);
    } else if (r.item == "HEARD") {
      // Only records that parse are kept, so the heard command can read them again without
      // checking.
      if (protocol::readHeardRecord(b, n)) heard.push_back(r);
    } else if (r.item == "STATUSDATA") {
      auto c = protocol::readStatusRecord(b, n);
      if (c && c->kind == protocol::kRecordNotice) {
        notice.assign(c->text);
        printText(reinterpret_cast<const uint8_t*>(c->text.data()), c->text.size());
        // The stars belong to the pattern: CONNECTED alone would also be found inside
        // DISCONNECTED.
        if (notice.find("*** CONNECTED") != std::string::npos) linkUp = true;
        if (notice.find("*** DISCONNECTED") != std::string::npos) linkDown = true;
      }
    }
  });
  if (!o.dir.empty()) s.setDirectory(o.dir);
  if (!o.service.empty()) s.setService(o.service);

  // The command and its arguments are checked before the session is opened, so that bad usage
  // gives 2 and not the 1 of an engine that cannot be reached.
  const bool monitor = o.command == "monitor";
  if (o.command != "ports" && !monitor && o.command != "unproto" && o.command != "connect" &&
      o.command != "heard") {
    std::fprintf(stderr, "kvxdde: unknown command %s (see --help)\n", o.command.c_str());
    return 2;
  }
  if ((o.command == "connect" || o.command == "heard") && !validCall(o.call)) {
    std::fprintf(stderr, "kvxdde: %s needs --call with a callsign of up to 9 characters\n",
                 o.command.c_str());
    return 2;
  }
  if (o.command == "connect" && (o.args.size() != 1 || !validCall(upper(o.args[0])))) {
    std::fprintf(stderr, "kvxdde: connect needs one station callsign\n");
    return 2;
  }
  if (o.command == "unproto" && (!validCall(o.from) || !validCall(o.to))) {
    std::fprintf(stderr, "kvxdde: unproto needs --from (and --to) callsigns\n");
    return 2;
  }

  // Every command opens the session this way; both flags are false for all but the monitor
  // command.
  if (!s.openMonitor(monitor, monitor && o.kiss)) {
    std::fprintf(stderr, "kvxdde: %s\n", s.error().c_str());
    return 1;
  }
  if (o.command == "ports") return portsCommand(s);

  // Ports are known before any record goes out.
  int count = 0;
  std::vector<std::string> items;
  if (!s.ports(count, items)) {
    std::fprintf(stderr, "kvxdde: %s\n", s.error().c_str());
    return 1;
  }
  // With 2 ports, 0 and 1 pass and 2, typed as 3, does not. The monitor command uses no port
  // number.
  if (!monitor && port >= count) {
    std::fprintf(stderr, "kvxdde: the engine has %d radio port%s\n", count, count == 1 ? "" : "s");
    return 1;
  }

  if (monitor) {
    // Without a time limit and without input, the loop ends only when the engine goes, hence
    // status 1.
    runLoop(s, -1, [&] { return engineGone; });
    std::fprintf(stderr, "kvxdde: the engine went away\n");
    return 1;
  }

  if (o.command == "unproto") {
    auto sendLine = [&](const std::string& line) {
      std::vector<uint8_t> data;
      // The digipeater list must stand ahead of the text, and the record kind changes from M to V
      // to go with it.
      if (!via.empty()) protocol::appendDigipeaterList(data, via);
      data.insert(data.end(), line.begin(), line.end());
      data.push_back('\r');
      if (!s.send(via.empty() ? 'M' : 'V', port, o.from, o.to, data)) {
        std::fprintf(stderr, "kvxdde: the engine did not take the frame\n");
        return false;
      }
      return true;
    };
    if (!o.args.empty()) {
      std::string text;
      for (const std::string& a : o.args) text += (text.empty() ? "" : " ") + a;
      return sendLine(text) ? 0 : 1;
    }
    bool good = true, end = false;
    // Sends one frame per input line and stops at the end of input, at a failed send or when the
    // engine goes.
    runLoop(
        s, -1, [&] { return end || engineGone || !good; },
        [&](const std::string* line) {
          if (!line)
            end = true;
          else if (!sendLine(*line))
            good = false;
        });
    return good && !engineGone ? 0 : 1;
  }

  if (!s.registerCall(o.call)) {
    std::fprintf(stderr, "kvxdde: %s\n", s.error().c_str());
    return 1;
  }

  if (o.command == "heard") {
    if (!s.send('S', port, o.call, o.call, {'H'})) return 1;
    // Waits up to 5 seconds for 20 records. Empty entries count towards the 20 but are not
    // printed, so a full answer may show fewer lines; fewer than 20 records give status 1.
    runLoop(s, 5000, [&] { return heard.size() >= 20 || engineGone; });
    for (const EngineRecord& r : heard) {
      const auto h = protocol::readHeardRecord(r.bytes.data(), r.bytes.size());
      if (h->empty()) continue;
      const std::string call(h->call);
      std::printf("%-10.10s first %s  last %s\n", call.c_str(), timeText(h->firstHeard).c_str(),
                  timeText(h->lastHeard).c_str());
    }
    std::fflush(stdout);
    return heard.size() >= 20 ? 0 : 1;
  }

  // connect: the link command, then lines both ways once it is up.
  const std::string station = upper(o.args[0]);
  std::vector<uint8_t> cmd{'C'};
  if (!via.empty()) {
    cmd = {'V'};
    protocol::appendDigipeaterList(cmd, via);
  }
  if (!s.send('S', port, o.call, station, cmd)) return 1;
  bool inputEnded = false;
  // Negative until a disconnect has been asked for, so that the one-minute limit cannot start
  // early.
  int64_t disconnectAsked = -1;
  // The last argument holds reading back until the link is up, so early input stays in the pipe;
  // otherwise its lines would be sent before there is a link to carry them.
  runLoop(
      s, -1,
      [&] {
        if (linkDown || engineGone) return true;
        // A disconnect that goes unanswered: give up after a minute.
        return disconnectAsked >= 0 && nowMs() - disconnectAsked > 60000;
      },
      [&](const std::string* line) {
        if (!line) {
          inputEnded = true;
          // The end of input asks for the disconnect but does not end the loop, which goes on
          // printing until the link is down or the wait runs out.
          s.send('S', port, o.call, station, {'D'});
          disconnectAsked = nowMs();
          return;
        }
        std::vector<uint8_t> data(line->begin(), line->end());
        data.push_back('\r');
        s.send('D', port, o.call, station, data);
      },
      [&] { return linkUp && !inputEnded; });
  if (engineGone) {
    std::fprintf(stderr, "kvxdde: the engine went away\n");
    return 1;
  }
  // A connect that fails sets linkDown without linkUp and gives 1.
  return linkUp ? 0 : 1;
}
