// Linux network interfaces that carry AX.25 frames, as the kernel's own
// drivers for packet cards and modems present them, reached through packet
// sockets (netdev:IF[,IF...] in [DEVICES]; one interface per channel).
//
// An AX.25 interface (hardware type AX.25) puts a KISS command byte in
// front of every frame, 0 for data; it is taken off frames heard and put
// on frames sent. Any other interface carries the frames as they are,
// which is what a test on a TAP or dummy interface sees.
//
// KISS parameters go to interfaces of the kernel's HDLC driver family as
// their channel parameters (TX delay, TX tail, slot time, persistence,
// full duplex); other interfaces keep their own settings, and the caller
// is told so (ParameterResult::NotTaken).
//
// Packet sockets need the CAP_NET_RAW capability (root, or
// `setcap cap_net_raw+ep kvxpe`); setting channel parameters needs
// CAP_NET_ADMIN.
// net/if.h comes before the kernel's headers, which then leave its
// definitions alone.
#include <net/if.h>
// clang-format off
#include <linux/hdlcdrv.h>
#include <linux/if_arp.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
// clang-format on
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/platform/device_driver.h"
#include "common/platform/tun_tap.h"

namespace kvx::device {

namespace {

constexpr int kMaxChannels = 16;

struct Interface {
  std::string name;
  int index = 0;
  int fd = -1;
  bool ax25 = false;
};

class Netdev final : public PacketDevice {
 public:
  Netdev(std::vector<Interface> ifs, std::string target)
      : ifs_(std::move(ifs)), target_(std::move(target)) {}
  ~Netdev() override {
    for (Interface& i : ifs_)
      if (i.fd >= 0) ::close(i.fd);
  }

  int channels() const override { return int(ifs_.size()); }

  bool send(int channel, const uint8_t* p, size_t n) override {
    if (broken_ || channel < 0 || channel >= channels() || n == 0 || n + 1 > kMaxPacket) {
      if (!broken_) error_ = target_ + ": no channel " + std::to_string(channel);
      return false;
    }
    Interface& i = ifs_[size_t(channel)];
    out_.clear();
    if (i.ax25) out_.push_back(0);  // the KISS command byte: data
    out_.insert(out_.end(), p, p + n);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = i.index;
    to.sll_protocol = htons(i.ax25 ? ETH_P_AX25 : ETH_P_ALL);
    for (;;) {
      ssize_t w = ::sendto(i.fd, out_.data(), out_.size(), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&to), sizeof to);
      if (w == ssize_t(out_.size())) return true;
      if (w < 0 && errno == EINTR) continue;
      const int e = w < 0 ? errno : EIO;
      if (e == ENODEV || e == ENXIO) {
        broken_ = true;
        error_ = i.name + ": the interface went away";
      } else {
        error_ = i.name + ": " + std::strerror(e);
      }
      return false;
    }
  }

  bool receive(int& channel, uint8_t* buf, size_t n, size_t& got) override {
    got = 0;
    if (broken_) return false;
    // Round robin, so that a busy channel cannot starve the others.
    for (size_t k = 0; k < ifs_.size(); ++k) {
      const size_t c = (next_ + k) % ifs_.size();
      if (take(ifs_[c], buf, n, got)) {
        channel = int(c);
        next_ = (c + 1) % ifs_.size();
        return true;
      }
      if (broken_) return false;
    }
    return false;
  }

  bool waitReadable(int ms) override {
    if (broken_) return false;
    pollfd p[kMaxChannels];
    for (size_t k = 0; k < ifs_.size(); ++k) p[k] = {ifs_[k].fd, POLLIN, 0};
    return ::poll(p, ifs_.size(), ms < 0 ? 0 : ms) > 0;
  }

