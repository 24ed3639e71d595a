// The status windows' cost on the user-interface thread: one refresh of
// "AX25 Links" with 200 links (every cell changed), of "TNCs Status" with
// ten ports, and the snapshot of 200 real links the engine's adapter takes
// under the link-table lock.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeWidget>
#include <memory>

#include "common/platform/message_box.h"
#include "engine/station/engine.h"
#include "engine/ui/engine_status.h"
#include "engine/ui/status_windows.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace kvx;

QApplication& app() {
  static int argc = 1;
  static char name[] = "ui_status_bench";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

struct ChangingStatus : ui::EngineStatusSource {
  std::vector<ui::PortStatus> portRows;
  std::vector<ui::LinkStatus> linkRows;
  std::vector<ui::PortStatus> ports() override {
    for (auto& p : portRows) p.persist = (p.persist + 1) & 255;
    return portRows;
  }
  std::vector<ui::LinkStatus> links() override {
    for (auto& l : linkRows) {
      l.sent += 256;
      l.received += 64;
    }
    return linkRows;
  }
};

void BM_LinkStatusRefresh200(benchmark::State& state) {
  app();
  ChangingStatus s;
  for (uint32_t i = 0; i < 200; ++i)
    s.linkRows.push_back({i, "QQ0KVX", "QQ" + std::to_string(i) + "AB-" + std::to_string(i % 16), 7,
                          0, 0, 120, 840});
  ui::STATUSAX25 w(s);
  w.show();
  QApplication::processEvents();
  for (auto _ : state) {
    w.refreshCells();
    // Paint what changed, as the screen would.
    w.list()->viewport()->repaint();
  }
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_LinkStatusRefresh200)->Unit(benchmark::kMicrosecond);

void BM_TncStatusRefresh10(benchmark::State& state) {
  app();
  ChangingStatus s;
  for (int i = 0; i < 10; ++i) s.portRows.push_back({i, 7, i % 5, 128, 10, 3, 5000});
  ui::STATUSTNC w(s);
  w.show();
  QApplication::processEvents();
  for (auto _ : state) {
    w.refreshCells();
    w.list()->viewport()->repaint();
  }
}
BENCHMARK(BM_TncStatusRefresh10)->Unit(benchmark::kMicrosecond);

// The engine's own table: 200 links of one client on a port of a fake TNC.
void BM_EngineLinkSnapshot200(benchmark::State& state) {
  app();
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter(&boxes);
  test::TempDir dir;
  test::FakeTnc tnc;
  test::FakeHost host;
  dir.write("KVXPE.INI", "[MAIN]\nPORTS=1\n[COMPORTS]\nCOM1=" + tnc.device() + "\n");
  dir.write("port0.ini", "[TNC]\nTYPE=TAPR TNC2\n[COMMUNICATION]\nPORT=COM1\n");
  KISS engine(host, dir.path());
  engine.SetupWindow();
  engine.addSocketClient(0);
  engine.registerSocketCallsign("QQ0KVX", 0);
  for (int i = 0; i < 200; ++i)
    engine.connect("QQ0KVX", ("QQ" + std::to_string(i) + "AB").c_str(), 0, 0xF0);
  auto source = ui::makeEngineStatus(engine);
  size_t n = 0;
  for (auto _ : state) {
    auto links = source->links();
    n = links.size();
    benchmark::DoNotOptimize(links.data());
  }
  state.counters["links"] = double(n);
  engine.CleanupWindow();
}
BENCHMARK(BM_EngineLinkSnapshot200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
