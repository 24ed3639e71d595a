/*
 * Attaches to a Linux TUN or TAP interface and moves whole packets through its file descriptor.
 * TunTap::open checks the name, binds a descriptor to the interface and then uses the netif
 * functions to configure it. Those functions are independent of the descriptor: each opens a
 * short-lived socket and makes its requests by interface name. A configuration failure is fatal
 * for an interface created here, but becomes a note for the operator on one that already existed.
 * After that, send and receive share a broken flag, which is never reset once an error ends the
 * connection.
 */
#include "common/platform/tun_tap.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/if_arp.h>
// clang-format off
#include <linux/if_tun.h>
// clang-format on
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kvx {

namespace {

std::string sysError(const std::string& what, int e) {
  return what + ": " + std::strerror(e);
}

// A socket for the interface requests.
class RequestSocket {
 public:
  // The socket carries no traffic; it is only a handle for the ioctl calls. Callers check fd() for
  // a negative value before use.
  RequestSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~RequestSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool fillRequest(ifreq& r, const std::string& name) {
  // Clearing the whole request also terminates the name, because at most IFNAMSIZ - 1 characters
  // are copied into it.
  std::memset(&r, 0, sizeof r);
  if (name.empty() || name.size() >= IFNAMSIZ) return false;
  std::memcpy(r.ifr_name, name.data(), name.size());
  return true;
}

const char* modeName(TunTap::Mode m) {
  return m == TunTap::Mode::Tun ? "tun" : "tap";
}

}  // namespace

namespace netif {

bool exists(const std::string& name) {
  return TunTap::validName(name) && ::if_nametoindex(name.c_str()) != 0;
}

bool isUp(const std::string& name) {
  RequestSocket s;
  ifreq r;
  if (s.fd() < 0 || !fillRequest(r, name) || ::ioctl(s.fd(), SIOCGIFFLAGS, &r) != 0) return false;
  return (r.ifr_flags & IFF_UP) != 0;
}

bool setUp(const std::string& name, std::string& reason) {
  RequestSocket s;
  ifreq r;
  if (s.fd() < 0 || !fillRequest(r, name) || ::ioctl(s.fd(), SIOCGIFFLAGS, &r) != 0) {
    reason = sysError(name, errno);
    return false;
  }
  // The current flags were read first so that the others survive; the request replaces the whole
  // set.
  r.ifr_flags = short(r.ifr_flags | IFF_UP | IFF_RUNNING);
  if (::ioctl(s.fd(), SIOCSIFFLAGS, &r) != 0) {
    reason = sysError(name + ": up", errno);
    return false;
  }
  return true;
}

bool hardwareAddress(const std::string& name, std::array<uint8_t, 6>& out) {
  RequestSocket s;
  ifreq r;
  if (s.fd() < 0 || !fillRequest(r, name) || ::ioctl(s.fd(), SIOCGIFHWADDR, &r) != 0) return false;
  std::memcpy(out.data(), r.ifr_hwaddr.sa_data, 6);
  return true;
}

bool setHardwareAddress(const std::string& name, const std::array<uint8_t, 6>& mac,
                        std::string& reason) {
  RequestSocket s;
  ifreq r;
  if (s.fd() < 0 || !fillRequest(r, name)) {
    reason = name + ": no such interface name";
    return false;
  }
  r.ifr_hwaddr.sa_family = ARPHRD_ETHER;
  std::memcpy(r.ifr_hwaddr.sa_data, mac.data(), 6);
  if (::ioctl(s.fd(), SIOCSIFHWADDR, &r) != 0) {
    reason = sysError(name + ": hardware address " + macText(mac), errno);
    return false;
  }
  return true;
}

std::string macText(const std::array<uint8_t, 6>& mac) {
  // Six pairs of digits and five colons make 17 characters, plus the terminating NUL.
  char t[18];
  std::snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return t;
}

bool setMtu(const std::string& name, int mtu, std::string& reason) {
  RequestSocket s;
  ifreq r;
  if (s.fd() < 0 || !fillRequest(r, name)) {
    reason = name + ": no such interface name";
    return false;
  }
  r.ifr_mtu = mtu;
  if (::ioctl(s.fd(), SIOCSIFMTU, &r) != 0) {
    reason = sysError(name + ": MTU " + std::to_string(mtu), errno);
    return false;
  }
  return true;
}

bool setAddress(const std::string& name, const std::string& cidr, std::string& reason) {
  const size_t slash = cidr.find('/');
  // Without a slash, find gives npos, so the whole text is the address and the prefix stays 32, a
  // single host.
  const std::string addr = cidr.substr(0, slash);
  int prefix = 32;
  if (slash != std::string::npos) {
    const std::string p = cidr.substr(slash + 1);
    // The length and digit tests come before stoi, so it never sees text it would throw on. "/33"
    // passes those two and fails the range test.
    if (p.empty() || p.size() > 2 || p.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(p) > 32) {
      reason = name + ": " + cidr + " is not an address with a prefix length (44.1.2.3/8)";
      return false;
    }
    prefix = std::stoi(p);
  }
  in_addr a{};
  if (::inet_pton(AF_INET, addr.c_str(), &a) != 1) {
    reason = name + ": " + cidr + " is not an IPv4 address";
    return false;
  }
  RequestSocket s;
  ifreq r;
  if (s.fd() < 0 || !fillRequest(r, name)) {
    reason = name + ": no such interface name";
    return false;
  }
  auto* sin = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
  sin->sin_family = AF_INET;
  sin->sin_addr = a;
  if (::ioctl(s.fd(), SIOCSIFADDR, &r) != 0) {
    reason = sysError(name + ": address " + addr, errno);
    return false;
  }
  // The mask follows the address because setting an address makes the kernel choose a default mask
  // for it. The request is reused with its name intact; address and mask share the same storage,
  // so the family is written again.
  sin = reinterpret_cast<sockaddr_in*>(&r.ifr_netmask);
  sin->sin_family = AF_INET;
  // Prefix 8 shifts by 24 and gives 0xFF000000, that is 255.0.0.0. Prefix 0 is handled apart
  // because shifting a 32-bit value by 32 is undefined.
  sin->sin_addr.s_addr = htonl(prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix));
  if (::ioctl(s.fd(), SIOCSIFNETMASK, &r) != 0) {
    reason = sysError(name + ": prefix /" + std::to_string(prefix), errno);
    return false;
  }
  return true;
}

}  // namespace netif

bool TunTap::validName(const std::string& name) {
  if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == "..") return false;
  for (char c : name) {
    // Through unsigned char, bytes above 0x7F compare as large values even where char is signed,
    // so non-ASCII names are refused along with control characters and blanks.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u >= 0x7F || c == '/' || c == ':') return false;
  }
  return true;
}

