// AX.25 addresses, control fields and the frames the engine builds.
//
// A frame in a buffer starts with the KISS id byte, then the destination
// and source addresses (7 bytes each), up to eight digipeater addresses,
// the control byte, the PID (I and UI frames) and the information field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/protocol/ax25_address.h"
#include "common/protocol/byte_order.h"
#include "engine/core/frame_buffer.h"

namespace kvx::ax25 {

constexpr size_t kCallField = 10;  // callsign text field with its NUL
constexpr size_t kMinFrame = 16;   // KISS id + two addresses + control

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

// The byte order helpers, as the codec's callers have always named them.
using kvx::getBE16;
using kvx::getBE32;
using kvx::getLE16;
using kvx::getLE32;
using kvx::putBE16;
using kvx::putBE32;
using kvx::putLE16;
using kvx::putLE32;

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
