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
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "common/platform/runtime.h"
#include "common/protocol/dde_records.h"
#include "engine/core/frame_buffer.h"
#include "engine/ports/port_settings.h"
#include "engine/station/startup_summary.h"
#include "tools/kvxdde/chat.h"
#include "tools/kvxdde/engine_probe.h"
#include "tools/kvxdde/options.h"
#include "tools/kvxdde/session.h"

namespace {

using kvx::kvxdde::Chat;
using kvx::kvxdde::EngineRecord;
using kvx::kvxdde::Options;
using kvx::kvxdde::Session;
namespace protocol = kvx::protocol;

// A frame the engine refuses (its port's transmit queue is full) is
// offered again this often, and given up when refused this long.
constexpr int64_t kRefusedRetryMs = 200;
constexpr int64_t kRefusedWaitMs = 60000;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void say(const std::string& text) {
  std::fprintf(stderr, "kvxdde: %s\n", text.c_str());
}

// Engine texts end their lines with carriage returns.
void printText(const char* p, size_t n) {
  std::string s(p, n);
  for (char& c : s)
    if (c == '\r') c = '\n';
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// A monitor line: its header, and the payload after a CR. The record ends
// its payload with CR CR (or the header with one CR); the line is shown
// with a single line end, as a terminal shows a line.
void printMonitorLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  std::string s(line);
  s += '\n';
  printText(s.data(), s.size());
}

// Standard input as lines, read without blocking. A CR before the LF is
// dropped; a last line without LF counts at the end of the input.
class LineInput {
 public:
  // Reads what is there; gives false at the end of the input.
  bool read(const std::function<void(std::string)>& onLine) {
    char buf[4096];
    const ssize_t r = ::read(0, buf, sizeof buf);
    if (r < 0) return errno == EINTR || errno == EAGAIN;
    if (r == 0) {
      if (!pending_.empty()) onLine(std::move(pending_));
      pending_.clear();
      return false;
    }
    pending_.append(buf, size_t(r));
    size_t nl;
    while ((nl = pending_.find('\n')) != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pending_.erase(0, nl + 1);
      onLine(std::move(line));
    }
    return true;
  }

