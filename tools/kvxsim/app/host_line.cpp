/*
 * Gives a virtual TNC its line to the host: a pty, or a TCP listener with at most one client. A
 * successful listenTcp sets listenFd_, and from then on isTcp() is true and dataFd() gives the
 * accepted client in place of the pty master. acceptClient and dropClient fill and empty dataFd_,
 * so the TCP line outlives its clients. The sockets are non-blocking, which lets one poll loop
 * serve them without waiting in a call.
 */
#include "tools/kvxsim/app/host_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kvx::sim {

namespace {

std::string sysError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

HostLine::~HostLine() {
  closeFd(dataFd_);
  closeFd(listenFd_);
}

bool HostLine::openPty(std::string& error) {
  if (!pty_.open(error)) return false;
  path_ = pty_.path();
  return true;
}

bool HostLine::listenTcp(const std::string& address, int port, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) {
    error = address + ": " + ::gai_strerror(rc);
    return false;
  }
  int fd = -1;
  for (addrinfo* a = res; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 4) == 0) break;
    error = sysError(("listen on " + address + ":" + service).c_str());
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(res);
  if (fd < 0) {
    if (error.empty()) error = "no address to listen on for " + address;
    return false;
  }
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  char host[NI_MAXHOST] = "", serv[NI_MAXSERV] = "";
  ::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, serv, sizeof serv,
                NI_NUMERICHOST | NI_NUMERICSERV);
  listenFd_ = fd;
  path_ = std::string("tcp:") + host + ":" + serv;
  return true;
}

bool HostLine::acceptClient(bool& refused) {
  refused = false;
  int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (c < 0) return false;
  // The second client is accepted before it is closed; left in the queue, it would keep the
  // listening descriptor readable and wake poll again and again.
  if (dataFd_ >= 0) {
    ::close(c);
    refused = true;
    return false;
  }
  // Without this, small writes could be held back until earlier ones are acknowledged, adding
  // delay the simulation does not know of.
  int one = 1;
  ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  dataFd_ = c;
  return true;
}

void HostLine::dropClient() {
  if (isTcp()) closeFd(dataFd_);
}

}  // namespace kvx::sim
