/*
 * Speaks the engine's framed TCP protocol from the client's side: a 26-byte header whose last four
 * bytes give the data length, then the data. Outgoing frames are built whole and sent in a loop,
 * as one call may take only part. Incoming bytes gather in in_, where at_ marks the first unread
 * one; read() cuts complete frames from there and calls fill() only when it holds too little. The
 * end of the connection is remembered in eof_, and read() can still give whole frames that arrived
 * before it.
 */
#include "tests/support/socket_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace kvx::test {

std::string SocketFrame::text() const {
  size_t n = 0;
  while (n < data.size() && data[n]) ++n;
  return std::string(data.begin(), data.begin() + long(n));
}

std::vector<uint8_t> socketFrameBytes(uint8_t port, char kind, const std::string& from,
                                      const std::string& to, const std::string& data) {
  // The port is at 0, the kind at 1, from at 2 to 11, to at 12 to 21, the length at 22 to 25 and
  // the data from 26. The zero fill pads short names; one of ten bytes or more fills its field
  // with no NUL.
  std::vector<uint8_t> f(26 + data.size(), 0);
  f[0] = port;
  f[1] = uint8_t(kind);
  std::memcpy(f.data() + 2, from.data(), std::min<size_t>(from.size(), 10));
  std::memcpy(f.data() + 12, to.data(), std::min<size_t>(to.size(), 10));
  uint32_t n = uint32_t(data.size());
  // Low byte first: 300 bytes of data give 44, 1, 0, 0.
  for (int i = 0; i < 4; ++i) f[22 + size_t(i)] = uint8_t(n >> (8 * i));
  std::copy(data.begin(), data.end(), f.begin() + 26);
  return f;
}

SocketClient::~SocketClient() {
  close();
}

bool SocketClient::connect(int port, int ms, const std::string& from) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // Each try gets a new socket, since the state of one whose connect failed is unspecified.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The buffer size must be set before connecting to count for the window that TCP agrees on at
    // the handshake.
    if (receiveBuffer > 0)
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (!from.empty()) {
      sockaddr_in b{};
      b.sin_family = AF_INET;
      // A local address that cannot be parsed or bound fails at once; only a failed connect is
      // retried.
      if (::inet_pton(AF_INET, from.c_str(), &b.sin_addr) != 1 ||
          ::bind(fd, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0) {
        ::close(fd);
        return false;
      }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fd_ = fd;
      return true;
    }
    ::close(fd);
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void SocketClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void SocketClient::sendRaw(const std::vector<uint8_t>& bytes) {
  size_t off = 0;
  while (fd_ >= 0 && off < bytes.size()) {
    // MSG_NOSIGNAL makes a send on a closed connection return an error instead of raising SIGPIPE,
    // which would end the test process.
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += size_t(n);
  }
}

size_t SocketClient::sendFor(const std::vector<uint8_t>& bytes, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  size_t off = 0;
  while (fd_ >= 0 && off < bytes.size()) {
    const ssize_t n =
        ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      off += size_t(n);
      continue;
    }
    // A full send buffer or an interrupted call is waited out below; other errors end the sending.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, int(std::min<long long>(left, 50)));
  }
  return off;
}

void SocketClient::send(uint8_t port, char kind, const std::string& from, const std::string& to,
                        const std::string& data) {
  sendRaw(socketFrameBytes(port, kind, from, to, data));
}

bool SocketClient::fill(int ms) {
  if (fd_ < 0 || eof_) return false;
  pollfd p{fd_, POLLIN, 0};
  // A timeout leaves eof_ alone, so callers can tell a quiet engine from a closed connection.
  if (::poll(&p, 1, ms) <= 0) return false;
  uint8_t buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  in_.insert(in_.end(), buf, buf + n);
  return true;
}

bool SocketClient::read(SocketFrame& f, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const size_t held = in_.size() - at_;
    // Taken anew on each pass, because fill() may move the storage of in_.
    const uint8_t* p = in_.data() + at_;
    if (held >= 26) {
      uint32_t n =
          uint32_t(p[22]) | uint32_t(p[23]) << 8 | uint32_t(p[24]) << 16 | uint32_t(p[25]) << 24;
      // With 300 bytes of data, 326 must be held. Until then at_ stays where it is and the next
      // pass decodes the length again.
      if (held >= 26 + size_t(n)) {
        f.port = p[0];
        f.kind = char(p[1]);
        auto field = [&](size_t at) {
          size_t len = 0;
          while (len < 10 && p[at + len]) ++len;
          return std::string(p + at, p + at + len);
        };
        f.from = field(2);
        f.to = field(12);
        f.data.assign(p + 26, p + 26 + n);
        // What was read goes once it is most of the buffer: reading many
        // small frames stays linear.
        at_ += 26 + size_t(n);
        if (at_ == in_.size()) {
          in_.clear();
          at_ = 0;
        } else if (at_ > 65536) {
          in_.erase(in_.begin(), in_.begin() + long(at_));
          at_ = 0;
        }
        return true;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    if (!fill(int(left)) && eof_) return false;
  }
}

bool SocketClient::readKind(char kind, SocketFrame& f, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now())
                    .count();
    // Each read() gets only what is left of ms, so frames of other kinds cannot stretch the wait.
    // With ms at 0 this returns false even if a frame is already held.
    if (left <= 0 || !read(f, int(left))) return false;
    if (f.kind == kind) return true;
    skipped_.push_back(f);
  }
}

bool SocketClient::closedByPeer(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!eof_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    fill(int(left));
    // Whatever arrives is dropped, along with frames not yet read, so read the wanted ones first.
    in_.clear();
    at_ = 0;
  }
  return true;
}

}  // namespace kvx::test
