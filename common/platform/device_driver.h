// The device layer: how a port reaches the driver of a card, a modem or an
// IP adapter by the driver's device name ("\\.\KVXBAY.VXD"), and what it
// finds there.
//
// Where a name leads is the operator's choice, in section [DEVICES] of
// KVXPE.INI (the name without "\\.\", letter case of no account):
//
//   [DEVICES]
//   KVXBAY.VXD=unix:/run/kvx/baycom.sock    a driver in a process of its own
//   KVXYAM.VXD=netdev:yam0                  a Linux network interface of AX.25 frames
//   KVXUSCC.VXD=netdev:scc0,scc1,scc2,scc3  one interface per channel (KISS port)
//   KVXDIAL.VXD=tun:kvx0                    a TUN interface (bare IP datagrams)
//   kvxtcpr=tap:kvx1                        a TAP interface (Ethernet frames)
//
// A name without an entry is a driver that is not installed, unless the
// caller names a fallback (the IP adapters fall back to the TUN or TAP
// interface named in their own settings).
//
// Two kinds of device come out of an open:
// - a request device (unix:): the driver takes the three requests itself -
//   configuration (0x222000: the family's buffer in, 10 bytes out, byte 0
//   the status), frame write (0x222004: one KISS-encoded frame) and the
//   overlapped read (0x222008: up to n bytes of KISS byte stream). The
//   format on the socket is in device_wire.h.
// - a packet device (netdev:, tun:, tap:): whole frames or packets on one or
//   more channels; the engine's port does the KISS framing around them.
//
// Neither kind ever blocks its caller for long: a port thread calls them
// while it holds the engine's application mutex. A driver that stalls,
// vanishes or sends garbage makes its device broken for good; every
// request fails from then on and error() says why.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kvx::device {

// The request codes (device type 0x22, any access, buffered method).
constexpr uint32_t kConfigure = 0x222000;
constexpr uint32_t kWriteFrame = 0x222004;
constexpr uint32_t kRead = 0x222008;
constexpr size_t kConfigOutput = 10;

enum class Io { Complete, Pending, Error };

// A driver that takes the requests itself.
class RequestDevice {
 public:
  virtual ~RequestDevice() = default;
  // The synchronous requests. Configuration: out receives up to outSize
  // bytes (returned says how many came). Frame write: in holds the KISS
  // bytes, out is unused; it completes at once. False when the request
  // failed (error() says why); a failed configuration leaves out alone.
  virtual bool control(uint32_t code, const uint8_t* in, size_t inSize, uint8_t* out,
                       size_t outSize, size_t& returned) = 0;
  // The overlapped read: at most one outstanding. Complete: got bytes are
  // in buf now. Pending: waitRead reports its completion, when buf holds
  // readResult() bytes. buf must stay valid until then.
  virtual Io startRead(uint8_t* buf, size_t n, size_t& got) = 0;
  // Waits up to ms for the outstanding read (and moves queued writes on
  // meanwhile); true when the read completed.
  virtual bool waitRead(int ms) = 0;
  virtual size_t readResult() const = 0;
  virtual bool broken() const = 0;
  virtual std::string error() const = 0;
  // What the name led to, for messages ("unix:/run/kvx/baycom.sock").
  virtual const std::string& target() const = 0;
};

// What a packet device says to a KISS parameter (TXDELAY, PERSIST, ...).
enum class ParameterResult { Applied, NotTaken };

// A device of whole frames or packets on numbered channels (0 ..
// channels()-1; a netdev of several interfaces has one channel each, TUN
// and TAP one).
class PacketDevice {
 public:
  virtual ~PacketDevice() = default;
  virtual int channels() const = 0;
  // Sends one frame or packet; false when the device refused it (too long
  // for it, the interface gone; error() says why).
  virtual bool send(int channel, const uint8_t* p, size_t n) = 0;
  // Takes one received frame or packet without waiting: true with its
  // channel and got bytes in buf (a longer one is cut to n; use a buffer of
  // kMaxPacket). False when there is none.
  virtual bool receive(int& channel, uint8_t* buf, size_t n, size_t& got) = 0;
  // Waits up to ms until a frame may be there.
  virtual bool waitReadable(int ms) = 0;
  // A KISS parameter frame's command (low nibble) and value for a channel.
  virtual ParameterResult setParameter(int channel, uint8_t command, uint8_t value) {
    (void)channel, (void)command, (void)value;
    return ParameterResult::NotTaken;
  }
  virtual bool broken() const = 0;
  virtual std::string error() const = 0;
  virtual const std::string& target() const = 0;
};

// The largest frame or packet a packet device gives or takes.
constexpr size_t kMaxPacket = 65536;

// How an interface is set up when the engine creates it (TUN and TAP, with
// the right to create network interfaces); an interface made beforehand
// is left as it is.
struct InterfaceSetup {
  int mtu = 0;          // 0: the kernel's default
  std::string address;  // "44.1.2.3/8", or empty: no address
  // The hardware address a TAP interface must have (the Ethernet adapter's
  // own): set when the engine creates the interface, and on one made
  // beforehand when the engine may change interfaces.
  bool setHardware = false;
  std::array<uint8_t, 6> hardware{};
};

struct OpenOptions {
  // Where the name leads without a [DEVICES] entry ("tap:kvx0"); empty: a
  // name without an entry is not installed.
  std::string fallback;
  InterfaceSetup setup;
  // How long a driver process may take to answer the open and a
  // configuration.
  int answerMs = 5000;
};

struct Opened {
  enum class Status {
    Open,          // one of the two devices is set
    NotInstalled,  // no entry for the name: the family's "not found" message
    Failed,        // an entry that could not be opened; reason says why
  } status = Status::NotInstalled;
  std::unique_ptr<RequestDevice> requests;
  std::unique_ptr<PacketDevice> packets;
  std::string target;  // what the name led to
  std::string reason;
  // What the operator should hear of an open that succeeded (an interface
  // that is down, or has another hardware address than it needs).
  std::string notes;
};

// The name as [DEVICES] knows it: without a leading "\\.\".
std::string deviceKey(std::string_view deviceName);

// The entry for a name in [DEVICES] of the main settings file, else the
// fallback (empty when there is neither).
std::string resolveDevice(std::string_view deviceName, const std::string& mainSettingsPath,
                          const std::string& fallback = {});

// Opens a device by name through [DEVICES].
Opened openDevice(std::string_view deviceName, const std::string& mainSettingsPath,
                  const OpenOptions& options = {});
// Opens what an entry names ("unix:PATH", "netdev:IF[,IF...]", "tun:IF",
// "tap:IF"). An empty target is not installed; another form fails.
Opened openTarget(std::string_view deviceName, const std::string& target,
                  const OpenOptions& options = {});

// The kinds of device behind a request device or packet device, for the
// openers (device_unix.cpp, netdev.cpp, tun_tap.cpp).
std::unique_ptr<RequestDevice> openUnixDriver(std::string_view deviceName, const std::string& path,
                                              int answerMs, std::string& reason);
std::unique_ptr<PacketDevice> openNetdev(const std::string& interfaces, std::string& reason);

}  // namespace kvx::device
