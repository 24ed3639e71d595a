/*
 * Connects the simulator's driver to its clients over a Unix stream socket. An event loop asks
 * pollFds() what to wait for and passes each ready descriptor to handle(), which accepts clients,
 * feeds received bytes to the driver and sends its output through flush(). The shared connections_
 * map ties each descriptor to the id the driver gave it.
 */
#include "tools/kvxsim/app/driver_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvx::sim {

// close() erases the entry it is given, so the loop takes the first one anew each time.
DriverSocket::~DriverSocket() {
  while (!connections_.empty()) close(connections_.begin()->first);
  if (listen_ >= 0) {
    ::close(listen_);
    ::unlink(path_.c_str());
  }
}

bool DriverSocket::listen(const std::string& path, std::string& error) {
  // Zeroed, and the path must be shorter than sun_path, so the copied path keeps a terminating
  // NUL.
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof a.sun_path) {
    error = path + ": not a path a socket can have";
    return false;
  }
  struct stat st;
  // lstat() does not follow a symbolic link, so a link counts as something else and is refused.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = path + ": there is something else at that path";
      return false;
    }
    ::unlink(path.c_str());
  }
  std::memcpy(a.sun_path, path.data(), path.size());
  listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // The mask makes bind() create the socket for its owner only. It is process-wide, so it is put
  // back straight afterwards.
  const mode_t old = ::umask(077);
  const bool ok = listen_ >= 0 && ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::listen(listen_, 8) == 0;
  ::umask(old);
  if (!ok) {
    // errno is read before close() can change it.
    error = path + ": " + std::strerror(errno);
    if (listen_ >= 0) ::close(listen_);
    listen_ = -1;
    return false;
  }
  path_ = path;
  return true;
}

void DriverSocket::pollFds(std::vector<pollfd>& fds) {
  if (listen_ >= 0) fds.push_back({listen_, POLLIN, 0});
  // POLLOUT is asked for only while output waits; otherwise poll() would return at once every
  // time.
  for (const auto& [fd, id] : connections_)
    fds.push_back({fd, short(POLLIN | (driver_.output(id).empty() ? 0 : POLLOUT)), 0});
}

void DriverSocket::close(int fd) {
  auto it = connections_.find(fd);
  if (it == connections_.end()) return;
  // Detached while the entry still holds the id.
  driver_.detach(it->second);
  connections_.erase(it);
  ::close(fd);
}

bool DriverSocket::handle(const pollfd& p) {
  if (p.fd == listen_) {
    int c = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c >= 0) connections_[c] = driver_.attach();
    return true;
  }
  auto it = connections_.find(p.fd);
  if (it == connections_.end()) return false;
  if (p.revents & POLLOUT) flush();
  if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) return true;
  uint8_t buf[16384];
  const ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0 || !driver_.fromEngine(it->second, buf, size_t(n))) {
    close(p.fd);
    return true;
  }
  flush();
  return true;
}

void DriverSocket::flush() {
  std::vector<int> gone;
  for (const auto& [fd, id] : connections_) {
    while (!driver_.output(id).empty()) {
      const auto& out = driver_.output(id);
      const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        driver_.consume(id, size_t(n));
        continue;
      }
      // A full socket buffer keeps the rest for a later POLLOUT.
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
      gone.push_back(fd);
      break;
    }
  }
  // Closed after the loop, because close() erases from the map being walked.
  for (int fd : gone) close(fd);
}

}  // namespace kvx::sim
