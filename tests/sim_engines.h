// Engines and kvxsim as processes, for the tests that run connections
// over the simulated channel: a kvxsim with TNCs on ptys, an engine on one
// of them with a TCP client that has registered a callsign, and the lines
// the tests send.
//
// Each engine has its own working directory, runtime directory and TCP
// port, and its port 1 on one virtual TNC.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/running_engine.h"
#include "tests/support/socket_client.h"
#include "tests/support/temp_dir.h"

namespace kvx::simtest {

using test::SocketFrame;

inline constexpr int kStartMs = 20000;

// kvxsim with some TNCs on ptys; tncs() are their [COMPORTS] values.
class SimChannel {
 public:
  SimChannel(int ptys, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--ptys", std::to_string(ptys), "--paths", dir_.file("tncs"),
                                     "--monitor"};
    args.insert(args.end(), extra.begin(), extra.end());
    proc_ = std::make_unique<test::Process>("kvxsim", args, dir_.path());
    test::waitFor(kStartMs, [&] {
      std::ifstream in(dir_.file("tncs"));
      tncs_.clear();
      for (std::string l; std::getline(in, l);) tncs_.push_back(l);
      return int(tncs_.size()) == ptys;
    });
  }
  const std::vector<std::string>& tncs() const { return tncs_; }
  test::Process& proc() { return *proc_; }
  // The monitor lines of frames sent by from to to since offset.
  int count(const std::string& what, size_t offset = 0) const {
    const std::string out = proc_->out();
    int n = 0;
    for (size_t at = out.find(what, offset); at != std::string::npos; at = out.find(what, at + 1))
      ++n;
    return n;
  }

 private:
  test::TempDir dir_;
  std::unique_ptr<test::Process> proc_;
  std::vector<std::string> tncs_;
};

// One engine with one TCP client that has registered a callsign.
class Engine {
 public:
  Engine(const std::string& tnc, const std::string& call, const std::string& tncKeys = "",
         int tickMs = 20)
      : call_(call), port_(test::freeTcpPort()) {
    work_.write("KVXPE.INI", "[MAIN]\nPORTS=1\n[COMPORTS]\nCOM1=" + tnc +
                                 "\n[TCPIPINTERCONNECT]\nENABLE=1\nPORT=" + std::to_string(port_) +
                                 "\n[TNC]\nTIMER=" + std::to_string(tickMs) + "\n");
    // Manual mode: FRACK 100 ticks (2 s at 20 ms ticks), response time 10
    // ticks, and a quick transmitter. The test's own keys come first: of two equal keys
    // the first counts.
    work_.write("port0.ini", "[TNC]\n" + tncKeys +
                                 "TYPE=KISS\nAUTO=0\nTXDELAY=1\nTXTAIL=4\nPERSIST=160\nSLOTIME=2\n"
                                 "TIMER1=1\nTIMER2=1\nTIMER3=180\nMAXFRAME=7\nRETRIES=10\n"
                                 "[COMMUNICATION]\nPORT=COM1\n");
    proc_ = test::startEngine(work_.path(), runtime_.path());
    if (test::engineReady(*proc_) && client_.connect(port_, kStartMs))
      client_.send(0, 'X', call_, "");
  }
  bool up() const { return client_.connected(); }
  const std::string& call() const { return call_; }
  test::SocketClient& client() { return client_; }
  test::Process& proc() { return *proc_; }
  const test::TempDir& workDir() const { return work_; }
  // The runtime directory, and in it the directory of the engine's local
  // client interface.
  const test::TempDir& runtimeDir() const { return runtime_; }
  std::string serviceDir() const { return runtime_.path() + "/kvx"; }

  // Reads what has come: connected data by remote station, notices in order.
  void pump(int ms) {
    SocketFrame f;
    while (client_.read(f, ms)) {
      ms = 0;
      if (f.kind == 'D')
        data[f.from].append(f.data.begin(), f.data.end());
      else if (f.kind == 'C' || f.kind == 'd')
        notices.push_back(f.text());
    }
  }
  std::map<std::string, std::string> data;
  std::vector<std::string> notices;

 private:
  std::string call_;
  int port_;
  test::TempDir work_, runtime_;
  std::unique_ptr<test::Process> proc_;
  test::SocketClient client_;
};

// Pumps both engines until pred holds or ms pass.
inline bool pumpUntil(std::vector<Engine*> engines, int ms, const std::function<bool()>& pred) {
  return test::waitFor(ms, [&] {
    for (Engine* e : engines) e->pump(2);
    return pred();
  });
}

inline bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// count lines of 200 bytes (199 characters and CR), each one different.
inline std::vector<std::string> makeLines(const std::string& tag, int count = 500) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    std::string l = tag + " line " + std::to_string(i) + " ";
    while (l.size() < 199) l += char('A' + (l.size() * 7 + size_t(i)) % 26);
    lines.push_back(l + "\r");
  }
  return lines;
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l;
  return s;
}

// ---- the engine against kvxsim's independent station ----

