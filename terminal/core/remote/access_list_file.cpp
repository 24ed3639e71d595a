/*
 * Loads the access list into memory and replaces it through a neighbouring file. Both directions
 * find the path through the same lookup, so a write lands on the file a read would open.
 */
#include "terminal/core/remote/access_list_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "common/platform/profile.h"
#include "terminal/core/remote/access_list.h"

namespace kvx::remote {
namespace {

// USERS/USERS.RMT, whatever the letter case of the file on this disk.
std::string listPath(const std::string& workDir) {
  // Directory and file are looked up one after the other, since each may be spelled in its own
  // letter case.
  const std::string dir = profile::resolveFileName(workDir + "/USERS");
  return profile::resolveFileName(dir + "/USERS.RMT");
}

}  // namespace

std::optional<std::string> readAccessListFile(const std::string& workDir) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the check for a regular
  // file then turns it away.
  const int fd = ::open(listPath(workDir).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    bytes.append(buf, size_t(n));
    if (bytes.size() >= kMaxAccessListBytes) {
      bytes.resize(kMaxAccessListBytes);
      break;
    }
  }
  ::close(fd);
  return bytes;
}

bool writeAccessListFile(const std::string& workDir, const std::string& bytes) {
  const std::string dir = profile::resolveFileName(workDir + "/USERS");
  ::mkdir(dir.c_str(), 0755);
  const std::string path = listPath(workDir), fresh = path + ".new";
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  // The bytes must be on disk before the rename makes them the list.
  const bool ok = done == bytes.size() && ::fsync(fd) == 0;
  // close comes first so that it runs even after a failed write; rename is reached only when all
  // before it succeeded.
  if (::close(fd) != 0 || !ok || std::rename(fresh.c_str(), path.c_str()) != 0) {
    ::unlink(fresh.c_str());
    return false;
  }
  return true;
}

}  // namespace kvx::remote
