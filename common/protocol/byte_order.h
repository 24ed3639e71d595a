// Integers inside byte layouts, read and written one byte at a time so that
// a field may sit at any offset. The records between the engine and its
// clients are little-endian; the protocol fields inside decoded payloads
// (IP, NET/ROM, X.25) are big-endian.
#pragma once

#include <cstdint>

namespace kvx {

constexpr void putLE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
constexpr void putLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
constexpr uint16_t getLE16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}
constexpr uint32_t getLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

constexpr uint8_t* putBE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
  return p + 2;
}
constexpr uint8_t* putBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
  return p + 4;
}
constexpr uint16_t getBE16(const uint8_t* p) {
  return uint16_t((p[0] << 8) | p[1]);
}
constexpr uint32_t getBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace kvx
