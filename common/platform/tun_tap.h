// Linux TUN and TAP interfaces: the network interfaces through which the
// engine's IP adapters meet the computer's own IP traffic. A TUN interface
// carries bare IP datagrams (the dial-up adapter), a TAP interface
// Ethernet frames (the Ethernet adapter).
//
// The engine attaches to an interface that was made beforehand for its
// user, which needs no privilege at all:
//
//   ip tuntap add dev kvx0 mode tun user NAME
//   ip addr add 44.1.2.3/8 dev kvx0 && ip link set kvx0 up
//
// When there is no such interface and the engine may create network
// interfaces (root, or the CAP_NET_ADMIN capability), it creates it for
// its own lifetime, gives it the MTU and address of InterfaceSetup and
// brings it up. An interface the engine created goes away with the engine.
#pragma once

#include <memory>
#include <string>

#include "common/platform/device_driver.h"

namespace kvx {

class TunTap final : public device::PacketDevice {
 public:
  enum class Mode { Tun, Tap };

  // Attaches to (or creates) the interface; null with the reason when it
  // cannot.
  static std::unique_ptr<TunTap> open(const std::string& name, Mode mode,
                                      const device::InterfaceSetup& setup, std::string& reason);
  ~TunTap() override;
  TunTap(const TunTap&) = delete;
  TunTap& operator=(const TunTap&) = delete;

  // Whether the engine created the interface (it goes when the engine does).
  bool created() const { return created_; }
  // What the operator should do to an interface made beforehand that the
  // engine could not set up itself; empty when it is ready.
  const std::string& notes() const { return notes_; }
  const std::string& name() const { return name_; }
  int fd() const { return fd_; }

  int channels() const override { return 1; }
  bool send(int channel, const uint8_t* p, size_t n) override;
  bool receive(int& channel, uint8_t* buf, size_t n, size_t& got) override;
  bool waitReadable(int ms) override;
  bool broken() const override { return broken_; }
  std::string error() const override { return error_; }
  const std::string& target() const override { return target_; }

  // A valid interface name: 1 to 15 characters, no "/", blank or ":".
  static bool validName(const std::string& name);

 private:
  TunTap(int fd, std::string name, Mode mode, bool created);

  int fd_;
  std::string name_;
  std::string target_;
  bool created_;
  std::string notes_;
  bool broken_ = false;
  std::string error_;
};

// Interface set-up through the kernel's socket requests: the MTU, an IPv4
// address with its prefix ("44.1.2.3/8") and the up flag. Each gives false
// with the reason when the kernel refuses.
namespace netif {
bool setMtu(const std::string& name, int mtu, std::string& reason);
bool setAddress(const std::string& name, const std::string& cidr, std::string& reason);
bool setUp(const std::string& name, std::string& reason);
bool hardwareAddress(const std::string& name, std::array<uint8_t, 6>& out);
bool setHardwareAddress(const std::string& name, const std::array<uint8_t, 6>& mac,
                        std::string& reason);
std::string macText(const std::array<uint8_t, 6>& mac);
bool isUp(const std::string& name);
bool exists(const std::string& name);
}  // namespace netif

}  // namespace kvx
