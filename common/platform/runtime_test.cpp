#include "common/platform/runtime.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Sets XDG_RUNTIME_DIR for the life of the object.
struct RuntimeEnv {
  std::string saved;
  bool had;
  explicit RuntimeEnv(const std::string& dir) {
    const char* old = getenv("XDG_RUNTIME_DIR");
    had = old != nullptr;
    if (had) saved = old;
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  ~RuntimeEnv() {
    if (had)
      setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }
};

// A runtime directory that cannot be used is refused with its path and the
// reason, and the lock says so; a lock another process holds is told apart.
TEST(Runtime, UnusableDirectoriesAreSaidWithPathAndReason) {
  test::TempDir d;
  d.write("file", "x");
  ::mkdir(d.file("kvxfile").c_str(), 0700);
  d.write("kvxfile/kvx", "x");
  ::mkdir(d.file("foreign").c_str(), 0700);
  ::mkdir(d.file("foreign/kvx").c_str(), 0700);
  const bool root = ::geteuid() == 0;
  if (root) ::chown(d.file("foreign/kvx").c_str(), 65534, 65534);
  struct Row {
    std::string xdg, said;
  } rows[] = {
      {d.file("missing"), "XDG_RUNTIME_DIR " + d.file("missing") + ": No such file or directory"},
      {d.file("file"), "XDG_RUNTIME_DIR " + d.file("file") + " is not a directory"},
      {d.file("kvxfile"), d.file("kvxfile/kvx") + " is not a directory"},
      {d.file("foreign"), d.file("foreign/kvx") + " belongs to user 65534, not to this one"},
  };
  for (const Row& r : rows) {
    if (!root && r.xdg == d.file("foreign")) continue;  // only root can give a directory away
    RuntimeEnv env(r.xdg);
    std::string problem;
    EXPECT_EQ(runtimeDir(&problem), "") << r.xdg;
    EXPECT_EQ(problem, r.said);
    InstanceLock lock("kvxtest");
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(lock.problem(), r.said);
  }
  EXPECT_FALSE(d.exists("missing"));  // the session's directory is not ours to make

  RuntimeEnv env(d.path());
  InstanceLock first("kvxtest");
  InstanceLock second("kvxtest");
  ASSERT_TRUE(first.held());
  EXPECT_FALSE(second.held());
  EXPECT_EQ(second.problem(), "");
  EXPECT_EQ(second.path(), d.file("kvx/kvxtest.lock"));
}

// A stop signal is remembered for good and cuts waits short; SIGPIPE no
// longer ends the program. Run in a child process, as the stop cannot be
// taken back.
TEST(Runtime, StopSignals) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      installStopSignals();
      bool ok = !stopRequested() && sleepUnlessStopped(1);
      ::raise(SIGPIPE);
      ::raise(sig);
      ok = ok && stopRequested();
      pollfd p{stopFd(), POLLIN, 0};
      ok = ok && ::poll(&p, 1, 0) == 1;
      // A long wait ends at once.
      ok = ok && !sleepUnlessStopped(60000);
      ::_exit(ok ? 0 : 1);
    }
    int status = -1;
    ASSERT_TRUE(test::waitFor(20000, [&] { return ::waitpid(pid, &status, WNOHANG) == pid; }))
        << sig;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sig << " " << status;
  }
}

}  // namespace
}  // namespace kvx