TunTap::TunTap(int fd, std::string name, Mode mode, bool created)
    : fd_(fd), name_(std::move(name)), created_(created) {
  target_ = std::string(modeName(mode)) + ":" + name_;
}

TunTap::~TunTap() {
  // Closing the descriptor also removes an interface that exists only through it; one made
  // persistent beforehand stays.
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<TunTap> TunTap::open(const std::string& name, Mode mode,
                                     const device::InterfaceSetup& setup, std::string& reason) {
  const std::string what = std::string(modeName(mode)) + ":" + name;
  if (!validName(name)) {
    reason = what + ": not an interface name (1 to 15 characters without blanks, / or :)";
    return nullptr;
  }
  // Non-blocking mode is what lets receive return when no packet is waiting.
  int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    reason = sysError(what + ": /dev/net/tun", errno);
    return nullptr;
  }
  // This must be asked before TUNSETIFF, which creates a missing interface; afterwards the two
  // cases would look alike.
  const bool existed = netif::exists(name);
  ifreq r;
  fillRequest(r, name);
  // IFF_NO_PI leaves out the kernel's packet information header, so each read or write carries
  // just the datagram or frame.
  r.ifr_flags = short((mode == Mode::Tun ? IFF_TUN : IFF_TAP) | IFF_NO_PI);
  if (::ioctl(fd, TUNSETIFF, &r) != 0) {
    // Saved first, because close may change errno.
    const int e = errno;
    ::close(fd);
    const std::string make =
        " (make it with: ip tuntap add dev " + name + " mode " + modeName(mode) + " user NAME)";
    if (e == EPERM && !existed)
      reason = what + ": there is no such interface and this user may not create one" + make;
    else if (e == EPERM)
      reason = what + ": the interface belongs to another user" + make;
    else if (e == EINVAL)
      reason = what + ": the interface exists but is not a " + (mode == Mode::Tun ? "TUN" : "TAP") +
               " interface" + make;
    else if (e == EBUSY)
      reason = what + ": another program has the interface open";
    else
      reason = sysError(what, e);
    return nullptr;
  }
  // From here the object owns the descriptor, so each early return below closes it and takes a
  // newly created interface away again.
  std::unique_ptr<TunTap> t(new TunTap(fd, name, mode, !existed));
  std::string why;
  std::array<uint8_t, 6> mac{};
  // The address is set only when it differs, so an interface prepared with the right one needs no
  // privilege here.
  if (mode == Mode::Tap && setup.setHardware && netif::hardwareAddress(name, mac) &&
      mac != setup.hardware && !netif::setHardwareAddress(name, setup.hardware, why)) {
    if (t->created_) {
      reason = why;
      return nullptr;
    }
    t->notes_ += name + " must have the hardware address " + netif::macText(setup.hardware) +
                 ": ip link set dev " + name + " address " + netif::macText(setup.hardware) + "\n";
  }
  if (t->created_) {
    // A plain IPv4 link: without IPv6 on it the kernel sends the adapter
    // nothing it could not carry (router solicitations and the like).
    if (FILE* f = std::fopen(("/proc/sys/net/ipv6/conf/" + name + "/disable_ipv6").c_str(), "w")) {
      std::fputs("1\n", f);
      std::fclose(f);
    }
    // MTU and address are applied only to an interface created here; one made beforehand keeps the
    // operator's settings.
    if (setup.mtu > 0 && !netif::setMtu(name, setup.mtu, why)) {
      reason = why;
      return nullptr;
    }
    if (!setup.address.empty() && !netif::setAddress(name, setup.address, why)) {
      reason = why;
      return nullptr;
    }
  }
  // An interface made beforehand may be down still; bringing it up needs
  // the right to change interfaces, and without it the operator does so.
  if (!netif::isUp(name) && !netif::setUp(name, why)) {
    if (t->created_) {
      reason = why;
      return nullptr;
    }
    t->notes_ += name + " is down: ip link set " + name + " up\n";
  }
  // Each note ends in a newline; the last one is dropped so that the text ends without a blank
  // line.
  if (!t->notes_.empty()) t->notes_.pop_back();
  return t;
}

