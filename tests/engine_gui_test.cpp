// kvxpe as a desktop program: without --headless it shows its (minimised)
// main window and runs until it is told to stop.
#include <gtest/gtest.h>
#include <signal.h>

#include "common/platform/profile.h"
#include "tests/support/process.h"
#include "tests/support/running_engine.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

TEST(EngineGui, RunsWithAWindowAndStops) {
  test::TempDir work, runtime;
  test::Process p("kvxpe", {}, work.path(),
                  {{"XDG_RUNTIME_DIR", runtime.path()}, {"QT_QPA_PLATFORM", "offscreen"}});
  ASSERT_TRUE(p.waitErr("kvxpe: ready\n", test::kEngineStartMs)) << p.err();
  EXPECT_TRUE(p.running());
  EXPECT_EQ(p.err().find("running headless"), std::string::npos);
  EXPECT_EQ(p.stop(SIGTERM, 10000), 0) << p.err();
}

// A stop signal while start-up waits on a box (offscreen nobody can answer
// it) closes the box with its default answer and ends the engine in order.
TEST(EngineGui, AStopSignalClosesAStartUpBox) {
  test::TempDir work, runtime;
  work.write("KVXPE.INI", "[MAIN]\nPORTS=12\n");
  test::Process p("kvxpe", {}, work.path(),
                  {{"XDG_RUNTIME_DIR", runtime.path()}, {"QT_QPA_PLATFORM", "offscreen"}});
  // Start-up has begun once the language is written; the box about the
  // twelve ports follows at once and waits.
  ASSERT_TRUE(test::waitFor(15000, [&] {
    return profile::getString("LANGUAGE", "LANGUAGE", "", 8, work.file("KVXPE.INI")) != "";
  })) << p.err();
  EXPECT_EQ(p.stop(SIGTERM, 10000), 0) << p.err();
  EXPECT_EQ(profile::getString("TCPIPINTERCONNECT", "ENABLE", "none", 8, work.file("KVXPE.INI")),
            "none");
}

}  // namespace
}  // namespace kvx
