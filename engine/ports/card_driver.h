// The driver of a card family as a port uses it, over the device layer
// (common/platform/device_driver.h).
//
// A driver process (unix:) takes the requests as they are. Around a
// packet device this class does what such a driver would do itself: it
// takes the frames out of the KISS bytes the port writes and hands them to
// the device, and turns what the device receives into the KISS byte
// stream the port reads. How frames and packets correspond depends on the
// family:
// - a card or modem (netdev:): the high nibble of the KISS command byte is
//   the channel, one interface each; data frames (command 0) go out on
//   their interface, parameter frames become the interface's channel
//   parameters where it takes them (else the operator is told once);
// - the dial-up adapter's driver (tun:): one IP datagram per frame, as it
//   is, both ways;
// - the Ethernet adapter's driver (tap:): one Ethernet frame per frame, as
//   it is towards the interface; from it, with a zero byte in front.
// The stream waiting for the port is bounded; packets beyond it, and ones
// too long for a frame buffer, are dropped and counted.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/platform/device_driver.h"
#include "engine/ports/card_setup.h"
#include "engine/ports/kiss_codec.h"
#include "engine/ports/port_device.h"

namespace kvx {

class DeviceCardDriver final : public CardDriver {
 public:
  enum class Packets { Channels, Datagrams, EthernetFrames };
  // The packet form of a family's driver.
  static Packets packetsOf(PortKind kind);

  // Takes what the device layer opened (one of its two devices).
  DeviceCardDriver(device::Opened opened, const CardFamily& family, kiss::Framing framing);

  bool configure(const uint8_t* in, size_t n, uint8_t out[10]) override;
  Io write(const uint8_t* kiss, size_t n) override;
  Io startRead(uint8_t* buf, size_t n, size_t& got) override;
  bool waitRead(int ms) override;
  size_t readResult() const override;
  bool broken() const override;
  std::string why() const override;
  const std::string& target() const { return target_; }
  // What the operator should still do to the device (an interface that is
  // down, say); empty when it is ready.
  const std::string& notes() const { return notes_; }

  // Things the operator should hear of once (parameters an interface does
  // not take); set by the port.
  std::function<void(const std::string&)> onNotice;

  struct Counters {
    uint64_t framesOut = 0, framesIn = 0;
    uint64_t dropped = 0;  // too long, no such channel, no room in the stream
  };
  Counters counters() const;

  // The stream kept for the port at most (bytes), and the longest frame
  // given to it: what the port's KISS decoder takes without complaint.
  static constexpr size_t kMaxStream = 64 * 1024;
  static constexpr size_t kMaxFrame = kiss::kLargePacket - 4;

 private:
  void fromPort(const uint8_t* f, size_t n);
  void pull();
  size_t give(uint8_t* buf, size_t n);
  void notice(const std::string& text);

  mutable std::mutex m_;
  std::unique_ptr<device::RequestDevice> requests_;
  std::unique_ptr<device::PacketDevice> packets_;
  std::string target_, notes_;
  const CardFamily& family_;
  Packets form_;
  kiss::Framing framing_;
  kiss::Decoder decoder_;
  std::vector<uint8_t> stream_;
  std::vector<uint8_t> packet_, frame_, encoded_;
  uint8_t* readBuf_ = nullptr;
  size_t readWant_ = 0, readGot_ = 0;
  bool parametersTold_ = false, channelTold_ = false;
  Counters counters_;
};

// Opens the family's driver by its device name; null when there is none
// (reason says more when the name led somewhere that could not be opened).
std::shared_ptr<DeviceCardDriver> openCardDriver(const CardFamily& family,
                                                 const std::string& mainSettingsPath,
                                                 const device::OpenOptions& options,
                                                 kiss::Framing framing, std::string& reason);

// A card driver as a port's device. A port that does not own the driver
// only writes. A driver that stops working is reported once (by whichever
// of its ports finds out first) through onBroken; its ports then hear and
// send nothing more.
class CardPortDevice final : public PortDevice {
 public:
  CardPortDevice(std::shared_ptr<CardDriver> driver, bool owner)
      : driver_(std::move(driver)), owner_(owner) {}
  Io startRead(uint8_t* buf, size_t n, size_t& got) override;
  size_t readResult() override;
  Io write(const uint8_t* p, size_t n) override;
  unsigned wait(int ms, bool readPending, bool writePending) override;
  bool writeAndWait(const uint8_t* p, size_t n) override;
  void close() override { driver_.reset(); }

  std::function<void(const std::string& why)> onBroken;

 private:
  bool lost();

  std::shared_ptr<CardDriver> driver_;
  bool owner_;
};

}  // namespace kvx
