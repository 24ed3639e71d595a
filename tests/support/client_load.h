// A running kvxpe under the load of many clients, some of them hostile: a
// crowd of TCP clients and local clients that read every monitor line, one
// TCP client that floods the engine with frames to transmit as fast as it
// can, one TCP client and one local client that stop reading. Frames heard
// on the radio port (a fake TNC) carry a number; each well-behaved client
// must get every one of them, in order. What is measured: the delivery time
// of each heard frame to each well-behaved client, frames they lost, the
// engine's peak memory, and how long it takes to answer a request
// meanwhile.
//
// Shared by the load bench (bench/client_load_bench.cpp: the full numbers)
// and the integration test (tests/client_load_test.cpp: a short run).
// Header-only, as the other fixtures of the engine: it brings what it uses.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/dde.h"
#include "common/protocol/dde_records.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/running_engine.h"
#include "tests/support/socket_client.h"
#include "tests/support/temp_dir.h"

namespace kvx::test {

struct ClientLoadConfig {
  int tcpClients = 1000;   // all of them, the flooder and the stuck one too
  int localClients = 100;  // the stuck one too
  int heardFrames = 300;
  int heardIntervalMs = 20;
  int deliveryWaitMs = 60000;  // for the last frames to reach everyone
  bool flood = true;           // false: the flooder connects and stays quiet
};

struct ClientLoadResult {
  std::string error;  // set when the run could not be made
  int wellBehavedTcp = 0, wellBehavedLocal = 0;
  // Heard frames each well-behaved client missed or got out of order,
  // added up; and the clients the engine closed although they read.
  long lostTcp = 0, lostLocal = 0;
  int closedWellBehaved = 0;
  // Delivery times (ms), one per heard frame per well-behaved client, of
  // the TCP and of the local clients.
  std::vector<double> latencyTcpMs, latencyLocalMs;
  // Request answered meanwhile ('G' of a well-behaved client), ms.
  std::vector<double> answerMs;
  bool answeredAfter = false;  // a request answered once the load was over
  long peakRssKb = 0;          // the engine's
  double engineCpuS = 0;       // the engine's processor time while the frames were heard
  long floodSent = 0, floodRefused = 0, floodOnAir = 0;
  bool stuckTcpClosed = false;
  bool stuckLocalDropped = false;
  double loadBefore = 0, loadAfter = 0;  // the machine's one-minute load average
  int engineExit = -1;
};

namespace load {

using Clock = std::chrono::steady_clock;
inline double msSince(Clock::time_point t0, Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - t0).count();
}
inline double loadAverage() {
  std::ifstream f("/proc/loadavg");
  double l = 0;
  f >> l;
  return l;
}
inline long statusKb(pid_t pid, const char* key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  return 0;
}
// User and system time of a process, in seconds.
inline double cpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(all.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}
inline int tcpConnect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}
// The number a heard frame carries ("HRD<n>."), -1 when there is none.
inline long heardNumber(const uint8_t* p, size_t n) {
  static const char kMark[] = "HRD";
  const uint8_t* end = p + n;
  const uint8_t* at = std::search(p, end, kMark, kMark + 3);
  if (at == end) return -1;
  long v = 0;
  bool any = false;
  for (at += 3; at < end && *at >= '0' && *at <= '9'; ++at, any = true) v = v * 10 + (*at - '0');
  return any ? v : -1;
}

// What one well-behaved client got.
// The count is read by the thread that waits for the end.
struct Tally {
  std::atomic<long> next{0};  // the heard frame it expects next
  long lost = 0;
  void got(long n, double ms, std::vector<double>& latencies) {
    const long expected = next;
    if (n != expected) lost += n > expected ? n - expected : 1;
    if (n >= expected) next = n + 1;
    latencies.push_back(ms);
  }
};

struct Shared {
  std::vector<Clock::time_point> heardAt;  // when each heard frame was fed
  std::atomic<long> fed{0};
  std::atomic<bool> stop{false};
  double since(long n, Clock::time_point t) {
    return n >= 0 && n < fed.load() ? msSince(heardAt[size_t(n)], t) : -1;
  }
};

// The TCP clients that read, on one thread with epoll.
struct TcpReaders {
  struct Conn {
    int fd;
    std::vector<uint8_t> in;
    Tally tally;
    std::atomic<bool> answered{false};  // its 'G'
    std::atomic<bool> closed{false};
  };
  std::vector<std::unique_ptr<Conn>> conns;
  std::vector<double> latencies;