bool TunTap::send(int, const uint8_t* p, size_t n) {
  if (broken_) return false;
  for (;;) {
    ssize_t w = ::write(fd_, p, n);
    // One write is one packet, so a short count is a failure and the rest is not sent separately.
    if (w == ssize_t(n)) return true;
    if (w < 0 && errno == EINTR) continue;
    // These errors mean the descriptor has lost its interface, so later sends and receives fail at
    // once.
    if (w < 0 && (errno == EBADFD || errno == ENODEV)) {
      broken_ = true;
      error_ = sysError(target_, errno);
    } else {
      // A packet the kernel refuses (too short, not IP) or cannot take
      // now (the interface is down): this one is lost, the next may pass.
      error_ = w < 0 ? sysError(target_, errno) : target_ + ": packet cut short";
    }
    return false;
  }
}

bool TunTap::receive(int& channel, uint8_t* buf, size_t n, size_t& got) {
  channel = 0;
  got = 0;
  if (broken_) return false;
  for (;;) {
    ssize_t r = ::read(fd_, buf, n);
    if (r > 0) {
      got = size_t(r);
      return true;
    }
    if (r < 0 && errno == EINTR) continue;
    // An empty queue is the normal case: false with broken() still false tells the caller to try
    // again later.
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    // Any other error, or a read of zero bytes, ends the use of this interface for good.
    broken_ = true;
    error_ = r < 0 ? sysError(target_, errno) : target_ + ": the interface went away";
    return false;
  }
}

bool TunTap::waitReadable(int ms) {
  if (broken_) return false;
  pollfd p{fd_, POLLIN, 0};
  // A negative time would make poll wait without limit, so it becomes an immediate check. An error
  // condition on the descriptor also counts as readable, and the next receive then meets it.
  return ::poll(&p, 1, ms < 0 ? 0 : ms) > 0;
}

}  // namespace kvx
