// What the two IP adapters (dial-up and Ethernet, see dialup_adapter.h and
// ether_adapter.h) share: the UI frames that carry IP (PID 204) and ARP
// (PID 205) over AX.25, the ARP packets in their AX.25 and Ethernet forms,
// and the mapping between callsigns and Ethernet addresses.
//
// The mapping packs an AX.25 address and a radio port number into six
// bytes, so that the computer's IP stack can treat every station on every
// port as a host on one Ethernet:
//   bytes 0, 1   the first two address characters as they stand (shifted
//                left by one, so bit 0 of byte 0 is clear: a unicast address)
//   bytes 2..5   the third to sixth character's position in " 0-9A-Z" (0 to
//                36) times 4, plus bit k of the port in bit 0 and bit k of
//                the SSID in bit 1, k = 0 for byte 2 up to 3 for byte 5
// "QST" with SSID 0 is the broadcast address FF:FF:FF:FF:FF:FF, and every
// group address (bit 0 of byte 0 set) maps back to "QST" on port 255 (all
// ports).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/protocol/byte_order.h"

namespace kvx::ip {

constexpr uint8_t kPidIp = 0xCC;   // 204
constexpr uint8_t kPidArp = 0xCD;  // 205
constexpr uint16_t kEtherIp = 0x0800, kEtherArp = 0x0806;
constexpr int kAllPorts = 255;

using MacAddress = std::array<uint8_t, 6>;
using Ax25Address = std::array<uint8_t, 7>;  // shifted characters and SSID byte
using IpAddress = std::array<uint8_t, 4>;    // dotted order

// Big-endian 16-bit field.
using Be16 = uint8_t[2];

// The ARP packet on AX.25 (hardware type 3, protocol 204).
struct Ax25Arp {
  Be16 hardwareType, protocol;
  uint8_t hardwareLength, protocolLength;
  Be16 operation;
  uint8_t senderHardware[7], senderIp[4], targetHardware[7], targetIp[4];
};
static_assert(sizeof(Ax25Arp) == 30 && offsetof(Ax25Arp, operation) == 6 &&
              offsetof(Ax25Arp, senderIp) == 15 && offsetof(Ax25Arp, targetHardware) == 19 &&
              offsetof(Ax25Arp, targetIp) == 26);

// The ARP packet on Ethernet (hardware type 1, protocol 0x0800).
struct EtherArp {
  Be16 hardwareType, protocol;
  uint8_t hardwareLength, protocolLength;
  Be16 operation;
  uint8_t senderHardware[6], senderIp[4], targetHardware[6], targetIp[4];
};
static_assert(sizeof(EtherArp) == 28 && offsetof(EtherArp, senderIp) == 14 &&
              offsetof(EtherArp, targetHardware) == 18 && offsetof(EtherArp, targetIp) == 24);

struct EtherHeader {
  uint8_t destination[6], source[6];
  Be16 type;
};
static_assert(sizeof(EtherHeader) == 14 && offsetof(EtherHeader, type) == 12);

constexpr uint16_t kArpRequest = 1, kArpReply = 2;

// The fixed part of an ARP packet of IP over AX.25 (hardware type 3,
// protocol 204, lengths 7 and 4) and over Ethernet (1, 0x0800, 6 and 4),
// with the operation; the addresses are zero.
Ax25Arp ax25Arp(uint16_t operation);
EtherArp etherArp(uint16_t operation);

// An address as the adapters send it: the callsign of text (letters in
// either case, "-SSID"), reserved bits set, C and end bits clear. False for
// a text that is not a callsign (the "[invalid]" of a decoder, an empty one).
bool addressOf(const std::string& call, Ax25Address& out);
// The comparison form of an address as received: characters with bit 0
// clear, the SSID byte with the reserved bits set and only the SSID bits.
Ax25Address normalised(const uint8_t* address);

// An AX.25 address and radio port (0 to 15) as an Ethernet address.
MacAddress macOf(const Ax25Address& address, int port);

// An Ethernet address back: the station and its port, or "QST" on port 255
// for a group address. valid is false for an address that no callsign
// maps to (a character position beyond "Z").
struct Station {
  Ax25Address address{};
  int port = kAllPorts;
  bool valid = false;
};
Station stationOf(const MacAddress& mac);

// The UI frame of an adapter in out (which holds kFrameCapacity bytes):
// KISS id, destination, source (end bit set), control 3, the PID and the
// information field. Gives its length, 0 when the information does not
// fit a frame buffer.
size_t buildUiFrame(uint8_t* out, uint8_t kissId, const Ax25Address& to, const Ax25Address& from,
                    uint8_t pid, const uint8_t* info, size_t n);

// Where the parts of a received frame are (the bytes from the KISS command
// byte on): addresses at 1 and 8, then control and PID. direct is false for
// a frame with digipeaters or without its end bit.
struct RadioFrame {
  const uint8_t* to = nullptr;
  const uint8_t* from = nullptr;
  uint8_t pid = 0;
  const uint8_t* info = nullptr;
  size_t infoLength = 0;
  bool direct = false;
  bool hasPid = false;
};
RadioFrame parseRadioFrame(const uint8_t* frame, size_t n);

}  // namespace kvx::ip
