// The console monitor of a headless engine: every monitor line on standard
// output as it is published, each carriage return as a line end.
#pragma once

#include <cstdio>

#include "engine/core/engine.h"

namespace kvx {

class ConsoleMonitor : public EngineObserver {
 public:
  explicit ConsoleMonitor(std::FILE* out = stdout) : out_(out) {}
  void monitorPublished(const MonitorEvent& ev) override;

 private:
  std::FILE* out_;
};

}  // namespace kvx
