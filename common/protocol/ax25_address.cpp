/*
 * Finds the end of a frame's address field by stepping through its 7-byte addresses to the end
 * bit; the result points into the caller's frame, which must outlive it.
 */
#include "common/protocol/ax25_address.h"

namespace kvx::ax25 {

AddressField AddressField::parse(const uint8_t* frame, size_t n) {
  AddressField a;
  a.frame_ = frame;
  a.n_ = frame ? n : 0;
  if (a.n_ < 2 * kAddrLen) return a;
  a.hasCalls_ = true;
  if (frame[2 * kAddrLen - 1] & kEndBit) {
    a.complete_ = true;
    return a;
  }
  for (size_t k = 0; k < kMaxDigis; ++k) {
    const size_t at = (2 + k) * kAddrLen;
    // A digipeater cut short is not counted: with 31 bytes the third would need 35, so two remain.
    if (at + kAddrLen > a.n_) break;
    a.digis_ = k + 1;
    if (frame[at + kAddrLen - 1] & kEndBit) {
      a.complete_ = true;
      break;
    }
  }
  return a;
}

}  // namespace kvx::ax25
