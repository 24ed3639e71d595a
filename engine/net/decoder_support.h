// What every monitor decoder shares: a bounded view of the received bytes,
// the line being written with its payload format, and the small texts that
// several protocols use (AX.25 address text, dotted addresses, decimal
// numbers inside a packet).
//
// Packets come from the air and may be cut anywhere, so every read goes
// through Bytes, which answers 0 for a byte that is not there. The decoders
// still ask has() before they show a field: a missing field is left out,
// never shown as 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/ax25_codec.h"
#include "engine/core/monitor_line.h"

namespace kvx::net {

struct Bytes {
  const uint8_t* p = nullptr;
  size_t n = 0;

  bool has(size_t off, size_t len = 1) const { return off <= n && len <= n - off; }
  uint8_t u8(size_t off) const { return off < n ? p[off] : 0; }
  uint16_t be16(size_t off) const { return has(off, 2) ? ax25::getBE16(p + off) : 0; }
  uint32_t be32(size_t off) const { return has(off, 4) ? ax25::getBE32(p + off) : 0; }
  uint16_t le16(size_t off) const { return has(off, 2) ? ax25::getLE16(p + off) : 0; }
  // The bytes from off to the end (none when off is past the end).
  Bytes from(size_t off) const { return off < n ? Bytes{p + off, n - off} : Bytes{p, 0}; }
  // At most len bytes from off.
  Bytes slice(size_t off, size_t len) const {
    Bytes b = from(off);
    if (b.n > len) b.n = len;
    return b;
  }
};

// The line a decoder writes to and the monitor format of its dumps.
struct DecodeOut {
  MonitorLine& line;
  int format;

  // The bytes in the monitor format; nothing for no bytes.
  void dump(Bytes b) const;
};

// A short-packet note such as " bad header\n": its leading space is left
// out when the line already ends with one.
void appendNote(MonitorLine& line, const char* note);

// The AX.25 address text of a 7-byte address: the six characters without
// spaces, "-SSID" when the SSID is not 0, or "[invalid]" when a character is
// neither a letter nor a digit. out holds at most 9 characters and a NUL.
constexpr size_t kAddrTextSize = 10;
size_t ax25AddressText(const uint8_t* addr, char out[kAddrTextSize]);
// The same, from b at off; "" when fewer than 7 bytes are there.
void ax25AddressText(Bytes b, size_t off, char out[kAddrTextSize]);

// Up to len bytes from off as a C string (stops at a NUL like any text
// field); out must hold len + 1.
void textField(Bytes b, size_t off, size_t len, char* out);

// " a.b.c.d" style: the four bytes at off, dotted.
void appendDotted(MonitorLine& line, Bytes b, size_t off);

// A decimal number (a run of digits) at pos; pos moves past it. False when
// no digit is there. Values beyond the int range stay at its maximum.
bool readDecimal(Bytes b, size_t& pos, int& value);

}  // namespace kvx::net
