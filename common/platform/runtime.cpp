#include "common/platform/runtime.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kvx {

std::string runtimeDir() {
  std::string base;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::string dir;
  if (xdg && *xdg) {
    ::mkdir(xdg, 0700);
    dir = std::string(xdg) + "/kvx";
  } else {
    dir = "/tmp/kvx-" + std::to_string(::getuid());
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return {};
  return dir;
}

InstanceLock::InstanceLock(const std::string& name) {
  std::string dir = runtimeDir();
  if (dir.empty()) return;
  std::string path = dir + "/" + name + ".lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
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
    if (locale.compare(0, n, e.prefix) == 0 &&
        (locale.size() == n || locale[n] == '_' || locale[n] == '.' || locale[n] == '@'))
      return e.id;
  }
  return 1033;
}

int userLanguageId() {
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
