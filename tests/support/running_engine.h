// kvxpe as the integration tests start it: headless, in a working
// directory and a runtime directory of the test's own, and waited for
// until it says its start-up is done (its ready line on stderr) - the
// ports made, the local client interface and the TCP listener up.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace kvx::test {

// How long a start-up may take under load: a serial port takes two
// seconds and more.
constexpr int kEngineStartMs = 20000;

// Starts kvxpe --headless with the extra arguments; env is added to the
// test's environment (XDG_RUNTIME_DIR is the runtime directory's).
std::unique_ptr<Process> startEngine(const std::string& workDir, const std::string& runtimeDir,
                                     const std::vector<std::string>& args = {},
                                     const std::map<std::string, std::string>& env = {});
// Waits for the engine's ready line; false when it ended first or did not
// get there within ms.
bool engineReady(Process& engine, int ms = kEngineStartMs);

// An engine started and owned by a test.
class RunningEngine {
 public:
  RunningEngine(const std::string& workDir, const std::string& runtimeDir,
                const std::vector<std::string>& args = {},
                const std::map<std::string, std::string>& env = {});
  bool ready(int ms = kEngineStartMs) { return engineReady(*proc_, ms); }
  Process& process() { return *proc_; }
  Process* operator->() { return proc_.get(); }

 private:
  std::unique_ptr<Process> proc_;
};

}  // namespace kvx::test
