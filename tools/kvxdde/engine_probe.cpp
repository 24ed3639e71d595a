/*
 * Finds out what stands behind the engine's service socket and words it for the operator.
 * probeService() wraps look(), which checks the lock table, then the socket file's owner and type,
 * and last makes a real connect that is closed at once. A held lock turns a missing or refusing
 * socket into Starting rather than Absent or Stale. unansweredText() covers the later stage, a
 * listening engine that gave no conversation.
 */
#include "tools/kvxdde/engine_probe.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/platform/dde_wire.h"

namespace kvx::kvxdde {

std::string servicePath(const std::string& dir, const std::string& service) {
  return dir + "/" + dde::wire::fileNameOf(service);
}

bool engineLockHeld(const std::string& dir) {
  struct stat st;
  if (::stat((dir + "/kvxpe.lock").c_str(), &st) != 0) return false;
  // Lines like "1: FLOCK  ADVISORY  WRITE 20592 fe:00:11241092 0 EOF": the
  // device as major:minor in hex, then the inode.
  char want[64];
  // Builds the device and inode word of a lock line, such as fe:00:11241092, so that whole words
  // can be compared without relying on their position.
  std::snprintf(want, sizeof want, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream words(line);
    for (std::string w; words >> w;)
      if (w == want) return true;
  }
  return false;
}

std::string engineWorkDir(const std::string& dir) {
  // "pid\nworking directory\n"
  std::ifstream in(dir + "/kvxpe.lock");
  std::string pid, work;
  // Both lines must be there and the directory must be absolute; a file with only the first line
  // gives an empty result.
  if (!std::getline(in, pid) || !std::getline(in, work) || work.empty() || work[0] != '/')
    return "";
  return work;
}

namespace {

Probe look(const std::string& dir, const std::string& service) {
  if (dir.empty()) return {Reach::Unusable, "there is no runtime directory to look in"};
  const std::string path = servicePath(dir, service);
  // Read before lstat(), whose errno is tested below and must not be overwritten in between.
  const bool starting = engineLockHeld(dir);
  struct stat st;
  // lstat() does not follow a symbolic link, so a link in place of the socket is judged by its own
  // owner and type.
  if (::lstat(path.c_str(), &st) != 0) {
    if (starting) return {Reach::Starting, "the engine is starting; waiting for " + path};
    if (errno == ENOENT)
      return {Reach::Absent, "no engine is running: there is no " + path + " (start kvxpe first)"};
    return {Reach::Unusable, path + ": " + std::strerror(errno)};
  }
  if (st.st_uid != ::getuid())
    return {Reach::OtherUser, path + " belongs to another user (uid " + std::to_string(st.st_uid) +
                                  "): an engine serves only programs of its own user"};
  if (!S_ISSOCK(st.st_mode)) return {Reach::Unusable, path + " is not a socket"};

  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The length must leave one byte for the closing NUL, which the copy below takes along with
  // size() + 1.
  if (path.size() >= sizeof a.sun_path) return {Reach::Unusable, path + ": the path is too long"};
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  // Non-blocking, so a listener with a full queue gives EAGAIN instead of holding the caller up;
  // that still counts as Listening.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return {Reach::Unusable, std::string("no socket: ") + std::strerror(errno)};
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // Saved at once, because building strings or closing the socket may change errno.
  const int err = errno;
  Probe p{Reach::Listening, ""};
  if (rc != 0 && err == ECONNREFUSED) {
    p = starting ? Probe{Reach::Starting, "the engine is starting; waiting for " + path}
                 : Probe{Reach::Stale, "no engine is running: " + path +
                                           " is left over from an engine that ended (nothing "
                                           "listens on it; the next kvxpe replaces it)"};
  } else if (rc != 0 && err == EACCES) {
    p = {Reach::OtherUser, path + ": " + std::strerror(err) + " (another user's engine?)"};
  } else if (rc != 0 && err != EAGAIN) {
    p = {Reach::Unusable, path + ": " + std::strerror(err)};
  } else if (rc == 0) {
    // The kernel reports who is listening, which the owner of the socket file alone does not
    // prove.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid != ::getuid())
      p = {Reach::OtherUser, path + " is served by another user's engine (uid " +
                                 std::to_string(cred.uid) +
                                 "): an engine serves only programs of its own user"};
  }
  ::close(fd);
  return p;
}

}  // namespace

Probe probeService(const std::string& dir, const std::string& service) {
  Probe p = look(dir, service);
  p.path = servicePath(dir, service);
  return p;
}

std::string unansweredText(const std::string& path, dde::Error error, int timeoutMs) {
  if (error == dde::Error::Timeout) {
    char s[32];
    // The %g format drops needless zeros: 3000 gives 3 and 2500 gives 2.5.
    std::snprintf(s, sizeof s, "%g", timeoutMs / 1000.0);
    return "the engine at " + path + " does not answer (waited " + s +
           " s; is it stopped or stuck?)";
  }
  return "the engine at " + path +
         " refused the conversation: it already serves as many clients as it can (100)";
}

}  // namespace kvx::kvxdde
