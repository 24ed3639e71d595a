// The KISS byte stream between the engine and a TNC, in its three framings:
// plain KISS, XKISS (a trailing XOR checksum byte) and SMACK (a CRC-16 and
// bit 7 set in the command byte).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kvx::kiss {

constexpr uint8_t FEND = 192, FESC = 219, TFEND = 220, TFESC = 221;

// PLAIN is the KISS framing itself, named apart from the engine object KISS.
enum Framing : int32_t { PLAIN = 0, XKISS = 1, SMACK = 2 };

constexpr size_t kAssemblySize = 2802;
constexpr size_t kLargePacket = 2800;
// The largest frame handed down is one frame buffer (3000 bytes); every
// byte escaped, the checksum or CRC escaped and two FENDs.
constexpr size_t kEncodeSize = 2 * 3000 + 2 * 2 + 2;

// The SMACK CRC-16: reflected, polynomial 0x8005 (0xA001), start 0, no final
// inversion.
uint16_t smackCrc(const uint8_t* p, size_t n, uint16_t crc = 0);

// Encodes one frame (command byte and AX.25 frame) for the line; gives the
// number of bytes written to out, which holds kEncodeSize bytes.
size_t encode(const uint8_t* frame, size_t n, Framing framing, uint8_t* out);

// Decodes the byte stream from a TNC, batch by batch, keeping its state
// across batches (a batch may end anywhere, an escape included). Frames
// that pass the framing check go to the sink: command byte and AX.25 frame,
// checksum or CRC removed, SMACK's bit 7 cleared. Only bytes between two
// FENDs make a frame: what comes before the first FEND is dropped, and a
// frame that grows to 2800 bytes is reported through onLargePacket and
// dropped with everything up to the next FEND.
class Decoder {
 public:
  using Sink = std::function<void(const uint8_t* frame, size_t n)>;
  explicit Decoder(Framing f = PLAIN) : framing_(f) {}
  void setFraming(Framing f) { framing_ = f; }
  Framing framing() const { return framing_; }
  void decode(const uint8_t* p, size_t n, const Sink& sink);
  void reset();
  std::function<void()> onLargePacket;
  // Frames dropped for a bad checksum or CRC (for the record).
  uint32_t dropped() const { return dropped_; }

 private:
  void finish(const Sink& sink);
  void advance();

  Framing framing_;
  uint16_t index_ = 0;
  bool escPending_ = false;
  bool inFrame_ = false;  // a FEND was seen and collection runs
  uint32_t dropped_ = 0;
  uint8_t buf_[kAssemblySize] = {0};
};

}  // namespace kvx::kiss
