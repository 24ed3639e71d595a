/*
 * Serves a directory tree to remote users, who name files by a list of steps below the root.
 * Listing, stat and localFile all pass through inside, which resolves links and returns an empty
 * string for a path that is missing or leads out of the root, so callers see both cases alike.
 */
#include "terminal/core/remote/disk_remote_files.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>

namespace kvx::remote {
namespace {

// realpath allocates its result with malloc, hence free as the deleter.
std::string realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> p(::realpath(path.c_str(), nullptr), &free);
  return p ? std::string(p.get()) : std::string();
}

// A step with a slash would be several steps in one, and a NUL would cut the path short at
// c_str().
bool validStep(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
         s.find('\0') == std::string::npos;
}

RemoteEntry entryOf(const std::string& name, const struct stat& st) {
  RemoteEntry e;
  e.name = name;
  e.directory = S_ISDIR(st.st_mode);
  e.size = e.directory ? 0 : int64_t(st.st_size);
  const time_t t = st.st_mtime;
  struct tm lt;
  if (localtime_r(&t, &lt)) {
    e.time.year = lt.tm_year + 1900;
    e.time.month = lt.tm_mon + 1;
    e.time.day = lt.tm_mday;
    e.time.hour = lt.tm_hour;
    e.time.minute = lt.tm_min;
    e.time.second = lt.tm_sec;
  }
  return e;
}

}  // namespace

std::string DiskRemoteFiles::inside(const RemotePath& path) const {
  // The root is resolved too, as only two link-free paths can be compared by prefix.
  const std::string root = realPath(root_);
  if (root.empty()) return "";
  std::string p = root_;
  for (const std::string& s : path) {
    if (!validStep(s)) return "";
    p += "/" + s;
  }
  const std::string real = realPath(p);
  if (real.empty()) return "";
  if (real == root) return real;
  // "/" already ends in the slash that the next test looks for after the root.
  if (root == "/") return real;
  // With the root /srv/files, /srv/files2 has the same prefix but is refused, because '2' follows
  // it and not '/'.
  if (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
      real[root.size()] == '/')
    return real;
  return "";
}

std::optional<std::vector<RemoteEntry>> DiskRemoteFiles::list(const RemotePath& dir) {
  const std::string real = inside(dir);
  if (real.empty()) return std::nullopt;
  struct CloseDir {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> d(opendir(real.c_str()));
  if (!d) return std::nullopt;
  std::vector<RemoteEntry> entries;
  while (const dirent* de = readdir(d.get())) {
    const std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    RemotePath p = dir;
    p.push_back(name);
    // Links count as what they lead to, and only when that is inside.
    if (inside(p).empty()) continue;
    struct stat st;
    if (::stat((real + "/" + name).c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    entries.push_back(entryOf(name, st));
  }
  return entries;
}

std::optional<RemoteEntry> DiskRemoteFiles::stat(const RemotePath& path) {
  const std::string real = inside(path);
  if (real.empty()) return std::nullopt;
  struct stat st;
  if (::stat(real.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return std::nullopt;
  // An empty path is the root itself, which is given no name.
  return entryOf(path.empty() ? "" : path.back(), st);
}

std::string DiskRemoteFiles::localFile(const RemotePath& path) {
  const std::string real = inside(path);
  struct stat st;
  if (real.empty() || ::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return real;
}

}  // namespace kvx::remote