 private:
  std::string pending_;
};

// Runs the instance until done() or ms (negative: no limit) have passed,
// watching standard input while wantInput() says so and the stop signals
// when watchStop. Gives false when the time ran out.
bool runLoop(Session& s, int ms, const std::function<bool()>& done,
             const std::function<bool()>& wantInput = nullptr,
             const std::function<void()>& inputReady = nullptr, bool watchStop = false,
             const std::function<void()>& onTick = nullptr) {
  const int64_t end = ms < 0 ? -1 : nowMs() + ms;
  while (!done()) {
    int wait = 100;
    if (end >= 0) {
      const int64_t left = end - nowMs();
      if (left <= 0) return false;
      wait = int(std::min<int64_t>(left, wait));
    }
    pollfd p[3] = {{s.instance().fd(), POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    if (wantInput && wantInput()) p[1].fd = 0;
    if (watchStop) p[2].fd = kvx::stopFd();
    ::poll(p, 3, wait);
    s.instance().dispatch();
    if (p[1].fd >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) && inputReady) inputReady();
    if (onTick) onTick();
  }
  return true;
}

std::string noPortText(int port, int count) {
  return "there is no port " + std::to_string(port) + ": the engine has " + std::to_string(count) +
         " radio port" + (count == 1 ? "" : "s");
}

int portsCommand(Session& s, const Options& o) {
  int count = 0;
  std::vector<std::string> items;
  if (!s.ports(count, items)) {
    say(s.error());
    return 1;
  }
  // Beside each port the device it uses, from the engine's own settings
  // (its working directory is in its lock file), when they can be read.
  const std::string work = kvx::kvxdde::engineWorkDir(s.instance().directory());
  auto shown = [&](size_t n) {
    std::string line = items[n];
    if (work.empty()) return line;
    const std::string portFile = work + "/port" + std::to_string(n) + ".ini";
    const std::string device =
        kvx::portDeviceText(kvx::readPortSettings(portFile), work + "/KVXPE.INI");
    return device.empty() ? line : line + "  [" + device + "]";
  };
  if (o.portGiven) {
    if (o.port > int(items.size())) {
      say(noPortText(o.port, count));
      return 1;
    }
    std::printf("%s\n", shown(size_t(o.port - 1)).c_str());
    return 0;
  }
  std::printf("%d radio port%s\n", count, count == 1 ? "" : "s");
  for (size_t n = 0; n < items.size(); ++n) std::printf("%s\n", shown(n).c_str());
  return 0;
}

std::string timeText(uint32_t t) {
  if (t == 0) return "-";
  std::time_t tt = std::time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string joinedCalls(const std::vector<std::string>& calls) {
  std::string s;
  for (const std::string& c : calls) s += (s.empty() ? "" : ",") + c;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const kvx::kvxdde::ParseResult parsed =
      kvx::kvxdde::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.help) {
    kvx::kvxdde::printUsage(stdout);
    return 0;
  }
  if (!parsed.options) {
    say(parsed.error);
    return 2;
  }
  const Options& o = *parsed.options;
  const int port = o.port - 1;
  const bool monitor = o.command == "monitor", connect = o.command == "connect";

  // What the engine sends, by item.
  bool engineGone = false;
  std::vector<EngineRecord> heard;
  Chat* chat = nullptr;
  Session s([&](const EngineRecord& r) {
    if (r.item.empty()) {
      engineGone = true;
      return;
    }
    const uint8_t* b = r.bytes.data();
    const size_t n = r.bytes.size();
    if (r.item == "MONDATA") {
      auto m = protocol::readMonitorRecord(b, n);
      if (!m) return;
      if (chat)
        chat->onMonitorLine(m->port, m->line);
      else if (!o.portGiven || m->port == port)
        printMonitorLine(m->line);
    } else if (r.item == "KISSDATA") {
      auto k = protocol::readRawFrameRecord(b, n);
      if (!k || (o.portGiven && k->port != port)) return;
      std::printf("%2d:KISS", k->port + 1);
      for (size_t i = 0; i < k->size; ++i) std::printf(" %02X", k->frame[i]);
      std::printf("\n");
      std::fflush(stdout);
    } else if (r.item == "INFODATA") {
      if (auto d = protocol::readDataRecord(b, n)) {
        printText(reinterpret_cast<const char*>(d->data), d->size);
        if (chat) chat->onData(d->port, d->remote, nowMs());
      }
    } else if (r.item == "HEARD") {
      if (protocol::readHeardRecord(b, n)) heard.push_back(r);
    } else if (r.item == "STATUSDATA") {
      auto c = protocol::readStatusRecord(b, n);
      if (!c) return;
      if (c->kind == protocol::kRecordNotice) {
        printText(c->text.data(), c->text.size());
        if (chat) chat->onNotice(c->port, c->text, nowMs());
      } else if (c->kind == protocol::kRecordOutstandingY && chat) {
        chat->onCount(c->port, c->remote, c->count, nowMs());
      }
    }
  });
  if (!o.dir.empty()) s.setDirectory(o.dir);
  if (!o.service.empty()) s.setService(o.service);
  s.setTimeouts(o.timeoutMs, o.startWaitMs);
  s.setNote(say);

  // The connect command watches the monitor for its own connect requests,
  // to tell the operator when they are being repeated.
  if (!s.openMonitor(monitor || connect, monitor && o.kiss)) {
    say(s.error());
    return 1;
  }
  if (o.command == "ports") return portsCommand(s, o);

  // Ports are known before any record goes out.
  int count = 0;
  std::vector<std::string> items;
  if (!s.ports(count, items)) {
    say(s.error());
    return 1;
  }
  if (port >= count && (!monitor || o.portGiven)) {
    say(noPortText(o.port, count));
    return 1;
  }

  // A port that is idle sends nothing: said before anything is asked of it.
  if ((o.command == "unproto" || connect) && port < int(items.size())) {
    std::string item = items[size_t(port)];
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (item.size() >= 4 && item.compare(item.size() - 4, 4, "IDLE") == 0) {
      say("port " + std::to_string(o.port) + " is idle (" + item +
          "): the engine sends nothing on it (kvxpe has said why in its window or on its "
          "standard error)");
      return 1;
    }
  }

  if (monitor) {
    runLoop(s, -1, [&] { return engineGone; });
    say("the engine went away");
    return 1;
  }

  LineInput input;
  if (o.command == "unproto") {
    // The engine refuses frames while the port's transmit queue is full:
    // the lines wait here, and standard input is not read, until it has
    // room again, so that a long input goes out whole at the channel's pace.
    std::deque<std::string> waiting;
    bool inputEnded = false, failed = false;
    int64_t refusedSince = -1, triedAt = -1;
    // The longest line: the record poked (its header, the digipeater list,
    // the line, its CR and a NUL) and the frame sent (from its KISS id on:
    // addresses, control, PID, the line and its CR) must both hold it.
    const size_t viaBytes = o.via.empty() ? 0 : 1 + protocol::kCallField * o.via.size();
    const size_t textLimit =
        std::min(protocol::kPokeLimit - protocol::kConnectionHeaderSize - viaBytes - 2,
                 kvx::kMaxSentFrame - 1 - 7 * (2 + o.via.size()) - 2 - 1);
    auto take = [&](std::string line) {
      if (line.size() > textLimit) {
        say("a line of " + std::to_string(line.size()) + " bytes is longer than a frame holds (" +
            std::to_string(textLimit) + " bytes" +
            (o.via.empty() ? "" : " with these digipeaters") + "); nothing more is sent");
        failed = true;
        return;
      }
      if (!failed) waiting.push_back(std::move(line));
    };
    auto pump = [&] {
      while (!waiting.empty() && !failed) {
        const int64_t now = nowMs();
        if (refusedSince >= 0 && now - triedAt < kRefusedRetryMs) return;
        std::vector<uint8_t> data;
        if (!o.via.empty()) protocol::appendDigipeaterList(data, o.via);
        data.insert(data.end(), waiting.front().begin(), waiting.front().end());
        data.push_back('\r');
        triedAt = now;
        if (s.send(o.via.empty() ? 'M' : 'V', port, o.from, o.to, data)) {
          waiting.pop_front();
          refusedSince = -1;
          continue;
        }
        if (!s.refused()) {
          say(s.error());
          failed = true;
        } else if (refusedSince < 0) {
          refusedSince = now;
        } else if (now - refusedSince >= kRefusedWaitMs) {
          say(s.error() + "; refused for " + std::to_string(kRefusedWaitMs / 1000) +
              " s, so nothing more is sent");
          failed = true;
        }
        return;
      }
    };
    if (!o.args.empty()) {
      std::string text;
      for (const std::string& a : o.args) text += (text.empty() ? "" : " ") + a;
      take(text);
      inputEnded = true;
    }
    pump();
    runLoop(
        s, -1, [&] { return failed || engineGone || (inputEnded && waiting.empty()); },
        [&] { return !inputEnded && waiting.empty(); },
        [&] {
          inputEnded = !input.read(take);
          pump();
        },
        false, pump);
    if (engineGone) say("the engine went away");
    return !failed && !engineGone ? 0 : 1;
  }

  if (!s.registerCall(o.call)) {
    say(s.error());
    return 1;
  }

  if (o.command == "heard") {
    if (!s.send('S', port, o.call, o.call, {'H'})) {
      say(s.error());
      return 1;
    }
    runLoop(s, o.timeoutMs, [&] { return heard.size() >= 20 || engineGone; });
    for (const EngineRecord& r : heard) {
      const auto h = protocol::readHeardRecord(r.bytes.data(), r.bytes.size());
      if (h->empty()) continue;
      const std::string call(h->call);
      std::printf("%-10.10s first %s  last %s\n", call.c_str(), timeText(h->firstHeard).c_str(),
                  timeText(h->lastHeard).c_str());
    }
    std::fflush(stdout);
    if (heard.size() >= 20) return 0;
    say(engineGone ? "the engine went away" : "the heard list did not come in time");
    return 1;
  }

  // connect: the link command, then lines both ways once it is up.
  kvx::installStopSignals();
  const std::string station = o.args[0];
  const bool terminal = ::isatty(0);
  bool sendFailed = false;
  Chat::Config cfg;
  cfg.own = o.call;
  cfg.station = station;
  cfg.port = port;
  cfg.quietMs = o.quietMs;
  cfg.interactive = terminal;
  auto command = [&](char c) {
    if (!s.send('S', port, o.call, station, {uint8_t(c)})) sendFailed = true;
  };
  Chat::Actions actions;
  actions.sendLine = [&](const std::string& line) {
    // A line longer than a record holds goes in several, one after the
    // other: the station gets the same bytes (the engine cuts them into
    // frames of the port's PACLEN in any case).
    std::string text = line + '\r';
    const size_t most = protocol::kPokeLimit - protocol::kConnectionHeaderSize - 1;
    for (size_t at = 0; at < text.size() && !sendFailed; at += most) {
      const size_t n = std::min(most, text.size() - at);
      const std::vector<uint8_t> data(text.begin() + long(at), text.begin() + long(at + n));
      if (!s.send('D', port, o.call, station, data)) sendFailed = true;
    }
  };
  actions.askCount = [&] { command(protocol::kCommandOutstandingY); };
  actions.disconnect = [&] { command(protocol::kCommandDisconnect); };
  actions.note = say;
  Chat talk(cfg, actions);
  chat = &talk;

  std::vector<uint8_t> cmd{uint8_t(protocol::kCommandConnect)};
  if (!o.via.empty()) {
    cmd = {uint8_t(protocol::kCommandConnectVia)};
    protocol::appendDigipeaterList(cmd, o.via);
  }
  say("connecting to " + station + (o.via.empty() ? "" : " via " + joinedCalls(o.via)) +
      " on port " + std::to_string(o.port) + " as " + o.call +
      (terminal ? " (~? at the start of a line for help)" : ""));
  if (!s.send('S', port, o.call, station, cmd)) {
    say(s.error());
    return 1;
  }
  bool inputOpen = true;
  int64_t stopDeadline = -1;
  runLoop(
      s, -1,
      [&] {
        return talk.done() || engineGone || sendFailed ||
               (stopDeadline >= 0 && nowMs() >= stopDeadline);
      },
      [&] { return inputOpen && talk.wantsInput(); },
      [&] {
        inputOpen = input.read([&](std::string line) {
          if (terminal) {
            switch (kvx::kvxdde::readEscape(line)) {
              case kvx::kvxdde::Escape::Disconnect:
                say("disconnecting");
                talk.hangUp(nowMs());
                return;
              case kvx::kvxdde::Escape::Help:
                std::fputs(kvx::kvxdde::kEscapeHelp, stderr);
                return;
              case kvx::kvxdde::Escape::None:
                break;
            }
          }
          talk.onLine(std::move(line), nowMs());
        });
        if (!inputOpen) talk.onInputEnd(nowMs());
      },
      true,
      [&] {
        // An interrupt disconnects, and waits a short while for the end. A
        // link not yet up needs no waiting: leaving drops it at the engine.
        if (kvx::stopRequested() && stopDeadline < 0) {
          stopDeadline = talk.connected() ? nowMs() + o.timeoutMs : nowMs();
          talk.hangUp(nowMs());
        }
        talk.tick(nowMs());
      });
  if (engineGone) {
    say("the engine went away");
    return 1;
  }
  if (sendFailed) {
    say(s.error());
    return 1;
  }
  if (!talk.done()) {
    say(talk.wasConnected()
            ? "interrupted before the link ended; the engine drops it as kvxdde leaves"
            : "interrupted: no connection was made");
    return 1;
  }
  if (talk.exitStatus() != 0) say(talk.why());
  return talk.exitStatus();
}
