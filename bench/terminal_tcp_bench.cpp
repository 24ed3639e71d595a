// A TCP peer that sends without end into a connection window on screen
// (offscreen platform): the socket, the window's data path and its
// receive pane, with the event loop running as in the program. Targets:
// the window keeps up with several megabytes a second of text, and the
// event loop is never held long, so the operator's keys and the 200 ms
// step are served during the flood (latency: the longest gap between two
// ticks of a 5 ms timer, measured while the flood runs).
//
// Counters: MB/s received into the window, the longest and the mean gap
// of the 5 ms timer, the pane's lines at the end.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

#include "common/platform/message_box.h"
#include "common/ui/widget_test_app.h"
#include "terminal/core/desktop.h"
#include "terminal/host/tcp_connections.h"
#include "terminal/ui/connection_window.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_fakes.h"

namespace {

using namespace kvx;

// Counts what the window's data path hands on.
struct Counter : term::DataPathHandler {
  size_t bytes = 0;
  void received(const uint8_t*, size_t n) override { bytes += n; }
};

void BM_TcpFloodIntoAWindow(benchmark::State& state) {
  widgetTestApp();
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter(&boxes);
  test::TempDir dir;
  test::FakeTerminal t(dir.file(term::kSettingsFileName));
  if (!t.start()) return state.SkipWithError("no desktop");
  term::TcpConnections tcp;
  t.desktop->openTcp = [&](term::ConnectionSession& s, const std::string& h, const std::string& p) {
    tcp.open(s, h, p);
  };
  // Text lines as a busy host sends them.
  QByteArray chunk;
  while (chunk.size() < 64 * 1024) chunk += "0123456789 the quick brown fox jumps over the dog\r\n";
  QTcpServer server;
  int port = 0;
  for (int i = 0; i < 20 && port == 0; ++i) {
    const int p = test::freeTcpPort();
    if (server.listen(QHostAddress::LocalHost, quint16(p))) port = p;
  }
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    QTcpSocket* c = server.nextPendingConnection();
    auto more = [c, &chunk] {
      while (c->bytesToWrite() < 256 * 1024) c->write(chunk);
    };
    QObject::connect(c, &QTcpSocket::bytesWritten, c, more);
    more();
  });
  term::ConnectionSession* s = t.desktop->connect({"127.0.0.1", 2, std::to_string(port), ""});
  term::TERMINAL w(*s, {}, 0.8, nullptr);
  w.resize(1000, 600);
  w.show();
  QElapsedTimer wait;
  wait.start();
  while (s->state() != term::WindowState::Connected && wait.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  if (s->state() != term::WindowState::Connected) return state.SkipWithError("no connection");
  auto counter = std::make_unique<Counter>();
  Counter* seen = counter.get();
  s->setScript(std::move(counter));

  // The operator's stand-in: a 5 ms timer whose gaps show how long the
  // loop was held.
  QTimer tick;
  QElapsedTimer sinceTick;
  qint64 longest = 0, gaps = 0, total = 0;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 g = sinceTick.restart();
    longest = std::max(longest, g);
    total += g;
    ++gaps;
  });
  constexpr size_t kPerIteration = 8u << 20;
  size_t bytes = 0;
  for (auto _ : state) {
    const size_t until = seen->bytes + kPerIteration;
    sinceTick.start();
    tick.start(5);
    while (seen->bytes < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    tick.stop();
    bytes += kPerIteration;
  }
  state.SetBytesProcessed(int64_t(bytes));
  state.counters["tick_gap_max_ms"] = double(longest);
  state.counters["tick_gap_mean_ms"] = gaps ? double(total) / double(gaps) : 0.0;
  state.counters["pane_lines"] = double(s->pane().lineCount());
  w.detach();
  s->disconnectCommand();
  QCoreApplication::processEvents();
}
BENCHMARK(BM_TcpFloodIntoAWindow)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
