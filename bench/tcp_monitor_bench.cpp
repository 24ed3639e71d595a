// Monitor lines delivered to 100 TCP clients: lines per second, and the
// latency from a port's DeliverFrame to the line arriving in a client's
// socket (median and 99th percentile). The engine runs in this process on
// its own event loop; a producer thread stands in for a port thread, a
// reader thread for the clients.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench_args.h"
#include "common/platform/app_mutex.h"
#include "engine/host/qt_engine_host.h"
#include "engine/host/sockserver.h"
#include "engine/station/engine.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

struct Client {
  int fd;
  std::vector<uint8_t> in;
};

// Reads every client and records, per monitor line, when it arrived.
struct Readers {
  std::vector<Client> clients;
  std::atomic<size_t> lines{0};
  std::vector<int64_t> latencies;  // ns, one per line per client
  std::mutex m;
  std::atomic<bool> stop{false};

  void run() {
    int ep = epoll_create1(0);
    for (size_t i = 0; i < clients.size(); ++i) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = i;
      epoll_ctl(ep, EPOLL_CTL_ADD, clients[i].fd, &ev);
    }
    epoll_event evs[128];
    uint8_t buf[65536];
    std::vector<int64_t> local;
    while (!stop) {
      int n = epoll_wait(ep, evs, 128, 50);
      const int64_t t = nowNs();
      for (int e = 0; e < n; ++e) {
        Client& c = clients[evs[e].data.u64];
        ssize_t r = ::recv(c.fd, buf, sizeof buf, 0);
        if (r <= 0) continue;
        c.in.insert(c.in.end(), buf, buf + r);
        size_t off = 0;
        while (c.in.size() - off >= 26) {
          uint32_t len;
          std::memcpy(&len, c.in.data() + off + 22, 4);
          if (c.in.size() - off < 26 + len) break;
          const char* text = reinterpret_cast<const char*>(c.in.data() + off + 26);
          const char* stamp = static_cast<const char*>(std::memchr(text, '@', len));
          if (c.in[off + 1] == 'U' && stamp) {
            local.push_back(t - std::strtoll(stamp + 1, nullptr, 10));
            ++lines;
          }
          off += 26 + len;
        }
        c.in.erase(c.in.begin(), c.in.begin() + long(off));
      }
    }
    std::lock_guard<std::mutex> g(m);
    latencies.insert(latencies.end(), local.begin(), local.end());
    ::close(ep);
  }
};

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Delivers `frames` UI frames as a port thread would, `perSecond` of them a
// second (0: as fast as the engine takes them), each stamped with its time.
void produce(kvx::KISS& engine, int frames, int perSecond, Readers& readers, int clients) {
  const auto start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    if (perSecond > 0) {
      std::this_thread::sleep_until(start +
                                    std::chrono::microseconds(int64_t(i) * 1000000 / perSecond));
    } else {
      // Keep at most a few hundred lines in flight so the measure is of
      // throughput, not of queue growth.
      while (size_t(i) * size_t(clients) > readers.lines + size_t(400) * size_t(clients))
        std::this_thread::yield();
    }
    std::string text = "monitor line payload " + std::to_string(i) + " @" + std::to_string(nowNs());
    std::vector<uint8_t> f = kvx::test::uiFrame("QST", "QQ1AB", text);
    engine.deliverFrame(f.data(), f.size(), 0, false);
  }
}

void report(const char* name, Readers& r, double seconds, int clients) {
  std::vector<int64_t>& l = r.latencies;
  std::sort(l.begin(), l.end());
  auto pct = [&](double p) {
    return l.empty() ? 0.0 : double(l[size_t(p * double(l.size() - 1))]) / 1e3;
  };
  std::printf(
      "%-28s clients=%d lines delivered=%zu  %.0f lines/s  latency median %.1f us  p99 %.1f us\n",
      name, clients, r.lines.load(), double(r.lines) / seconds, pct(0.5), pct(0.99));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  const int rc = kvx::bench::readCounts(
      argc, argv,
      "Usage: tcp_monitor_bench [CLIENTS]\n"
      "Monitor lines over the engine's TCP interface to 1 to 1000 clients at\n"
      "once (default 100): lines a second, and the latency from a port's frame\n"
      "to the line in a client's socket (median and 99th percentile).\n",
      1, 1000, counts);
  if (rc >= 0) return rc;
  if (counts.size() > 1) {
    std::fprintf(stderr, "tcp_monitor_bench: one number of clients, please\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  kvx::test::TempDir dir;
  const int port = 0;  // any free port
  kvx::QtEngineHost host;
  kvx::ServerWiring wiring;
  kvx::KISS engine(host, dir.path(), wiring);
  host.setEngine(&engine);
  kvx::sockserver tcp(engine, kvx::parseTcpAccess(port, "127.0.0.1", "", 16));
  if (!tcp.start()) return 1;
  wiring.tcp = &tcp;
  const int clients = counts.empty() ? 100 : counts[0];

  Readers readers;
  std::thread runner([&] {
    for (int i = 0; i < clients; ++i) readers.clients.push_back({connectTo(tcp.port()), {}});
    while (tcp.connections() < clients) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::thread reader([&] { readers.run(); });

    // Throughput: as fast as the engine takes them.
    const int kFrames = 20000;
    auto t0 = Clock::now();
    produce(engine, kFrames, 0, readers, clients);
    while (readers.lines < size_t(kFrames) * size_t(clients) &&
           Clock::now() - t0 < std::chrono::seconds(60))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    readers.stop = true;
    reader.join();
    report("flat out", readers, secs, clients);

    // Latency at a steady 200 frames a second (a busy channel and then some).
    readers.stop = false;
    readers.lines = 0;
    readers.latencies.clear();
    std::thread reader2([&] { readers.run(); });
    t0 = Clock::now();
    produce(engine, 2000, 200, readers, clients);
    while (readers.lines < size_t(2000) * size_t(clients) &&
           Clock::now() - t0 < std::chrono::seconds(60))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    secs = std::chrono::duration<double>(Clock::now() - t0).count();
    readers.stop = true;
    reader2.join();
    report("200 frames/s", readers, secs, clients);
    for (Client& c : readers.clients) ::close(c.fd);
    QMetaObject::invokeMethod(
        &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  });
  app.exec();
  runner.join();
  wiring.tcp = nullptr;
  return 0;
}
