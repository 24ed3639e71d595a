// The IP adapters' settings files and what an adapter needs of the engine.
//
// The engine runs at most one adapter: the dial-up adapter (DIALUP, settings
// in KVXDIALUP.INI) when [MAIN] DIALUP of KVXPE.INI is set, else the
// Ethernet adapter (ETHER, KVXTCPIP.INI) when [MAIN] TCPIP is. Each is a
// port (number 255) whose driver is a network interface of the computer:
// a TUN interface of bare IP datagrams for the dial-up adapter, a TAP
// interface of Ethernet frames for the Ethernet adapter, named by the
// INTERFACE key of its settings file (default kvx0).
//
// Glossary: DIALUP and ETHER are the adapter classes by the names the
// station's documentation uses; "dial-up" because the computer sees the
// radio as a point-to-point link to one gateway (SERVER), with AX.25 ARP
// for the AMPRNet stations it can reach directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/monitor_decoders.h"

namespace kvx {

// What the received-frame path gives an adapter.
class IpAdapter {
 public:
  virtual ~IpAdapter() = default;
  // A frame heard direct (no digipeaters) on a radio port, the bytes from
  // the KISS command byte on.
  virtual void heardDirect(const uint8_t* frame, size_t n, int port) = 0;
  // The address the ARP decoder compares with (0: none), and what it found
  // in an ARP packet heard on a radio port for that address.
  virtual uint32_t arpAddress() const { return 0; }
  virtual void arpHeard(const ArpContext& /*arp*/, int /*port*/) {}
};

// What an adapter does with the engine: the radio ports it sends UI frames
// on, and its own driver.
class AdapterLinks {
 public:
  virtual ~AdapterLinks() = default;
  virtual int radioPorts() const = 0;
  // The KISS id of an active radio port; false for an idle port or a port
  // number that is none.
  virtual bool kissId(int port, uint8_t& id) const = 0;
  // Queues a frame (KISS id first) on a radio port's transmit queue.
  virtual void toRadio(int port, const uint8_t* frame, size_t n) = 0;
  // Queues a datagram or Ethernet frame for the adapter's own driver.
  virtual void toDriver(const uint8_t* p, size_t n) = 0;
};

// KVXDIALUP.INI, section DIALUP.
struct DialupSettings {
  std::string server = "QQ1SRV-8";  // the gateway for everything not resolved otherwise
  std::string myCall = "QQ0KVX-8";
  uint32_t myIp = 0, serverIp = 0;  // first octet most significant
  // The radio port of all dial-up traffic: PORT, 0 when it is no radio
  // port, 255 when there are none.
  int port = 0;
  std::string via;  // read, never used: frames go direct
  // The TUN interface, and how the engine sets it up when it creates it.
  std::string interface = "kvx0";
  int mtu = 256;
  std::string address;  // "44.1.2.3/8", or empty
};
DialupSettings readDialupSettings(const std::string& path, int radioPorts);

// KVXTCPIP.INI, section ETHER.
struct EtherSettings {
  std::string myCall = "QQ0KVX-8";
  // PORT 0 sends on every radio port; n on radio port n-1 (port 0 when
  // that is no radio port, 255 when there are none).
  bool allPorts = true;
  int port = 0;
  bool passAll = true;  // every IP frame heard goes to the computer
  std::string via;
  // The TAP interface; PACLEN is its MTU when the engine creates it.
  std::string interface = "kvx0";
  int mtu = 1514;
  std::string address;
};
EtherSettings readEtherSettings(const std::string& path, int radioPorts);

// A 32-bit address as the settings store it, in dotted order and as text.
void dotted(uint32_t address, uint8_t out[4]);
std::string dottedText(uint32_t address);

}  // namespace kvx
