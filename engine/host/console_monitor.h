// The console monitor of a headless engine: every monitor line on standard
// output as it is published, each carriage return as a line end.
//
// The console is the operator's terminal, a pager or a pipe, and any of
// them may stop reading (Ctrl-S, a pager waiting for a key, a full pipe).
// The engine must never wait for it: lines are only copied into a bounded
// buffer, and a thread of the console's own writes them out. When the
// buffer is full, lines are dropped and counted, and once the console takes
// lines again a note says how many it missed.
//
// What the console shows is the operator's terminal, which obeys control
// sequences; lines come from the air, so control characters other than TAB
// and the line ends are shown as placeholders in caret notation ("^[" for
// ESC, "^?" for DEL, "M-^[" for the 8-bit CSI), as cat -v shows them. The
// lines the clients get are not changed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "engine/station/engine.h"

namespace kvx {

class ConsoleMonitor : public MonitorObserver {
 public:
  static constexpr size_t kDefaultCapacity = 64 * 1024;

  // Writes to fd (not owned), holding at most capacity bytes that wait.
  explicit ConsoleMonitor(int fd = 1, size_t capacity = kDefaultCapacity);
  // Writes what still waits, for a few seconds at most.
  ~ConsoleMonitor() override;
  ConsoleMonitor(const ConsoleMonitor&) = delete;
  ConsoleMonitor& operator=(const ConsoleMonitor&) = delete;

  void monitorPublished(const MonitorEvent& ev) override;

  // The console text of a line: CR as LF, control characters as
  // placeholders.
  static std::string consoleText(std::string_view line);

 private:
  void run();
  // Writes all of data unless the console stays full past the deadline (or
  // for good, with no deadline) or fails; false then.
  bool writeOut(const std::string& data, bool withDeadline);

  const int fd_;
  const size_t capacity_;
  std::mutex m_;
  std::condition_variable cv_;
  std::string pending_;   // text waiting for the console
  uint64_t dropped_ = 0;  // lines dropped since the last note
  bool stop_ = false;
  bool gone_ = false;  // the console failed: nothing more is written
  std::thread thread_;
};

}  // namespace kvx
