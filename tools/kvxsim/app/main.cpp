// kvxsim: the simulated radio channel as a program. The channel logic runs
// on a simulated clock; this loop moves that clock with real time, carries
// bytes between the virtual TNCs and their hosts, and sleeps in poll until
// the next thing is due.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/kvxsim/app/driver_socket.h"
#include "tools/kvxsim/app/host_line.h"
#include "tools/kvxsim/frame_text.h"
#include "tools/kvxsim/sim_commands.h"
#include "tools/kvxsim/sim_options.h"
#include "tools/kvxsim/simulation.h"
#include "tools/kvxsim/stall_clock.h"

using namespace kvx::sim;

namespace {

// Set in the signal handler and tested by the main loop. A handler may interrupt the program
// anywhere, so it does no more than write this flag; printing and cleaning up are left to main.
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) {
  gStop = 1;
}

// The longest sleep in poll, also used when no event is due. It bounds how late a signal is
// noticed that lands after the loop's test of gStop but before poll starts.
constexpr int kMaxSleepMs = 1000;
constexpr size_t kReadChunk = 4096;

// One virtual TNC and its host side. The TNC is owned by the simulation and merely pointed to, so
// the simulation must outlive the lines; the host line is owned here.
struct Line {
  VirtualTnc* tnc;
  std::unique_ptr<HostLine> host;
};

// The simulation's time: the real clock's, paused across the stalls of
// this process (see StallClock).
class RealClock {
 public:
  RealClock() : start_(std::chrono::steady_clock::now()) {}
  // expectedWait: the time since the previous reading that the loop meant
  // to spend waiting.
  SimTime now(SimTime expectedWait = 0) {
    // The reading is in microseconds since construction, so simulated time starts near zero.
    // StallClock also gets the wait the loop had planned, to tell an intended sleep from a stall.
    return stalls_.at(std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start_)
                          .count(),
                      expectedWait);
  }

 private:
  std::chrono::steady_clock::time_point start_;
  StallClock stalls_;
};

bool writePathsFile(const std::string& file, const std::vector<Line>& lines) {
  // Written whole under another name and renamed, so that whoever waits
  // for the file never reads half of it.
  const std::string tmp = file + ".tmp";
  {
    // The block ends the stream's life before the rename, so the file is closed by the time it
    // gets its final name. One path goes on each line, in the order of the TNCs.
    std::ofstream out(tmp, std::ios::trunc);
    for (const Line& l : lines) out << l.host->comPortValue() << "\n";
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), file.c_str()) == 0;
}

