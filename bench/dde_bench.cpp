// Monitor records delivered over the local client interface to 10 and to
// 100 monitoring conversations: records per second, and the latency from
// a port's DeliverFrame to a client holding the record (median and 99th
// percentile). The engine runs in this process on its own Qt event loop
// with the real hosting; a producer thread stands in for a port thread,
// reader threads with their own client instances for the clients.
#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench_args.h"
#include "common/platform/dde.h"
#include "engine/host/dde_host.h"
#include "engine/host/qt_engine_host.h"
#include "engine/station/dde_server.h"
#include "engine/station/engine.h"
#include "engine/station/server_wiring.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
// The steady clock never steps back, and the stamp and the reading are both taken in this process,
// so their difference is a true elapsed time.
int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// One client program: an instance with its monitoring conversations, on a
// thread of its own.
class Reader {
 public:
  Reader(const std::string& dir, int conversations) : dir_(dir), wanted_(conversations) {}
  void start() {
    thread_ = std::thread([this] { run(); });
  }
  // Has to run before a started Reader is destroyed, since destroying a std::thread that is still
  // joinable ends the program. The loop in run() sees stop_ once its current wait returns.
  void stop() {
    stop_ = true;
    thread_.join();
  }
  bool ready() const { return ready_; }
  bool failed() const { return failed_; }
  size_t records() const { return records_; }
  // Called between phases, when measure() has waited for the records of the last one, so that each
  // phase starts from zero.
  void reset() {
    std::lock_guard<std::mutex> g(m_);
    latencies_.clear();
    records_ = 0;
  }
  // Appends a copy and leaves latencies_ as it is; only reset() empties it. The lock is needed
  // because the reader thread may still be adding.
  void takeLatencies(std::vector<int64_t>& out) {
    std::lock_guard<std::mutex> g(m_);
    out.insert(out.end(), latencies_.begin(), latencies_.end());
  }

 private:
  void run() {
    kvx::dde::Instance inst([this](const kvx::dde::Transaction& t) {
      if (t.type != kvx::dde::Xtyp::AdvData || !t.data) return kvx::dde::Answer{};
      const int64_t now = nowNs();
      // The text starts at byte 4 of the data and must end in a zero byte for strchr. produce()
      // writes " @" and the nanoseconds, and strtoll stops at the first character that is not a
      // digit. A record without '@' is counted but gives no latency.
      const char* line = reinterpret_cast<const char*>(t.data->data() + 4);
      const char* stamp = std::strchr(line, '@');
      if (stamp) {
        std::lock_guard<std::mutex> g(m_);
        latencies_.push_back(now - std::strtoll(stamp + 1, nullptr, 10));
      }
      // Counted after the latency is stored, so once total() reaches the expected number, the
      // latencies of those records are there to be taken.
      ++records_;
      return kvx::dde::Answer::yes();
    });
    inst.setDirectory(dir_);
    const kvx::dde::Hsz service = inst.createString(kvx::kDdeServiceName);
    const kvx::dde::Hsz topic = inst.createString(kvx::kHumanTopic);
    const kvx::dde::Hsz item = inst.createString("MONDATA");
    // Each conversation asks for the same item on its own, so one frame is expected to give one
    // record per conversation, which is what measure() multiplies by.
    for (int i = 0; i < wanted_; ++i) {
      const kvx::dde::Conv c = inst.connect(service, topic, 10000);
      if (!c || !inst.adviseStart(c, item, 10000).ok) {
        failed_ = true;
        return;
      }
    }
    // Set only after the last advise has succeeded; a frame produced earlier would miss some
    // conversations and the expected count would never be reached.
    ready_ = true;
    while (!stop_) inst.wait(20);
  }

  std::string dir_;
  int wanted_;
  std::thread thread_;
  std::atomic<bool> stop_{false}, ready_{false}, failed_{false};
  std::atomic<size_t> records_{0};
  std::mutex m_;
  std::vector<int64_t> latencies_;
};

// The readers go on counting while this adds up, so the sum may lag behind but does not run ahead
// of what has arrived.
size_t total(const std::vector<std::unique_ptr<Reader>>& rs) {
  size_t n = 0;
  for (auto& r : rs) n += r->records();
  return n;
}

// Delivers frames as a port thread would, perSecond of them a second (0:
// as fast as the engine takes them, with a bounded number in flight), each
// stamped with its time.
void produce(kvx::KISS& engine, int frames, int perSecond,
             const std::vector<std::unique_ptr<Reader>>& rs, int conversations) {
  const auto start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    if (perSecond > 0) {
      // Each deadline is reckoned from the start, not from the frame before, so one late frame
      // does not slow the whole run: at 200 a second, frame 3 is due at 15000 us. The 64-bit
      // product matters from frame 2148 on, where an int would overflow.
      std::this_thread::sleep_until(start +
                                    std::chrono::microseconds(int64_t(i) * 1000000 / perSecond));
    } else {
      // Holds the producer at most 400 frames ahead of the average conversation. With 10
      // conversations, frame 500 waits until 1000 records have arrived (5000 - 4000).
      while (size_t(i) * size_t(conversations) > total(rs) + size_t(400) * size_t(conversations))
        std::this_thread::yield();
    }
    // The stamp is taken before the frame is built, so the latency includes building it as well as
    // deliverFrame and the way to the client.
    const std::string text =
        "monitor line payload " + std::to_string(i) + " @" + std::to_string(nowNs());
    const std::vector<uint8_t> f = kvx::test::uiFrame("QST", "QQ1AB", text);
    engine.deliverFrame(f.data(), f.size(), 0, false);
  }
}

