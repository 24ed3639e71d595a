#include "terminal/host/posix_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace kvx::term {
namespace {

std::string readAll(InputFile& f) {
  std::string s;
  char buf[7];
  for (size_t n; (n = f.read(buf, sizeof buf)) > 0;) s.append(buf, n);
  return s;
}

TEST(PosixFiles, NamesAsTheSettingsGiveThemAndOnlyPlainFiles) {
  test::TempDir d;
  PosixFiles files(d.path());
  ASSERT_TRUE(files.makeDirectory("USERS"));
  EXPECT_TRUE(files.makeDirectory("USERS"));  // already there
  d.write("USERS/qq3abc.wlc", "Hello QQ3ABC\r\n");
  d.write("beacon.txt", std::string(100, 'b'));
  // Letter case and '\' as the settings may write them.
  auto w = files.open("USERS\\QQ3ABC.WLC");
  ASSERT_TRUE(w);
  EXPECT_EQ(readAll(*w), "Hello QQ3ABC\r\n");
  EXPECT_TRUE(files.exists("BEACON.TXT"));
  auto b = files.open(d.file("BEACON.TXT"));
  ASSERT_TRUE(b);
  EXPECT_EQ(readAll(*b).size(), 100u);
  // A directory, a fifo and a missing name are not files to read: none of
  // them may hold the terminal.
  ASSERT_EQ(::mkfifo(d.file("pipe").c_str(), 0600), 0);
  for (const char* name : {"USERS", "pipe", "missing.txt", ""}) {
    EXPECT_EQ(files.open(name), nullptr) << name;
    EXPECT_FALSE(files.exists(name)) << name;
  }
  d.write("plain", "x");
  EXPECT_FALSE(files.makeDirectory("plain"));
}

}  // namespace
}  // namespace kvx::term
