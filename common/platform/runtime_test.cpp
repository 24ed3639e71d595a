#include "common/platform/runtime.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

TEST(Runtime, LanguageIdsFromTheLocale) {
  struct Row {
    const char* locale;
    int id;
  } rows[] = {{"en_US.UTF-8", 1033}, {"de_DE.UTF-8", 1031}, {"el_GR", 1032}, {"de_AT", 3079},
              {"de_LU.UTF-8", 1031}, {"C", 1033},           {"POSIX", 1033}, {"", 1033},
              {"xx_YY", 1033},       {"fr_FR@euro", 1036}};
  for (const Row& r : rows) EXPECT_EQ(languageIdForLocale(r.locale), r.id) << r.locale;
}

TEST(Runtime, PrivateDirectoryAndSingleInstance) {
  test::TempDir d;
  const char* old = getenv("XDG_RUNTIME_DIR");
  std::string saved = old ? old : "";
  setenv("XDG_RUNTIME_DIR", d.path().c_str(), 1);
  const std::string dir = runtimeDir();
  EXPECT_EQ(dir, d.path() + "/kvx");
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  {
    InstanceLock first("kvxtest");
    InstanceLock second("kvxtest");
    EXPECT_TRUE(first.held());
    EXPECT_FALSE(second.held());
  }
  InstanceLock again("kvxtest");
  EXPECT_TRUE(again.held());
  // A directory open to others is closed up before use.
  chmod(dir.c_str(), 0777);
  EXPECT_EQ(runtimeDir(), dir);
  stat(dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  if (old)
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace kvx
