// A flood of heard records into an open heard list ("First Heard"): the
// records go through the engine link and the desktop as the engine
// advises them, the event loop turning after every hundred, with the list
// on screen (offscreen platform). Target: the list stays responsive, that
// is no turn of the event loop waits long for the list, however many
// records come, and the list holds its bound.
//
// Counters: records a second end to end, the longest turn of the event
// loop (ms) while the flood lasted, and the lines the list shows at the end.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QListWidget>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>

#include "common/platform/message_box.h"
#include "common/ui/widget_test_app.h"
#include "terminal/dialogs/small_dialogs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_fakes.h"

namespace {

void HeardListFlood(benchmark::State& state) {
  kvx::widgetTestApp();
  kvx::ScriptedMessageBoxes boxes;
  kvx::ScopedMessageBoxPresenter presenter(&boxes);
  kvx::test::TempDir dir;
  kvx::test::FakeTerminal t(dir.file("KVXTERM.INI"));
  t.start();
  const int records = int(state.range(0));
  double longestTurnMs = 0;
  int shown = 0;
  for (auto _ : state) {
    auto* list = new kvx::term::HEARDLIST(*t.desktop, 0);
    list->show();
    QCoreApplication::processEvents();
    for (int i = 0; i < records; ++i) {
      const std::string call = "QQ" + std::to_string(i % 10) + "F" + char('A' + i % 26);
      t.advise(kvx::test::heardRecord(0, call, 1700000000u + i, 1700000100u + i));
      if (i % 100 == 99) {
        const auto a = std::chrono::steady_clock::now();
        QCoreApplication::processEvents();
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
        longestTurnMs = std::max(longestTurnMs, ms);
      }
    }
    QElapsedTimer waited;
    waited.start();
    while (list->form().batchPending() && waited.elapsed() < 5000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    QCoreApplication::processEvents();
    shown = list->list()->count();
    list->close();
    QCoreApplication::processEvents();
  }
  state.counters["records_per_s"] =
      benchmark::Counter(double(records) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["longest_turn_ms"] = longestTurnMs;
  state.counters["lines_shown"] = shown;
}
BENCHMARK(HeardListFlood)->Arg(2000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