  ParameterResult setParameter(int channel, uint8_t command, uint8_t value) override {
    if (channel < 0 || channel >= channels()) return ParameterResult::NotTaken;
    Interface& i = ifs_[size_t(channel)];
    hdlcdrv_ioctl h{};
    ifreq r{};
    std::memcpy(r.ifr_name, i.name.data(), i.name.size());
    r.ifr_data = reinterpret_cast<char*>(&h);
    h.cmd = HDLCDRVCTL_GETCHANNELPAR;
    if (::ioctl(i.fd, SIOCDEVPRIVATE, &r) != 0) return ParameterResult::NotTaken;
    hdlcdrv_channel_params& cp = h.data.cp;
    switch (command) {
      case 1:
        cp.tx_delay = value;
        break;
      case 2:
        cp.ppersist = value;
        break;
      case 3:
        cp.slottime = value;
        break;
      case 4:
        cp.tx_tail = value;
        break;
      case 5:
        cp.fulldup = value != 0;
        break;
      default:
        return ParameterResult::NotTaken;
    }
    h.cmd = HDLCDRVCTL_SETCHANNELPAR;
    return ::ioctl(i.fd, SIOCDEVPRIVATE, &r) == 0 ? ParameterResult::Applied
                                                  : ParameterResult::NotTaken;
  }

  bool broken() const override { return broken_; }
  std::string error() const override { return error_; }
  const std::string& target() const override { return target_; }

 private:
  bool take(Interface& i, uint8_t* buf, size_t n, size_t& got) {
    for (;;) {
      sockaddr_ll from{};
      socklen_t len = sizeof from;
      ssize_t r = ::recvfrom(i.fd, in_, sizeof in_, MSG_DONTWAIT | MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&from), &len);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      if (r < 0) {
        broken_ = true;
        error_ = i.name + ": " + std::strerror(errno);
        return false;
      }
      // What this socket sent itself comes back as outgoing: not heard.
      if (from.sll_pkttype == PACKET_OUTGOING) continue;
      size_t size = size_t(r) > sizeof in_ ? sizeof in_ : size_t(r);
      const uint8_t* p = in_;
      if (i.ax25) {
        // Only data frames; the byte in front says which.
        if (size < 2 || (p[0] & 0x0F) != 0) continue;
        ++p;
        --size;
      }
      if (size == 0) continue;
      got = size < n ? size : n;
      std::memcpy(buf, p, got);
      return true;
    }
  }

  std::vector<Interface> ifs_;
  std::string target_;
  bool broken_ = false;
  std::string error_;
  size_t next_ = 0;
  std::vector<uint8_t> out_;
  uint8_t in_[kMaxPacket];
};

}  // namespace

std::unique_ptr<PacketDevice> openNetdev(const std::string& interfaces, std::string& reason) {
  const std::string target = "netdev:" + interfaces;
  std::vector<Interface> ifs;
  auto closeAll = [&] {
    for (Interface& i : ifs)
      if (i.fd >= 0) ::close(i.fd);
  };
  size_t start = 0;
  for (;;) {
    const size_t comma = interfaces.find(',', start);
    Interface i;
    i.name =
        interfaces.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (int(ifs.size()) >= kMaxChannels) {
      reason = target + ": at most " + std::to_string(kMaxChannels) + " interfaces";
      closeAll();
      return nullptr;
    }
    if (!TunTap::validName(i.name) || (i.index = int(::if_nametoindex(i.name.c_str()))) == 0) {
      reason = target + ": there is no network interface \"" + i.name + "\"";
      closeAll();
      return nullptr;
    }
    i.fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL));
    if (i.fd < 0) {
      reason = target + ": " + std::strerror(errno) +
               (errno == EPERM ? " (packet sockets need root or the cap_net_raw capability)" : "");
      closeAll();
      return nullptr;
    }
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = i.index;
    ifreq r{};
    std::memcpy(r.ifr_name, i.name.data(), i.name.size());
    if (::bind(i.fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::ioctl(i.fd, SIOCGIFHWADDR, &r) != 0) {
      reason = target + ": " + i.name + ": " + std::strerror(errno);
      ::close(i.fd);
      closeAll();
      return nullptr;
    }
    i.ax25 = r.ifr_hwaddr.sa_family == ARPHRD_AX25;
    ifs.push_back(i);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return std::make_unique<Netdev>(std::move(ifs), target);
}

}  // namespace kvx::device