// What the independent station printed when its link with the engine
// ended: how ("disconnected from", "retried out with"), the reason in
// brackets and its counts as name=value words.
struct PeerReport {
  std::string how, reason;
  std::map<std::string, long> counts;
  long operator[](const std::string& k) const {
    auto it = counts.find(k);
    return it == counts.end() ? -1 : it->second;
  }
  // Reads the last report of station on its link with remote from
  // kvxsim's output; false while there is none.
  bool readFrom(const std::string& out, const std::string& station, const std::string& remote) {
    for (const char* h : {"disconnected from", "retried out with"}) {
      const std::string head = station + ": " + h + " " + remote + " (";
      const size_t at = out.rfind(head);
      if (at == std::string::npos) continue;
      const size_t close = out.find(") ", at);
      const size_t eol = out.find('\n', at);
      if (close == std::string::npos || eol == std::string::npos) return false;
      how = h;
      reason = out.substr(at + head.size(), close - at - head.size());
      counts.clear();
      std::istringstream words(out.substr(close + 2, eol - close - 2));
      for (std::string w; words >> w;) {
        const size_t eq = w.find('=');
        if (eq != std::string::npos) counts[w.substr(0, eq)] = std::stol(w.substr(eq + 1));
      }
      return true;
    }
    return false;
  }
};

// One connection between an engine (QQ1AA) and an independent station
// (QQ9SIM) that sends back every line: made from either end, lines of 200
// bytes from the engine's client, released from the end that called.
struct PeerRun {
  bool started = false, connected = false, allData = false, exact = false, reported = false;
  std::vector<std::string> notices;  // the engine client's, in order
  std::string expected, received;    // at the engine's client
  PeerReport report;
  double seconds = 0;  // from the connect to the report
  std::string simOut;  // kvxsim's output, for a failure message
};

inline PeerRun runAgainstIndependent(int loss, bool engineCalls, int lineCount) {
  PeerRun r;
  // Both ends with quick settings: 5 ms ticks, T1 of 100 ticks (half a
  // second), window 7, 10 retries, a quick transmitter. Without loss the
  // channel is clean: a carrier is heard the moment it keys up, so no two
  // transmissions overlap (with the 1 ms carrier detect delay of the lossy
  // runs, two ends that both have data key up together now and then, and
  // the collision loses frames like any other loss).
  const std::string dcd = loss == 0 ? "0" : "1";
  // Ten tries are the usual limit, but where a third of all frames is lost
  // a poll or its answer fails half the time, and ten failures in a row
  // come about once in a thousand recoveries: a run of 30 lines has dozens.
  // On a lossy channel both ends try twenty times, so that giving up tells
  // of a poll that was really never answered.
  const std::string retries = std::string("RETRIES=") + (loss == 0 ? "10" : "20");
  SimChannel sim(1, {"--commands",  "--bitrate",  "200000",      "--loss",    std::to_string(loss),
                     "--seed",      "11",         "--dcd-delay", dcd,         "--timer",
                     "5",           "--station",  "QQ9SIM",      "--kind",    "independent",
                     "--welcome",   "Welcome",    "--param",     "TXDELAY=1", "--param",
                     "PERSIST=160", "--param",    "SLOTIME=2",   "--param",   "TIMER1=1",
                     "--param",     "MAXFRAME=7", "--param",     retries});
  if (sim.tncs().size() != 1) return r;
  Engine a(sim.tncs()[0], "QQ1AA", retries + "\n", 5);
  if (!a.up()) return r;
  r.started = true;
  const auto start = std::chrono::steady_clock::now();
  if (engineCalls)
    a.client().send(0, 'C', "QQ1AA", "QQ9SIM");
  else
    sim.proc().input("connect QQ9SIM QQ1AA\n");
  r.connected = pumpUntil({&a}, 30000, [&] { return !a.notices.empty(); });
  if (r.connected) {
    const auto lines = makeLines("A", lineCount);
    for (const auto& l : lines) a.client().send(0, 'D', "QQ1AA", "QQ9SIM", l);
    // The station greets a caller; when it calls itself it has nothing to say.
    r.expected = (engineCalls ? "Welcome\r" : "") + joined(lines);
    // At 30 % loss a line each way takes about 0.6 s (500 lines: five
    // minutes); the bound leaves room for a loaded machine.
    r.allData = pumpUntil({&a}, 60000 + 1200 * lineCount,
                          [&] { return a.data["QQ9SIM"].size() >= r.expected.size(); });
    r.received = a.data["QQ9SIM"];
    r.exact = r.received == r.expected;
    if (engineCalls)
      a.client().send(0, 'd', "QQ1AA", "QQ9SIM");
    else
      sim.proc().input("disconnect QQ9SIM QQ1AA\n");
  }
  r.reported = pumpUntil({&a}, 60000,
                         [&] { return r.report.readFrom(sim.proc().out(), "QQ9SIM", "QQ1AA"); });
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The engine's notice of the end, then time for stray answers to a lost
  // UA or DISC to come and go.
  pumpUntil({&a}, 30000, [&] { return a.notices.size() >= 2; });
  a.pump(1000);
  r.notices = a.notices;
  r.simOut = sim.proc().out();
  return r;
}

}  // namespace kvx::simtest