  void run(Shared& sh) {
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = 0; i < conns.size(); ++i) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = i;
      epoll_ctl(ep, EPOLL_CTL_ADD, conns[i]->fd, &ev);
    }
    epoll_event evs[256];
    std::vector<uint8_t> buf(1 << 16);
    while (!sh.stop) {
      const int n = epoll_wait(ep, evs, 256, 20);
      const Clock::time_point t = Clock::now();
      for (int e = 0; e < n; ++e) {
        Conn& c = *conns[evs[e].data.u64];
        const ssize_t r = ::recv(c.fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
          c.closed = true;
          epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
          continue;
        }
        if (r < 0) continue;
        c.in.insert(c.in.end(), buf.data(), buf.data() + r);
        size_t off = 0;
        while (c.in.size() - off >= 26) {
          uint32_t len;
          std::memcpy(&len, c.in.data() + off + 22, 4);
          if (c.in.size() - off < 26 + size_t(len)) break;
          const char kind = char(c.in[off + 1]);
          if (kind == 'G') c.answered = true;
          if (kind == 'U') {
            const long h = heardNumber(c.in.data() + off + 26, len);
            if (h >= 0) c.tally.got(h, sh.since(h, t), latencies);
          }
          off += 26 + len;
        }
        c.in.erase(c.in.begin(), c.in.begin() + long(off));
      }
    }
    ::close(ep);
  }
};

// The local clients that read: each its own instance (its own connection)
// with a monitor conversation and its MONDATA loop, on one thread.
struct LocalReaders {
  struct Client {
    std::unique_ptr<dde::Instance> inst;
    dde::Conv conv = 0;
    Tally tally;
    std::atomic<bool> closed{false};
  };
  std::vector<std::unique_ptr<Client>> clients;
  std::vector<double> latencies;
  Shared* sh = nullptr;

  // Opens n clients (false when one cannot be had).
  bool open(const std::string& dir, int n) {
    for (int i = 0; i < n; ++i) {
      auto c = std::make_unique<Client>();
      Client* self = c.get();
      c->inst = std::make_unique<dde::Instance>([this, self](const dde::Transaction& t) {
        if (t.type == dde::Xtyp::AdvData && t.data) {
          const long h = heardNumber(t.data->data(), t.data->size());
          if (h >= 0) self->tally.got(h, sh->since(h, Clock::now()), latencies);
        }
        if (t.type == dde::Xtyp::Disconnect) self->closed = true;
        return dde::Answer::yes();
      });
      c->inst->setDirectory(dir);
      const dde::Hsz service = c->inst->createString(protocol::kServiceName);
      c->conv = c->inst->connect(service, c->inst->createString(protocol::kMonitorTopic), 10000);
      if (!c->conv || !c->inst->adviseStart(c->conv, c->inst->createString("MONDATA"), 10000).ok)
        return false;
      clients.push_back(std::move(c));
    }
    return true;
  }
  void run(Shared& s) {
    std::vector<pollfd> fds;
    while (!s.stop) {
      fds.clear();
      for (auto& c : clients) fds.push_back({c->inst->fd(), POLLIN, 0});
      ::poll(fds.data(), fds.size(), 20);
      for (auto& c : clients) c->inst->dispatch();
    }
  }
};

// The flooder: 'M' requests as fast as the engine takes them, its answers
// read and counted.
inline void flood(int fd, Shared& sh, long& sent, long& refused) {
  const std::vector<uint8_t> one =
      socketFrameBytes(0, 'M', "QQ9FL", "QQ9XX", std::string(200, 'f'));
  std::vector<uint8_t> burst;
  for (int i = 0; i < 64; ++i) burst.insert(burst.end(), one.begin(), one.end());
  std::vector<uint8_t> in;
  std::vector<uint8_t> buf(1 << 16);
  size_t at = 0;
  while (!sh.stop) {
    pollfd p{fd, POLLIN | POLLOUT, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    if (p.revents & POLLOUT) {
      const ssize_t w =
          ::send(fd, burst.data() + at, burst.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (w > 0) {
        const size_t before = at / one.size();
        at += size_t(w);
        sent += long(at / one.size() - before);
        if (at == burst.size()) at = 0;
      }
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t r = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (r == 0) return;
      if (r < 0) continue;
      in.insert(in.end(), buf.data(), buf.data() + r);
      size_t off = 0;
      while (in.size() - off >= 26) {
        uint32_t len;
        std::memcpy(&len, in.data() + off + 22, 4);
        if (in.size() - off < 26 + size_t(len)) break;
        if (in[off + 1] == 'E') ++refused;
        off += 26 + len;
      }
      in.erase(in.begin(), in.begin() + long(off));
    }
  }
}

inline bool raiseFileLimit(rlim_t want) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur >= want) return true;
  if (lim.rlim_max < want) return false;
  lim.rlim_cur = want;
  return setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

}  // namespace load

