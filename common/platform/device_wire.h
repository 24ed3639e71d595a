// The byte format between the engine and a card driver that runs in a
// process of its own ([DEVICES] NAME=unix:PATH in KVXPE.INI; see
// device_driver.h). Written down here so that anyone can write such a
// driver, in any language, for a card or modem the engine does not know.
//
// Transport. The driver listens on a Unix-domain stream socket at PATH.
// The engine connects once for every open of the device (ports of a card
// family that share one device share one connection) and closes the
// connection when it closes the device; the driver then forgets what that
// connection configured. The engine talks only to a driver whose process
// runs as the engine's own user or as root (SO_PEERCRED), so another user
// cannot pose as a driver at a path in a shared directory.
//
// Messages. Both directions carry a sequence of messages:
//
//   offset size  field
//   0      4     body length B, little-endian (1 <= B <= kMaxBody)
//   4      1     type
//   5      B-1   payload, by type (integers little-endian)
//
// Engine to driver:
//   Open (1)      u16 protocol version (kVersion), then the device name as
//                 the engine opens it, 1 to kMaxName bytes of printable
//                 ASCII without the "\\.\" prefix ("KVXBAY.VXD").
//   Request (2)   u32 request code, then by code:
//     0x222000    configuration: u16 output size (1 to kMaxConfigOutput;
//                 the engine asks for 10), then the card family's
//                 configuration buffer (0 to kMaxConfigInput bytes).
//     0x222004    frame write: the KISS bytes of one frame as the engine's
//                 encoder builds them (FEND, the escaped command byte and
//                 frame, any checksum, FEND), 1 to kMaxWrite bytes. Never
//                 answered.
//     0x222008    read: u16 the most bytes the engine takes this time (1 to
//                 kMaxRead; a port asks for 1100).
//
// Driver to engine:
//   Opened (129)  u16 protocol version, u8 result: 0 the device is open;
//                 any other value refuses it (the port takes the driver as
//                 not installed and stays idle).
//   Complete (130) u32 request code, then the output:
//     0x222000    1 to output-size bytes; byte 0 is the status byte that
//                 the card family's table judges.
//     0x222008    1 to the asked number of bytes of the KISS byte stream
//                 received by the card (never none: a driver with nothing
//                 to give keeps the read outstanding until it has).
//   Failed (131)  u32 request code, u32 error number (errno style): the
//                 outstanding configuration or read failed.
//
// Order. Open is the first message and the engine sends nothing else
// until Opened. At most one configuration and one read are outstanding at
// a time; frame writes may be sent while a read is outstanding. The
// driver answers Open and a configuration within 5 s, and sends
// Complete or Failed only for a request that is outstanding. A peer that
// breaks these rules, or announces a body over kMaxBody, is disconnected;
// the port that used it says so once and stays idle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::device::wire {

constexpr uint16_t kVersion = 1;
constexpr size_t kPrefix = 4;
constexpr size_t kMaxName = 64;
constexpr size_t kMaxConfigInput = 24576;  // the largest buffer (YAM) is 20003 bytes
constexpr size_t kMaxConfigOutput = 64;
constexpr size_t kMaxWrite = 8192;  // an encoded frame of a full frame buffer is about 6000
constexpr size_t kMaxRead = 4096;
constexpr size_t kMaxBody = 1 + 4 + 2 + kMaxConfigInput;

enum class Type : uint8_t {
  Open = 1,
  Request = 2,
  Opened = 129,
  Complete = 130,
  Failed = 131,
};

// The request codes: device type 0x22, any access, buffered method, and
// the functions 0x800 to 0x802.
constexpr uint32_t controlCode(uint32_t function) {
  return (0x22u << 16) | (function << 2);
}
constexpr uint32_t kConfigure = controlCode(0x800);
constexpr uint32_t kWriteFrame = controlCode(0x801);
constexpr uint32_t kRead = controlCode(0x802);
static_assert(kConfigure == 0x222000 && kWriteFrame == 0x222004 && kRead == 0x222008);

struct Message {
  Type type = Type::Open;
  uint16_t version = 0;       // Open, Opened
  std::string name;           // Open
  uint8_t result = 0;         // Opened
  uint32_t code = 0;          // Request, Complete, Failed
  uint16_t size = 0;          // Request: configuration output size or read size
  uint32_t error = 0;         // Failed
  std::vector<uint8_t> data;  // Request: buffer or KISS bytes; Complete: output
};

enum class Parse { Message, NeedMore, Bad };

// Reads one message from the front of [p, p+n). Message: out holds it and
// consumed its size; NeedMore: not complete yet; Bad: the bytes break the
// format (an oversize length prefix is refused before the body arrives).
Parse parse(const uint8_t* p, size_t n, Message& out, size_t& consumed);

// Appends one message. The caller keeps to the sizes above.
void encodeOpen(std::vector<uint8_t>& out, std::string_view name);
void encodeOpened(std::vector<uint8_t>& out, uint8_t result);
void encodeConfigure(std::vector<uint8_t>& out, uint16_t outputSize, const uint8_t* in, size_t n);
void encodeWrite(std::vector<uint8_t>& out, const uint8_t* p, size_t n);
void encodeRead(std::vector<uint8_t>& out, uint16_t most);
void encodeComplete(std::vector<uint8_t>& out, uint32_t code, const uint8_t* p, size_t n);
void encodeFailed(std::vector<uint8_t>& out, uint32_t code, uint32_t error);

}  // namespace kvx::device::wire
