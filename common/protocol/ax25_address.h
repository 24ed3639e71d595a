// The address field of an AX.25 frame, as it sits at the start of every
// frame on the air: destination, source and up to eight digipeaters, seven
// bytes each (six shifted characters and an SSID byte). The address that
// carries the end bit closes the field; the control byte follows it.
//
// AddressField::parse is the one reader of that layout: the engine's
// received-frame path, its links, the simulator's stations and frame
// texts and the tests all walk an address field through it, so the rules
// for a field that is cut short or never ends live in one place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvx::ax25 {

constexpr size_t kAddrLen = 7;
constexpr size_t kMaxDigis = 8;
// The shortest frame with a control byte: two addresses and the control.
constexpr size_t kMinAddressedFrame = 2 * kAddrLen + 1;

// Bits of the SSID byte (the seventh byte of an address).
constexpr uint8_t kEndBit = 0x01;     // the last address of the field
constexpr uint8_t kSsidMask = 0x1E;   // the SSID, 0 to 15, shifted left by one
constexpr uint8_t kReserved5 = 0x20;  // read as the DAMA bit in the last address
constexpr uint8_t kReserved6 = 0x40;  // read as the control size mark in the source
constexpr uint8_t kCHBit =
    0x80;  // command bit (destination, source), has-been-repeated (digipeaters)

class AddressField {
 public:
  // Reads the address field of a frame of n bytes (no KISS byte, no FCS).
  // The end bit of the destination is not looked at: a source always
  // follows it. Never reads past n.
  static AddressField parse(const uint8_t* frame, size_t n);

  // Destination and source are both within the frame.
  bool hasCalls() const { return hasCalls_; }
  // An address with the end bit closed the field within the frame and
  // within eight digipeaters. Otherwise the digipeaters counted are those
  // wholly within the frame (at most eight), none of them with the end
  // bit.
  bool complete() const { return complete_; }
  size_t digipeaterCount() const { return digis_; }

  const uint8_t* destination() const { return frame_; }
  const uint8_t* source() const { return frame_ + kAddrLen; }
  // Digipeater i (0 first in path order), i below digipeaterCount().
  const uint8_t* digipeater(size_t i) const { return frame_ + (2 + i) * kAddrLen; }
  // The address that ends the field: the last digipeater, else the source.
  const uint8_t* last() const { return digis_ ? digipeater(digis_ - 1) : source(); }
  // Whether the last digipeater has repeated the frame (false without
  // digipeaters).
  bool lastRepeated() const { return digis_ > 0 && (last()[6] & kCHBit); }

  // Bytes the field takes, which is where the control byte is when the
  // field is complete.
  size_t size() const { return (2 + digis_) * kAddrLen; }
  // Whether a complete field is followed by a control byte in this frame.
  bool hasControl() const { return complete_ && size() < n_; }

 private:
  const uint8_t* frame_ = nullptr;
  size_t n_ = 0;
  size_t digis_ = 0;
  bool hasCalls_ = false;
  bool complete_ = false;
};

}  // namespace kvx::ax25
