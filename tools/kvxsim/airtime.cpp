#include "tools/kvxsim/airtime.h"

namespace kvx::sim {

uint16_t ax25Fcs(const uint8_t* p, size_t n) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k)
      crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
  }
  return uint16_t(~crc);
}

namespace {

// Counts the bits of one byte sent LSB first and the stuffed zeros they
// cause; ones carries the current run of 1 bits across bytes.
inline uint64_t stuffedBits(uint8_t b, int& ones) {
  uint64_t bits = 8;
  for (int k = 0; k < 8; ++k) {
    if (b & (1u << k)) {
      if (++ones == 5) {
        ++bits;
        ones = 0;
      }
    } else {
      ones = 0;
    }
  }
  return bits;
}

}  // namespace

uint64_t hdlcBits(const uint8_t* frame, size_t n) {
  int ones = 0;
  uint64_t bits = 16;  // the two flags, never stuffed
  for (size_t i = 0; i < n; ++i) bits += stuffedBits(frame[i], ones);
  uint16_t fcs = ax25Fcs(frame, n);
  bits += stuffedBits(uint8_t(fcs & 0xFF), ones);
  bits += stuffedBits(uint8_t(fcs >> 8), ones);
  return bits;
}

int64_t bitsToMicros(uint64_t bits, int64_t bitRate) {
  if (bitRate <= 0) bitRate = 1;
  // bits * 1e6 fits in 64 bits for any frame the channel carries.
  return int64_t((bits * 1000000u + uint64_t(bitRate) - 1) / uint64_t(bitRate));
}

}  // namespace kvx::sim
