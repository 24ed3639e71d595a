// A long run of received text in a connection window's receive pane: 1 MB
// of text appended in the blocks a link delivers, through the pane's model
// and the widget that shows it, with the window on screen (offscreen
// platform) and its events handled. Target: the megabyte in under a
// second of UI time, with the line cap holding the pane (and the
// process's memory) flat however much comes.
//
// Counters: MB/s of text, the document's blocks and characters after the
// run, and the resident memory the process grew by over ten more
// megabytes once the pane was full.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTextDocument>
#include <fstream>
#include <string>

#include "common/ui/widget_test_app.h"
#include "terminal/core/pane_text.h"
#include "terminal/ui/receive_pane.h"

namespace {

// Text as a busy station sends it: lines of 20 to 120 characters ending
// in CR, cut into blocks of PACLEN bytes wherever the cut falls.
std::string trafficText(size_t bytes) {
  std::string s;
  unsigned x = 12345;
  while (s.size() < bytes) {
    x = x * 1103515245u + 12345u;
    const size_t n = 20 + (x >> 16) % 101;
    for (size_t i = 0; i < n; ++i) s.push_back(char('a' + (i * 7 + (x >> 8)) % 26));
    s.push_back('\r');
  }
  s.resize(bytes);
  return s;
}

long residentKb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * 4;
}

void feed(kvx::term::PaneText& model, const std::string& text, size_t block) {
  for (size_t at = 0; at < text.size(); at += block)
    model.append(text.data() + at, std::min(block, text.size() - at));
}

void BM_PaneAppendMegabyte(benchmark::State& state) {
  kvx::widgetTestApp();
  const size_t block = size_t(state.range(0));
  const std::string text = trafficText(1 << 20);
  kvx::term::PaneText model(500);
  kvx::term::TTerm pane(model, 0x0000FF, 0xFF0000);
  pane.resize(1000, 600);
  pane.show();
  QCoreApplication::processEvents();
  for (auto _ : state) {
    feed(model, text, block);
    QCoreApplication::processEvents();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["blocks"] = double(pane.document()->blockCount());
  state.counters["chars"] = double(pane.document()->characterCount());
  // Ten more megabytes into the full pane: the memory stays where it was.
  const long before = residentKb();
  for (int i = 0; i < 10; ++i) feed(model, text, block);
  QCoreApplication::processEvents();
  state.counters["grew_kB_per_10MB"] = double(residentKb() - before);
}
BENCHMARK(BM_PaneAppendMegabyte)->Arg(230)->Arg(2048)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