// Writes what the TNC has for its host, as much as the line takes now.
void flush(Line& l) {
  // Each pass takes off just what write accepted: of 300 bytes with 100 taken, 200 stay and are
  // tried again. When the line is full the rest waits, and the main loop asks poll for POLLOUT.
  int fd = l.host->dataFd();
  while (fd >= 0 && !l.tnc->output().empty()) {
    ssize_t n = ::write(fd, l.tnc->output().data(), l.tnc->output().size());
    if (n > 0) {
      l.tnc->consumeOutput(size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // The host went away: a TCP client is dropped, a pty keeps its bytes.
    if (l.host->isTcp()) {
      std::printf("%s: host connection lost\n", l.tnc->name().c_str());
      l.host->dropClient();
      // The backlog was meant for the client that left; thrown away here, it does not reach the
      // next one.
      l.tnc->consumeOutput(l.tnc->output().size());
    }
    return;
  }
}

void readHost(Line& l) {
  uint8_t buf[kReadChunk];
  ssize_t n = ::read(l.host->dataFd(), buf, sizeof buf);
  // A read of 0 on a TCP line is the end of the stream and drops the client, as does an error
  // other than EAGAIN or EINTR. On a pty a read that gives nothing is ignored, since the line
  // stays for the next engine.
  if (n > 0) {
    l.tnc->fromHost(buf, size_t(n));
  } else if (l.host->isTcp() && (n == 0 || (errno != EAGAIN && errno != EINTR))) {
    std::printf("%s: host disconnected\n", l.tnc->name().c_str());
    l.host->dropClient();
  }
}

void acceptHost(Line& l) {
  bool refused = false;
  if (l.host->acceptClient(refused)) {
    l.tnc->hostAttached();
    std::printf("%s: host connected\n", l.tnc->name().c_str());
  } else if (refused) {
    std::printf("%s: refused a second host connection\n", l.tnc->name().c_str());
  }
}

// Runs one command line on the station it names; says how it went.
void runCommand(Simulation& sim, const std::string& line) {
  SimCommand cmd;
  std::string error;
  if (!parseCommand(line, cmd, error)) {
    std::printf("error: %s\n", error.c_str());
    return;
  }
  // Generic, because the two kinds of station are separate types that share the calls connect,
  // send and disconnect. The text of a send gets a carriage return at its end.
  auto act = [&](auto& st) {
    const std::string text = cmd.text + "\r";
    switch (cmd.verb) {
      case SimCommand::Verb::Connect:
        return st.connect(cmd.remote);
      case SimCommand::Verb::Send:
        return st.send(cmd.remote, text);
      case SimCommand::Verb::Disconnect:
        return st.disconnect(cmd.remote);
    }
    return false;
  };
  // Three outcomes are kept apart: empty when no station has the call, false when the station
  // refused the action, true when it took it.
  std::optional<bool> done;  // empty: no such station
  for (const auto& st : sim.stations())
    if (st->call() == cmd.call) done = act(*st);
  for (const auto& st : sim.independentStations())
    if (st->call() == cmd.call) done = act(*st);
  if (!done)
    std::printf("error: no station %s\n", cmd.call.c_str());
  else if (!*done)
    std::printf("error: %s cannot do that with %s now\n", cmd.call.c_str(), cmd.remote.c_str());
  else
    std::printf("ok: %s\n", line.c_str());
}

// Commands from standard input, a line at a time; a line too long is
// refused whole.
class CommandInput {
 public:
  // False at the end of the input.
  bool read(Simulation& sim) {
    char buf[kReadChunk];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    // EAGAIN and EINTR leave n at -1, so the loop below does nothing and the input stays open. At
    // the end of the input, a last line without a newline is not run.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        // The line grows to one character past the limit and no further, so memory stays bounded
        // while its length still shows that it was too long.
        if (line_.size() <= kMaxCommandLength) line_ += buf[i];
        continue;
      }
      runCommand(sim, line_);
      line_.clear();
    }
    return true;
  }

 private:
  std::string line_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  SimOptions opts;
  std::string error;
  if (!parseOptions(args, opts, error)) {
    std::fprintf(stderr, "kvxsim: %s\nTry 'kvxsim --help'.\n", error.c_str());
    // Status 2 means bad options; a failure in the setup or in poll gives 1.
    return 2;
  }
  if (opts.help) {
    std::fputs(helpText().c_str(), stdout);
    return 0;
  }
  // Line buffering makes each message reach a pipe or log when its line ends, not when a block
  // fills up.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Writing to a TCP client that has gone would otherwise end the program by signal; with this,
  // write fails and flush drops the client.
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  // Declared before the lines, card drivers and sockets, which point into it, so that it is
  // destroyed after them.
  Simulation sim(opts.channel, opts.tick);
  std::vector<Line> lines;
  for (size_t i = 0; i < opts.tncs.size(); ++i) {
    Line l{&sim.addTnc("TNC" + std::to_string(i + 1), opts.framing), std::make_unique<HostLine>()};
    bool ok = opts.tncs[i].kind == TncOptions::Pty
                  ? l.host->openPty(error)
                  : l.host->listenTcp(opts.bind, opts.tncs[i].tcpPort, error);
    if (!ok) {
      std::fprintf(stderr, "kvxsim: %s: %s\n", l.tnc->name().c_str(), error.c_str());
      return 1;
    }
    lines.push_back(std::move(l));
  }
  for (const StationOptions& given : opts.stations) {
    // A copy for the callbacks to capture by value: they run from the main loop, long after this
    // pass and its local variables are gone.
    const std::string call = given.call;
    auto connected = [call](const std::string& remote, bool incoming) {
      std::printf("%s: connected %s %s\n", call.c_str(), incoming ? "from" : "to", remote.c_str());
    };
    if (given.kind == StationOptions::Kind::Independent) {
      IndependentStation& st =
          sim.addIndependentStation(IndependentStationConfig::fromOptions(given, opts.tick));
      st.events.connected = connected;
      st.events.ended = [call](const std::string& remote, IndependentLink::End why,
                               const IndependentLink::Counters& counts) {
        std::printf(
            "%s: %s %s (%s) %s\n", call.c_str(),
            why == IndependentLink::End::RetriedOut ? "retried out with" : "disconnected from",
            remote.c_str(), toString(why), toString(counts).c_str());
      };
      st.events.fault = [call](const std::string& remote, IndependentLink::Fault f) {
        std::printf("%s: fault with %s: %s\n", call.c_str(), remote.c_str(), toString(f));
      };
      std::printf("station %s (independent)\n", call.c_str());
      continue;
    }
    Station& st = sim.addStation(StationConfig::fromOptions(given));
    st.events.connected = connected;
    st.events.ended = [call](const std::string& remote, bool retriedOut) {
      std::printf("%s: %s %s\n", call.c_str(),
                  retriedOut ? "retried out with" : "disconnected from", remote.c_str());
    };
    std::printf("station %s\n", call.c_str());
  }
  if (opts.monitor) {
    Channel& ch = sim.channel();
    sim.channel().onFrame = [&ch](const AirFrame& f) {
      // The time printed is the end of the frame in seconds of simulated time, so a frame ending
      // at 2500000 microseconds shows as 2.500.
      std::printf("%10.3f %-6s %s%s\n", double(f.end) / kSeconds, ch.nodeName(f.node).c_str(),
                  describeFrame(f.data, f.size).c_str(), f.collided ? " (collision)" : "");
    };
  }
  std::vector<std::unique_ptr<SimCardDriver>> cardDrivers;
  std::vector<std::unique_ptr<DriverSocket>> driverSockets;
  for (const CardOptions& c : opts.cards) {
    // cardFamilyNamed gives null for a name it does not know, so this dereference relies on
    // opts.cards holding known family names.
    cardDrivers.push_back(std::make_unique<SimCardDriver>(sim.channel(), *cardFamilyNamed(c.family),
                                                          c.status, opts.framing, c.channels));
    cardDrivers.back()->log = [](const std::string& s) { std::printf("%s\n", s.c_str()); };
    driverSockets.push_back(std::make_unique<DriverSocket>(*cardDrivers.back()));
    if (!driverSockets.back()->listen(c.socket, error)) {
      std::fprintf(stderr, "kvxsim: %s\n", error.c_str());
      return 1;
    }
    std::printf("%s %s\n", cardDrivers.back()->family().label, c.socket.c_str());
  }
  for (const Line& l : lines)
    std::printf("%s %s\n", l.tnc->name().c_str(), l.host->comPortValue().c_str());
  // Comes after every line and driver socket is open, so whoever waits for the file can connect as
  // soon as it appears.
  if (!opts.pathsFile.empty() && !writePathsFile(opts.pathsFile, lines)) {
    std::fprintf(stderr, "kvxsim: cannot write %s\n", opts.pathsFile.c_str());
    return 1;
  }

  // Made after the setup, so the time spent opening lines does not count as simulated time.
  RealClock clock;
  std::vector<pollfd> fds;
  std::vector<int> owner;  // index into lines for each pollfd
  CommandInput commands;
  bool readCommands = opts.commands;
  while (!gStop) {
    SimTime now = clock.now();
    // What is due is run before the flushes below, so bytes it produced go out before the loop
    // sleeps.
    sim.runUntil(now);
    fds.clear();
    owner.clear();
    for (size_t i = 0; i < lines.size(); ++i) {
      Line& l = lines[i];
      // This may drop a TCP client, so it has to come before dataFd() is asked for; otherwise a
      // closed descriptor could be polled.
      flush(l);
      if (l.host->listenFd() >= 0) {
        fds.push_back({l.host->listenFd(), POLLIN, 0});
        owner.push_back(int(i));
      }
      if (l.host->dataFd() >= 0) {
        short ev = POLLIN;
        // Asked for just while bytes are left over. An idle line is nearly always writable, and
        // poll would return at once on every pass.
        if (!l.tnc->output().empty()) ev |= POLLOUT;
        fds.push_back({l.host->dataFd(), ev, 0});
        owner.push_back(int(i));
      }
    }
    if (readCommands) {
      fds.push_back({STDIN_FILENO, POLLIN, 0});
      owner.push_back(-1);
    }
    // The card drivers' sockets come last and answer for themselves.
    const size_t firstDriverFd = fds.size();
    // Flushed before pollFds for the same reason as the lines: the driver's answers go out before
    // the sleep. These descriptors get no entry in owner, so owner must not be indexed from
    // firstDriverFd on.
    for (auto& d : driverSockets) {
      d->flush();
      d->pollFds(fds);
    }
    SimTime next = sim.nextEventTime();
    int timeout = kMaxSleepMs;
    if (next != kNever) {
      SimTime wait = next - clock.now();
      // Microseconds are rounded up to poll's milliseconds: 2500 becomes 3. Rounded down, a wait
      // of 400 would become 0 and the loop would spin until the event was due.
      timeout = wait <= 0 ? 0 : int(std::min<SimTime>((wait + 999) / 1000, kMaxSleepMs));
    }
    int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0) {
      // A signal ends poll early; going round again tests gStop.
      if (errno == EINTR) continue;
      std::perror("kvxsim: poll");
      return 1;
    }
    // Bytes that came in are taken at the time they are read, after
    // everything that was due before.
    sim.runUntil(clock.now(SimTime(timeout) * kMillis));
    for (size_t k = firstDriverFd; k < fds.size(); ++k) {
      if (!fds[k].revents) continue;
      for (auto& d : driverSockets)
        if (d->handle(fds[k])) break;
    }
    for (size_t k = 0; k < firstDriverFd; ++k) {
      if (!fds[k].revents) continue;
      if (owner[k] < 0) {
        // At the end of the input this turns false and standard input is no longer polled; an
        // ended input stays readable and would keep waking the loop.
        readCommands = commands.read(sim);
        continue;
      }
      Line& l = lines[size_t(owner[k])];
      // A TCP line can have two entries with the same owner, so the descriptor tells the listener
      // from the client. POLLOUT alone needs no action here, as the flush at the top of the loop
      // does the writing.
      if (fds[k].fd == l.host->listenFd()) {
        acceptHost(l);
      } else if (fds[k].fd == l.host->dataFd() && (fds[k].revents & (POLLIN | POLLHUP | POLLERR))) {
        readHost(l);
      }
    }
  }
  std::printf("kvxsim: stopped\n");
  return 0;
}
