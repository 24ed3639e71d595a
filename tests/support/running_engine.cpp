/*
 * Starts kvxpe as a Process and learns that it is up by searching, again and again, the standard
 * error that the Process has collected so far.
 */
#include "tests/support/running_engine.h"

#include "tests/support/temp_dir.h"

namespace kvx::test {

namespace {
// The engine's ready line (engine/core/shared_routines.h), as a peer reads
// it.
constexpr const char* kReadyLine = "kvxpe: ready\n";
}  // namespace

std::unique_ptr<Process> startEngine(const std::string& workDir, const std::string& runtimeDir,
                                     const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env) {
  std::vector<std::string> all = {"--headless"};
  all.insert(all.end(), args.begin(), args.end());
  std::map<std::string, std::string> e = env;
  // Set after the copy, so this directory wins over an XDG_RUNTIME_DIR given in env.
  e["XDG_RUNTIME_DIR"] = runtimeDir;
  return std::make_unique<Process>("kvxpe", all, workDir, e);
}

bool engineReady(Process& engine, int ms) {
  const auto said = [&] { return engine.err().find(kReadyLine) != std::string::npos; };
  // The wait also stops when the engine ends, so a failed start does not use up all of ms; said()
  // then decides which of the two it was.
  return waitFor(ms, [&] { return said() || !engine.running(); }) && said();
}

RunningEngine::RunningEngine(const std::string& workDir, const std::string& runtimeDir,
                             const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env)
    : proc_(startEngine(workDir, runtimeDir, args, env)) {}

}  // namespace kvx::test