void report(const char* what, int conversations, size_t records, double seconds,
            std::vector<int64_t>& l) {
  std::sort(l.begin(), l.end());
  // Takes the element at the truncated rank and turns nanoseconds into microseconds: of 10 sorted
  // values the median is the one at index 4 (0.5 * 9 = 4.5). Without latencies it gives 0.
  auto pct = [&](double p) {
    return l.empty() ? 0.0 : double(l[size_t(p * double(l.size() - 1))]) / 1e3;
  };
  std::printf(
      "%-13s conversations=%3d  records delivered=%7zu  %9.0f records/s  (%7.0f frames/s)  "
      "latency median %7.1f us  p99 %8.1f us\n",
      what, conversations, records, double(records) / seconds,
      double(records) / seconds / conversations, pct(0.5), pct(0.99));
  std::fflush(stdout);
}

void measure(kvx::KISS& engine, const std::string& dir, int conversations) {
  const int readers = std::min(conversations, 4);
  std::vector<std::unique_ptr<Reader>> rs;
  for (int i = 0; i < readers; ++i) {
    // Spreads the remainder over the first readers: 10 conversations on 4 readers become 3, 3, 2
    // and 2.
    rs.push_back(std::make_unique<Reader>(
        dir, conversations / readers + (i < conversations % readers ? 1 : 0)));
    rs.back()->start();
  }
  for (auto& r : rs)
    while (!r->ready() && !r->failed()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (auto& r : rs)
    if (r->failed()) {
      std::fprintf(stderr, "dde_bench: a reader could not connect\n");
      std::exit(1);
    }

  auto phase = [&](const char* what, int frames, int perSecond) {
    for (auto& r : rs) r->reset();
    const auto t0 = Clock::now();
    produce(engine, frames, perSecond, rs, conversations);
    const size_t want = size_t(frames) * size_t(conversations);
    // The limit of 120 seconds runs from t0 and so includes the producing. When it is reached, the
    // phase still reports, with the records that did arrive.
    while (total(rs) < want && Clock::now() - t0 < std::chrono::seconds(120))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::vector<int64_t> l;
    for (auto& r : rs) r->takeLatencies(l);
    report(what, conversations, total(rs), secs, l);
  };
  // Fewer frames for many conversations keep the work in bounds: 100 conversations get 500000
  // records from 5000 frames, 10 get 200000 from 20000.
  phase("flat out", conversations >= 100 ? 5000 : 20000, 0);
  phase("200 frames/s", 2000, 200);
  for (auto& r : rs) r->stop();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  const int rc = kvx::bench::readCounts(
      argc, argv,
      "Usage: dde_bench [CONVERSATIONS]...\n"
      "Monitor records over the engine's local interface to 1 to 100 monitoring\n"
      "conversations at once (default 1, 10 and 100 in turn): records a second,\n"
      "flat out and at 200 frames a second, and the latency from a port's frame\n"
      "to a client holding its record (median and 99th percentile).\n",
      1, 100, sizes);
  if (rc >= 0) return rc;
  QCoreApplication app(argc, argv);
  kvx::test::TempDir dir;
  kvx::QtEngineHost host;
  kvx::ServerWiring wiring;
  kvx::KISS engine(host, dir.path(), wiring);
  host.setEngine(&engine);
  kvx::DdeServer dde(engine);
  dde.instance().setDirectory(dir.path());
  // The server is built from the engine, so its pointer can enter the wiring only after both
  // exist.
  wiring.dde = &dde;
  kvx::DdeHost ddeHost(dde.instance());
  if (!dde.registerNames()) return 1;
  if (sizes.empty()) sizes = {1, 10, 100};

  // measure() blocks while it waits for records, so it has a thread of its own and leaves the main
  // thread to the event loop that the engine's host runs on.
  std::thread runner([&] {
    for (int n : sizes) {
      measure(engine, dir.path(), n);
      // The conversations of the last round are gone before the next.
      while (engine.clients().count() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Queued so that quit() runs on the main thread, inside exec().
    QMetaObject::invokeMethod(
        &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  });
  app.exec();
  runner.join();
  dde.unregisterNames();
  // dde is declared after engine and therefore destroyed before it; clearing the pointer keeps the
  // wiring from naming a dead server meanwhile.
  wiring.dde = nullptr;
  return 0;
}
