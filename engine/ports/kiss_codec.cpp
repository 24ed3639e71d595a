#include "engine/ports/kiss_codec.h"

namespace kvx::kiss {
namespace {

struct CrcTable {
  uint16_t t[256];
  constexpr CrcTable() : t() {
    for (int i = 0; i < 256; ++i) {
      uint16_t c = uint16_t(i);
      for (int k = 0; k < 8; ++k) c = (c & 1) ? uint16_t((c >> 1) ^ 0xA001) : uint16_t(c >> 1);
      t[i] = c;
    }
  }
};
constexpr CrcTable kCrc;

inline size_t putEscaped(uint8_t* out, size_t o, uint8_t b) {
  if (b == FEND) {
    out[o++] = FESC;
    out[o++] = TFEND;
  } else if (b == FESC) {
    out[o++] = FESC;
    out[o++] = TFESC;
  } else {
    out[o++] = b;
  }
  return o;
}

}  // namespace

uint16_t smackCrc(const uint8_t* p, size_t n, uint16_t crc) {
  for (size_t i = 0; i < n; ++i) crc = uint16_t(kCrc.t[(crc ^ p[i]) & 0xFF] ^ (crc >> 8));
  return crc;
}

size_t encode(const uint8_t* frame, size_t n, Framing framing, uint8_t* out) {
  if (n > 3000) n = 3000;
  size_t o = 0;
  out[o++] = FEND;
  uint8_t x = 0;
  for (size_t i = 0; i < n; ++i) {
    o = putEscaped(out, o, frame[i]);
    x ^= frame[i];
  }
  if (framing == XKISS) {
    o = putEscaped(out, o, x);
  } else if (framing == SMACK) {
    uint16_t crc = smackCrc(frame, n);
    o = putEscaped(out, o, uint8_t(crc & 0xFF));
    o = putEscaped(out, o, uint8_t(crc >> 8));
  }
  out[o++] = FEND;
  return o;
}

void Decoder::reset() {
  index_ = 0;
  escPending_ = false;
  inFrame_ = false;
}

// A frame of index_ bytes is complete: check it by framing and hand it on.
void Decoder::finish(const Sink& sink) {
  size_t n = index_;
  index_ = 0;
  if (n == 0) return;
  switch (framing_) {
    case PLAIN:
      sink(buf_, n);
      break;
    case XKISS: {
      uint8_t x = 0;
      for (size_t i = 0; i + 1 < n; ++i) x ^= buf_[i];
      if (x != buf_[n - 1] || n < 2) {
        ++dropped_;
        return;
      }
      sink(buf_, n - 1);
      break;
    }
    case SMACK: {
      if (n < 3 || smackCrc(buf_, n) != 0) {
        ++dropped_;
        return;
      }
      buf_[0] &= 0x7F;
      sink(buf_, n - 2);
      break;
    }
  }
}

void Decoder::decode(const uint8_t* p, size_t n, const Sink& sink) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = p[i];
    if (b == FEND) {
      // A FEND always ends what was collected and opens the next frame, so
      // back-to-back frames sharing one FEND both arrive and two FENDs in a
      // row deliver nothing. It ends a frame even right after FESC: the
      // FESC then stays in the frame as after any byte it cannot escape.
      if (escPending_) {
        escPending_ = false;
        advance();
      }
      if (inFrame_ && index_ > 0) finish(sink);
      index_ = 0;
      inFrame_ = true;
      continue;
    }
    // Deviation: bytes outside a frame (before the first FEND, or the rest
    // of a frame that grew too large) are dropped up to the next FEND
    // instead of becoming the start of a frame, so a sender cannot smuggle
    // a frame of its own into the tail of an oversize one.
    if (!inFrame_) continue;
    if (escPending_) {
      escPending_ = false;
      buf_[index_] = b == TFEND ? FEND : FESC;  // TFESC and any other byte
    } else if (b == FESC) {
      // The byte after FESC decides what is stored; until it arrives the
      // FESC stands at the index, which moves once it is resolved.
      escPending_ = true;
      buf_[index_] = FESC;
      continue;
    } else {
      buf_[index_] = b;
    }
    advance();
  }
}

// The byte at the index is stored. A frame that reaches 2800 bytes is given
// up: it is reported and the rest of it, up to the next FEND, is dropped.
void Decoder::advance() {
  if (++index_ < kLargePacket) return;
  index_ = 0;
  inFrame_ = false;
  if (onLargePacket) onLargePacket();
}

}  // namespace kvx::kiss
