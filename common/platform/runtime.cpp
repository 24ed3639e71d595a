/*
 * Finds a per-user directory, guards a single instance with a lock file in it, turns stop signals
 * into a flag and a pipe, and maps the locale to a language id. The lock's constructor depends on
 * runtimeDir() and hands on its refusal text. The stop state is process-wide: the handler and
 * requestStop() set the flag and write to the pipe, which sleepUnlessStopped() polls. Nothing here
 * clears the flag again.
 */
#include "common/platform/runtime.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace kvx {

namespace {

std::string failed(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

}  // namespace

std::string runtimeDir(std::string* problem) {
  auto refuse = [problem](std::string why) {
    if (problem) *problem = std::move(why);
    return std::string();
  };
  if (problem) problem->clear();
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::string dir;
  if (xdg && *xdg) {
    // The session's runtime directory is made by the login, not by us: one
    // that is missing is a fault of the session, said as such.
    const std::string base = "XDG_RUNTIME_DIR " + std::string(xdg);
    struct stat st;
    if (::stat(xdg, &st) != 0) return refuse(failed(base, errno));
    if (!S_ISDIR(st.st_mode)) return refuse(base + " is not a directory");
    dir = std::string(xdg) + "/kvx";
  } else {
    dir = "/tmp/kvx-" + std::to_string(::getuid());
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return refuse(failed(dir, errno));
  struct stat st;
  // lstat, not stat: a symbolic link under this name is refused as no directory instead of being
  // followed. A directory that mkdir found already there is checked here too.
  if (::lstat(dir.c_str(), &st) != 0) return refuse(failed(dir, errno));
  if (!S_ISDIR(st.st_mode)) return refuse(dir + " is not a directory");
  if (st.st_uid != ::getuid())
    return refuse(dir + " belongs to user " + std::to_string(st.st_uid) + ", not to this one");
  // Mode 0755 leaves 055 here and is cut to 0700; 0700 leaves 0 and needs no chmod.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return refuse(failed(dir + " is open to other users and cannot be closed", errno));
  return dir;
}

InstanceLock::InstanceLock(const std::string& name) {
  std::string dir = runtimeDir(&problem_);
  if (dir.empty()) return;
  path_ = dir + "/" + name + ".lock";
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    problem_ = failed("the lock file " + path_, errno);
    return;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // EWOULDBLOCK means another open of the file has the lock, even one in this process; problem_
    // stays empty then.
    if (errno != EWOULDBLOCK) problem_ = failed("the lock file " + path_, errno);
    ::close(fd);
    return;
  }
  fd_ = fd;
}

bool InstanceLock::record(const std::string& text) {
  // Emptied first, so that a shorter text leaves no tail of the older one.
  if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) return false;
  return ::pwrite(fd_, text.data(), text.size(), 0) == ssize_t(text.size());
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// The stop state: the signal handler may only store a flag and write a byte.
std::atomic<bool> g_stop{false};
int g_stopPipe[2] = {-1, -1};
std::once_flag g_stopOnce;

void makeStopPipe() {
  std::call_once(g_stopOnce, [] {
    // Without a pipe both ends are -1: the handler skips its write, and sleepUnlessStopped()
    // sleeps its full time before it looks at the flag.
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) g_stopPipe[0] = g_stopPipe[1] = -1;
  });
}

void onStopSignal(int) {
  // The handler may run between a failed call and the check of its errno, which write() could
  // change.
  const int saved = errno;
  g_stop.store(true);
  // The byte is never read: the pipe stays readable from the stop on.
  if (g_stopPipe[1] >= 0) {
    const char c = 1;
    ssize_t r = ::write(g_stopPipe[1], &c, 1);
    (void)r;
  }
  errno = saved;
}

}  // namespace

void installStopSignals() {
  // Made before the handlers go in, as onStopSignal() only uses the pipe: call_once may not run in
  // a signal handler.
  makeStopPipe();
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

bool stopRequested() {
  return g_stop.load();
}

int stopFd() {
  makeStopPipe();
  return g_stopPipe[0];
}

void requestStop() {
  makeStopPipe();
  onStopSignal(0);
}

bool sleepUnlessStopped(int ms) {
  if (stopRequested()) return false;
  const int fd = stopFd();
  if (fd < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return !stopRequested();
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // A poll cut short by a signal that asks for no stop goes round again with the remaining time:
  // interrupted after 300 of 1000 ms, it waits 700 more.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return !stopRequested();
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left)) > 0 || stopRequested()) return false;
  }
}

int languageIdForLocale(const std::string& locale) {
  struct Entry {
    const char* prefix;
    int id;
  };
  // Region-specific entries first, then the language alone.
  static constexpr Entry kTable[] = {
      {"en_US", 1033}, {"en_GB", 2057}, {"en_AU", 3081}, {"en_CA", 4105}, {"de_DE", 1031},
      {"de_AT", 3079}, {"de_CH", 2055}, {"fr_FR", 1036}, {"fr_BE", 2060}, {"fr_CA", 3084},
      {"fr_CH", 4108}, {"es_ES", 3082}, {"es_MX", 2058}, {"pt_BR", 1046}, {"pt_PT", 2070},
      {"it_IT", 1040}, {"el_GR", 1032}, {"nl_NL", 1043}, {"nl_BE", 2067}, {"en", 1033},
      {"de", 1031},    {"el", 1032},    {"fr", 1036},    {"es", 3082},    {"it", 1040},
      {"nl", 1043},    {"pt", 2070},    {"sv", 1053},    {"da", 1030},    {"nb", 1044},
      {"no", 1044},    {"fi", 1035},    {"pl", 1045},    {"cs", 1029},    {"hu", 1038},
      {"ru", 1049},    {"tr", 1055},    {"ja", 1041},    {"zh", 2052},    {"ko", 1042},
      {"sl", 1060},    {"hr", 1050},    {"sk", 1051},    {"ro", 1048},    {"bg", 1026},
  };
  for (const Entry& e : kTable) {
    size_t n = std::strlen(e.prefix);
    // What follows the prefix must be the end or a separator. de_LU.UTF-8 fails de_DE, then
    // matches de followed by _ and gives 1031.
    if (locale.compare(0, n, e.prefix) == 0 &&
        (locale.size() == n || locale[n] == '_' || locale[n] == '.' || locale[n] == '@'))
      return e.id;
  }
  return 1033;
}

int userLanguageId() {
  // The first variable that is set and not empty decides, even when its locale is unknown:
  // LC_ALL=C gives 1033 whatever LANG says.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return languageIdForLocale(v);
  }
  return 1033;
}

std::string workingDirectory() {
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return ".";
  std::string s(buf);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace kvx
