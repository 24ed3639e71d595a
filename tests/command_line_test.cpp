// Every program of the station, tools and benchmarks alike, explains
// itself with --help and refuses what it does not know, rather than
// running with a guess (a benchmark of nothing, an engine without its
// settings).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

// The programs: the station's own, and every benchmark of bench/ (each
// *_bench.cpp is a program of that name), so that a new one is looked at
// too.
std::vector<std::string> everyProgram() {
  std::vector<std::string> programs = {"kvxpe",    "kvxdde",  "kvxsim",
                                       "kvxmodem", "kvxterm", "modem_testsets"};
  for (const auto& e :
       std::filesystem::directory_iterator(std::string(KVX_SOURCE_DIR) + "/bench")) {
    const std::string name = e.path().filename().string();
    if (name.size() > 10 && name.ends_with("_bench.cpp"))
      programs.push_back(name.substr(0, name.size() - 4));
  }
  // The scripts that take no argument (scripts/build.sh takes targets).
  for (const char* script : {"/bench/modem_compare.sh", "/scripts/demo.sh", "/scripts/test.sh",
                             "/scripts/install-deps.sh"})
    programs.push_back(std::string(KVX_SOURCE_DIR) + script);
  return programs;
}

TEST(CommandLine, EveryProgramHelpsAndRefusesWhatItDoesNotKnow) {
  const std::vector<std::string> programs = everyProgram();
  EXPECT_GT(programs.size(), 10u);
  test::TempDir dir;
  for (const std::string& name : programs) {
    const std::string path =
        name.find('/') == std::string::npos ? test::binDir() + "/" + name : name;
    if (::access(path.c_str(), X_OK) != 0) {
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
