/*
 * Writes the small pieces of text the monitor decoders share and reads numbers out of packets. The
 * functions that take Bytes stop at the end of the packet; the pointer form of ax25AddressText
 * checks no length, so its caller must first make sure of 7 bytes, as decodeArp does.
 */
#include "engine/net/decoder_support.h"

#include <climits>
#include <cstring>

#include "engine/core/shared_routines.h"

namespace kvx::net {

namespace {

bool isAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

void DecodeOut::dump(Bytes b) const {
  if (b.n > 0) appendMonitorPayload(line, b.p, b.n, format);
}

void appendNote(MonitorLine& line, const char* note) {
  if (note[0] == ' ' && line.endsWith(' ')) ++note;
  line.append(note, std::strlen(note));
}

size_t ax25AddressText(const uint8_t* addr, char out[kAddrTextSize]) {
  size_t k = 0;
  for (int i = 0; i < 6; ++i) {
    const unsigned char c = addr[i] >> 1;
    if (c == ' ') continue;
    if (!isAlnum(c)) {
      // The nine characters and their NUL fill out exactly and replace what was written so far.
      std::memcpy(out, "[invalid]", 10);
      return 9;
    }
    out[k++] = char(c);
  }
  const int ssid = (addr[6] >> 1) & 15;
  if (ssid) {
    out[k++] = '-';
    // SSID 15 gives '1' and then 15 % 10 = 5, so "-15".
    if (ssid >= 10) out[k++] = '1';
    out[k++] = char('0' + ssid % 10);
  }
  out[k] = 0;
  return k;
}

void ax25AddressText(Bytes b, size_t off, char out[kAddrTextSize]) {
  if (b.has(off, ax25::kAddrLen))
    ax25AddressText(b.p + off, out);
  else
    out[0] = 0;
}

void textField(Bytes b, size_t off, size_t len, char* out) {
  const Bytes f = b.slice(off, len);
  size_t k = 0;
  while (k < f.n && f.p[k]) {
    out[k] = char(f.p[k]);
    ++k;
  }
  out[k] = 0;
}

void appendDotted(MonitorLine& line, Bytes b, size_t off) {
  line.appendf("%d.%d.%d.%d", b.u8(off), b.u8(off + 1), b.u8(off + 2), b.u8(off + 3));
}

bool readDecimal(Bytes b, size_t& pos, int& value) {
  if (!b.has(pos) || b.p[pos] < '0' || b.p[pos] > '9') return false;
  long long v = 0;
  while (b.has(pos) && b.p[pos] >= '0' && b.p[pos] <= '9') {
    // Once past INT_MAX v stops growing and cannot overflow, while pos still moves over the
    // remaining digits: 99999999999 gives 2147483647.
    if (v < INT_MAX) v = v * 10 + (b.p[pos] - '0');
    ++pos;
  }
  value = v > INT_MAX ? INT_MAX : int(v);
  return true;
}

}  // namespace kvx::net
