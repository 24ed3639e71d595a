#include "engine/host/console_monitor.h"

namespace kvx {

void ConsoleMonitor::monitorPublished(const MonitorEvent& ev) {
  char buf[4096];
  size_t n = 0;
  for (size_t i = 0; i < ev.length && n < sizeof buf; ++i)
    buf[n++] = ev.line[i] == '\r' ? '\n' : ev.line[i];
  std::fwrite(buf, 1, n, out_);
  std::fflush(out_);
}

}  // namespace kvx
