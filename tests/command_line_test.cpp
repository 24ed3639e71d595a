// Every program of the station, tools and benchmarks alike, explains
// itself with --help and refuses what it does not know, rather than
// running with a guess (a benchmark of nothing, an engine without its
// settings).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

TEST(CommandLine, EveryProgramHelpsAndRefusesWhatItDoesNotKnow) {
  const std::vector<std::string> programs = {
      "kvxpe",     "kvxdde",         "kvxsim",          "kvxmodem",          "kvxterm",
      "dde_bench", "modem_testsets", "link_tick_bench", "tcp_monitor_bench",
  };
  test::TempDir dir;
  for (const std::string& name : programs) {
    if (::access((test::binDir() + "/" + name).c_str(), X_OK) != 0) {
      std::printf("%s is not built here; not looked at\n", name.c_str());
      continue;
    }
    test::Process help(name, {"--help"}, dir.path(), {{"XDG_RUNTIME_DIR", dir.path()}});
    EXPECT_EQ(help.wait(20000), 0) << name << help.err();
    EXPECT_TRUE(help.waitOut("\n", 2000)) << name << " printed no help";
    for (const char* wrong : {"--no-such-option", "no-such-argument"}) {
      test::Process refused(name, {wrong}, dir.path(), {{"XDG_RUNTIME_DIR", dir.path()}});
      const int rc = refused.wait(20000);
      EXPECT_TRUE(rc == 1 || rc == 2) << name << " " << wrong << ": " << rc;
      EXPECT_TRUE(test::waitFor(2000,
                                [&] {
                                  const std::string err = refused.err();
                                  return err.find(wrong) != std::string::npos ||
                                         err.find("Usage") != std::string::npos;
                                }))
          << name << " " << wrong << " was not named: " << refused.err();
    }
  }
}

}  // namespace
}  // namespace kvx
