// How long a frame keeps the channel busy.
//
// On the air an AX.25 frame is HDLC: an opening flag, the frame and its
// 16-bit FCS sent least significant bit first with a 0 stuffed after every
// five 1 bits, and a closing flag. The channel counts those bits exactly,
// so frames full of 0xFF cost what they cost on a real radio.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvx::sim {

// The AX.25 frame check sequence (CRC-16/X.25: reflected 0x1021, start
// 0xFFFF, inverted at the end).
uint16_t ax25Fcs(const uint8_t* p, size_t n);

// Bits on the air for one frame: both flags, the frame and its FCS with
// bit stuffing.
uint64_t hdlcBits(const uint8_t* frame, size_t n);

// Microseconds that many bits take at the bit rate, rounded up.
int64_t bitsToMicros(uint64_t bits, int64_t bitRate);

}  // namespace kvx::sim