inline ClientLoadResult runClientLoad(const ClientLoadConfig& cfg) {
  using namespace load;
  ClientLoadResult res;
  if (cfg.tcpClients < 4 || cfg.localClients < 2 || cfg.heardFrames < 1) {
    res.error = "too few clients or frames";
    return res;
  }
  // This process holds every client; the engine (which inherits the
  // limit) as many again.
  if (!raiseFileLimit(rlim_t(2 * (cfg.tcpClients + cfg.localClients) + 256))) {
    res.error = "the descriptor limit is too low";
    return res;
  }
  res.loadBefore = loadAverage();
  TempDir work, runtime;
  FakeTnc tnc;
  const int port = freeTcpPort();
  work.write("KVXPE.INI", "[MAIN]\nPORTS=1\n[COMPORTS]\nCOM1=" + tnc.device() +
                              "\n[TCPIPINTERCONNECT]\nENABLE=1\nPORT=" + std::to_string(port) +
                              "\n");
  work.write("port0.ini", "[COMMUNICATION]\nPORT=COM1\n");
  RunningEngine engine(work.path(), runtime.path());
  if (!engine.ready()) {
    res.error = "the engine did not start: " + engine->err();
    return res;
  }
  Shared sh;
  sh.heardAt.resize(size_t(cfg.heardFrames));

  // The TCP clients: those that read (on two threads), the flooder, the
  // stuck one, and the probe that asks while the load goes on.
  const int readers = cfg.tcpClients - 3;
  TcpReaders tcp[2];
  for (int i = 0; i < readers; ++i) {
    const int fd = tcpConnect(port);
    if (fd < 0) {
      res.error = "TCP client " + std::to_string(i) + " could not connect";
      return res;
    }
    tcp[i % 2].conns.push_back(std::make_unique<TcpReaders::Conn>());
    tcp[i % 2].conns.back()->fd = fd;
  }
  const int flooder = tcpConnect(port), stuck = tcpConnect(port);
  SocketClient probe;
  if (flooder < 0 || stuck < 0 || !probe.connect(port)) {
    res.error = "the flooder, the stuck client or the probe could not connect";
    return res;
  }
  // The stuck client takes almost nothing from its socket.
  int small = 4096;
  ::setsockopt(stuck, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // Every reader is known to the engine before the load starts: each asks
  // for the port list and has its answer.
  const std::vector<uint8_t> g = socketFrameBytes(0, 'G', "", "", "");
  for (auto& t : tcp)
    for (auto& c : t.conns) ::send(c->fd, g.data(), g.size(), MSG_NOSIGNAL);

  LocalReaders local;
  local.sh = &sh;
  const std::string ddeDir = runtime.path() + "/kvx";
  if (!local.open(ddeDir, cfg.localClients - 1)) {
    res.error = "a local client could not open its conversation";
    return res;
  }
  LocalReaders stuckLocal;
  stuckLocal.sh = &sh;
  if (!stuckLocal.open(ddeDir, 1)) {
    res.error = "the stuck local client could not open its conversation";
    return res;
  }

  std::thread tcpThreads[2] = {std::thread([&] { tcp[0].run(sh); }),
                               std::thread([&] { tcp[1].run(sh); })};
  std::thread localThread([&] { local.run(sh); });
  auto stopAll = [&] {
    sh.stop = true;
    for (auto& t : tcpThreads)
      if (t.joinable()) t.join();
    if (localThread.joinable()) localThread.join();
  };
  const bool allKnown = waitFor(60000, [&] {
    for (auto& t : tcp)
      for (auto& c : t.conns)
        if (!c->answered) return false;
    return true;
  });
  if (!allKnown) {
    stopAll();
    res.error = "not every TCP client was answered";
    return res;
  }
  std::thread floodThread([&] {
    if (cfg.flood) flood(flooder, sh, res.floodSent, res.floodRefused);
  });

  // The port is up (its start-up done, what it hears reaching clients)
  // before the clock starts.
  const bool portUp = waitFor(30000, [&] {
    tnc.feed(kissFrame(uiFrame("CQ", "QQ8HR", "WARM")));
    SocketFrame f;
    return probe.readKind('U', f, 500) && f.text().find("WARM") != std::string::npos;
  });
  if (!portUp) {
    sh.stop = true;
    floodThread.join();
    stopAll();
    res.error = "the port did not start";
    return res;
  }

  // The heard frames, one every interval, each stamped with when it was
  // fed; a request of the probe every tenth.
  const Clock::time_point start = Clock::now();
  const double cpuBefore = cpuSeconds(engine.process().pid());
  for (int i = 0; i < cfg.heardFrames; ++i) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(i * cfg.heardIntervalMs));
    sh.heardAt[size_t(i)] = Clock::now();
    sh.fed = i + 1;
    tnc.feed(kissFrame(uiFrame("CQ", "QQ8HR", "HRD" + std::to_string(i) + ".")));
    if (i % 10 == 5) {
      const Clock::time_point asked = Clock::now();
      probe.send(0, 'G', "", "");
      SocketFrame f;
      if (probe.readKind('G', f, 10000)) res.answerMs.push_back(msSince(asked, Clock::now()));
    }
    res.peakRssKb = std::max(res.peakRssKb, statusKb(engine.process().pid(), "VmHWM:"));
    // What the flood put on the air is not kept here.
    if (i % 50 == 0) {
      res.floodOnAir += long(tnc.frames().size());
      tnc.clearReceived();
    }
  }
  // Every well-behaved client has every frame, or the time is up.
  waitFor(cfg.deliveryWaitMs, [&] {
    for (auto& t : tcp)
      for (auto& c : t.conns)
        if (!c->closed && c->tally.next < cfg.heardFrames) return false;
    for (auto& c : local.clients)
      if (!c->closed && c->tally.next < cfg.heardFrames) return false;
    return true;
  });
  res.engineCpuS = cpuSeconds(engine.process().pid()) - cpuBefore;
  sh.stop = true;
  floodThread.join();
  stopAll();
  res.floodOnAir += long(tnc.frames().size());

  for (auto& t : tcp) {
    res.latencyTcpMs.insert(res.latencyTcpMs.end(), t.latencies.begin(), t.latencies.end());
    for (auto& c : t.conns) {
      ++res.wellBehavedTcp;
      res.lostTcp += c->tally.lost + (cfg.heardFrames - c->tally.next);
      if (c->closed) ++res.closedWellBehaved;
    }
  }
  res.latencyLocalMs = local.latencies;
  for (auto& c : local.clients) {
    ++res.wellBehavedLocal;
    res.lostLocal += c->tally.lost + (cfg.heardFrames - c->tally.next);
    if (c->closed) ++res.closedWellBehaved;
  }
  // The stuck ones: the engine closed them (an end, or a reset, after what
  // waited in the system), or holds a bounded backlog for them.
  std::vector<uint8_t> drain(1 << 16);
  for (int i = 0; i < 1000; ++i) {
    const ssize_t r = ::recv(stuck, drain.data(), drain.size(), MSG_DONTWAIT);
    if (r > 0) continue;
    res.stuckTcpClosed = r == 0 || (errno != EAGAIN && errno != EINTR);
    break;
  }
  // It reads at last: what waited for it, then its end if it was dropped.
  LocalReaders::Client& late = *stuckLocal.clients[0];
  res.stuckLocalDropped = waitFor(2000, [&] {
    pollfd p{late.inst->fd(), POLLIN, 0};
    ::poll(&p, 1, 20);
    late.inst->dispatch();
    return late.closed.load();
  });

  probe.send(0, 'G', "", "");
  SocketFrame f;
  res.answeredAfter = probe.readKind('G', f, 10000);
  res.peakRssKb = std::max(res.peakRssKb, statusKb(engine.process().pid(), "VmHWM:"));
  res.loadAfter = loadAverage();
  for (auto& t : tcp)
    for (auto& c : t.conns) ::close(c->fd);
  ::close(flooder);
  ::close(stuck);
  local.clients.clear();
  stuckLocal.clients.clear();
  res.engineExit = engine->stop(SIGTERM, 30000);
  return res;
}

}  // namespace kvx::test
