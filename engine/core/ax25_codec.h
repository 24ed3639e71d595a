// AX.25 addresses, control fields and the frames the engine builds.
//
// A frame in a buffer starts with the KISS id byte, then the destination
// and source addresses (7 bytes each), up to eight digipeater addresses,
// the control byte, the PID (I and UI frames) and the information field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/frame_buffer.h"

namespace kvx::ax25 {

constexpr size_t kAddrLen = 7;
constexpr size_t kMaxDigis = 8;
constexpr size_t kCallField = 10;  // callsign text field with its NUL
constexpr size_t kMinFrame = 16;   // KISS id + two addresses + control

// Bits of the SSID byte.
constexpr uint8_t kEndBit = 0x01;
constexpr uint8_t kSsidMask = 0x1E;
constexpr uint8_t kReserved5 = 0x20;  // read as the DAMA bit in the last address
constexpr uint8_t kReserved6 = 0x40;  // read as the control size mark in the source
constexpr uint8_t kCHBit = 0x80;

// Control values (P/F clear).
constexpr uint8_t kRR = 0x01, kRNR = 0x05, kREJ = 0x09;
constexpr uint8_t kUI = 0x03, kDM = 0x0F, kSABM = 0x2F, kDISC = 0x43, kUA = 0x63, kSABME = 0x6F,
                  kFRMR = 0x87;
constexpr uint8_t kPF = 0x10;
constexpr uint8_t kPidText = 0xF0;

// Encodes callsign text into a shifted address: letters (either case) and
// digits at positions 0 to 5 are stored shifted, other characters leave a
// space; "-" ends the call and the number after it is the SSID. The SSID is
// kept to its four bits so that it can never set the C/H, reserved or end
// bits. The result has the reserved bits set and C/H and end clear.
void encodeCall(const char* text, uint8_t out[kAddrLen]);
inline void encodeCall(const std::string& text, uint8_t out[kAddrLen]) {
  encodeCall(text.c_str(), out);
}

// Decodes a shifted address into text (at most 9 characters and a NUL in
// out); gives the length.
size_t decodeCall(const uint8_t* addr, char out[kCallField]);
std::string decodeCall(const uint8_t* addr);

// The comparison form: call bytes with bit 0 cleared, SSID byte with only
// the SSID bits.
void copyAddress(const uint8_t* in, uint8_t out[kAddrLen]);
bool sameAddress(const uint8_t* a, const uint8_t* b);

inline uint8_t ssidOf(const uint8_t* addr) {
  return uint8_t((addr[6] >> 1) & 15);
}

// A received frame is a command when the C bit of the destination is set.
inline bool isCommand(const uint8_t* frame) {
  return frame[1 + 6] & kCHBit;
}

enum class FrameType { I, RR, RNR, REJ, UI, DM, SABM, SABME, DISC, UA, FRMR, Unknown };

struct Control {
  FrameType type = FrameType::Unknown;
  uint8_t nr = 0, ns = 0;
  bool pf = false;
  uint8_t size = 1;  // bytes the control field takes
};

// Reads a control field of one byte (modulo 8) or, with extended, the
// monitor's modulo-128 form (two bytes for I and S frames when available).
Control decodeControl(const uint8_t* p, size_t avail, bool extended);

// Byte order for protocol fields, most significant byte first.
inline uint8_t* putBE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
  return p + 2;
}
inline uint8_t* putBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
  return p + 4;
}
inline uint16_t getBE16(const uint8_t* p) {
  return uint16_t((p[0] << 8) | p[1]);
}
inline uint32_t getBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
// Little-endian, as the records crossing DDE and sockets use.
inline void putLE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void putLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline uint16_t getLE16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t getLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Frame builders. Each appends to an empty buffer; digis points at n
// addresses of 7 bytes (stride gives the distance between them).

// Link supervisory and unnumbered frames, and (with info) link I frames:
// remote, own, digipeaters, control; a command sets C in the destination
// and the reserved bits in the source, a response the other way round.
void buildLinkFrame(FrameBuffer* b, uint8_t kissId, const uint8_t* remote, const uint8_t* own,
                    const uint8_t* digis, size_t nDigis, size_t stride, uint8_t control,
                    bool command);
void buildIFrame(FrameBuffer* b, uint8_t kissId, const uint8_t* remote, const uint8_t* own,
                 const uint8_t* digis, size_t nDigis, size_t stride, uint8_t control, uint8_t pid,
                 const uint8_t* info, size_t len);

// A UI frame, PID 0xF0, without digipeaters.
void buildUnproto(FrameBuffer* b, uint8_t kissId, const char* to, const char* from,
                  const uint8_t* text, size_t len);
// A UI frame, PID 0xF0, via digipeaters given as callsign texts in fields
// of 10 bytes (nDigis at most 8).
void buildUnprotoVia(FrameBuffer* b, uint8_t kissId, const char* to, const char* from,
                     const char* digiFields, size_t nDigis, const uint8_t* text, size_t len);
// The client's bytes as they are, with the first replaced by the KISS id.
void buildRaw(FrameBuffer* b, uint8_t kissId, const uint8_t* bytes, size_t len);

}  // namespace kvx::ax25
