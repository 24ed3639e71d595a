/*
 * Turns PCM sound into WAV bytes and back. walkHeader does the parsing and sees the bytes only
 * through a read callback, so parseHeader over memory and readHeader over an open file follow the
 * same rules. writeFile puts makeHeader's bytes before the samples; readFile loads the whole file,
 * parses it in memory and then decodes the samples. Numbers are put together byte by byte as
 * little-endian, whatever the host's byte order.
 */
#include "common/audio/wave_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kvx::wav {

namespace {

uint16_t le16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Drops the result of fclose, so a writer has to flush first to learn of a late error, as
// writeFile does.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

// Walks the chunks of a RIFF WAVE file, wherever they lie: a four-letter
// id, a 32-bit size, the body padded to even. Every step moves on by at
// least the 8 bytes of a chunk head, so the walk ends with the bytes.
bool walkHeader(const ReadAt& read, Header& out) {
  out = Header{};
  uint8_t head[12];
  if (read(0, head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0)
    return false;
  bool haveFormat = false;
  uint64_t at = 12;
  uint8_t c[8];
  while (read(at, c, 8) == 8) {
    const uint32_t size = le32(c + 4);
    const uint64_t body = at + 8;
    if (std::memcmp(c, "fmt ", 4) == 0) {
      uint8_t f[26];
      // 26 bytes reach just past the sub-format's tag at offset 24. A plain 16-byte chunk is read
      // whole, the tail of a longer one is left unread.
      const size_t want = size < sizeof f ? size : sizeof f;
      if (size < 16 || read(body, f, want) != want) return false;
      out.formatTag = le16(f);
      out.channels = le16(f + 2);
      out.sampleRate = le32(f + 4);
      out.bitsPerSample = le16(f + 14);
      // An extensible chunk too short to hold a sub-format gets tag 0, which isFormat and readFile
      // refuse.
      if (out.formatTag == kExtensible) {
        // The sub-format's first two bytes are the real format tag.
        out.formatTag = size >= 26 ? le16(f + 24) : 0;
      }
      haveFormat = true;
    } else if (std::memcmp(c, "data", 4) == 0) {
      if (!haveFormat) return false;
      out.dataOffset = size_t(body);
      out.dataBytes = size;
      return true;
    }
    // Summed in 64 bits, so a size near 4 GiB cannot wrap and send the walk backwards. A 3-byte
    // chunk at 36 has its body at 44 and the next head at 44 + 3 + 1 = 48.
    at = body + size + (size & 1);
  }
  return false;
}

bool parseHeader(const uint8_t* p, size_t n, Header& out) {
  return walkHeader(
      [p, n](uint64_t off, uint8_t* to, size_t len) -> size_t {
        if (off >= n) return 0;
        // off is below n here, so n - off cannot wrap. A short count tells walkHeader that the
        // bytes have ended.
        const size_t got = n - off < len ? size_t(n - off) : len;
        std::memcpy(to, p + off, got);
        return got;
      },
      out);
}

bool readHeader(std::FILE* file, Header& out) {
  return walkHeader(
      [file](uint64_t off, uint8_t* to, size_t len) -> size_t {
        // A seek past the end of a regular file succeeds; fread then gives 0, which ends the walk.
        if (off > uint64_t(INT64_MAX) || ::fseeko(file, off_t(off), SEEK_SET) != 0) return 0;
        return std::fread(to, 1, len, file);
      },
      out);
}

std::array<uint8_t, kHeaderSize> makeHeader(const WaveFormat& f, uint32_t dataBytes) {
  std::array<uint8_t, kHeaderSize> h{};
  const uint16_t block = uint16_t(f.channels * (f.bitsPerSample / 8));
  std::memcpy(h.data(), "RIFF", 4);
  // The RIFF size counts what follows its own field: 36 bytes of header plus the samples, 2036 for
  // 2000, held at the maximum where the sum would wrap.
  put32(h.data() + 4, dataBytes > 0xFFFFFFFFu - 36 ? 0xFFFFFFFFu : 36 + dataBytes);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put32(h.data() + 16, 16);
  put16(h.data() + 20, kPcm);
  put16(h.data() + 22, f.channels);
  put32(h.data() + 24, f.sampleRate);
  put32(h.data() + 28, f.sampleRate * block);
  put16(h.data() + 32, block);
  put16(h.data() + 34, f.bitsPerSample);
  std::memcpy(h.data() + 36, "data", 4);
  put32(h.data() + 40, dataBytes);
  return h;
}

bool writeFile(const std::string& path, const int16_t* samples, size_t n, const WaveFormat& f) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  const auto h = makeHeader(f, uint32_t(n * 2));
  if (std::fwrite(h.data(), 1, h.size(), file.get()) != h.size()) return false;
  std::vector<uint8_t> body(n * 2);
  for (size_t i = 0; i < n; ++i) put16(body.data() + 2 * i, uint16_t(samples[i]));
  return std::fwrite(body.data(), 1, body.size(), file.get()) == body.size() &&
         std::fflush(file.get()) == 0;
}

bool readFile(const std::string& path, std::vector<int16_t>& samples, WaveFormat* f) {
  samples.clear();
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  std::vector<uint8_t> all;
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
    all.insert(all.end(), chunk, chunk + got);
  Header h;
  if (!parseHeader(all.data(), all.size(), h) || h.formatTag != kPcm || h.bitsPerSample != 16)
    return false;
  if (f) *f = WaveFormat{h.sampleRate, h.channels, h.bitsPerSample};
  // A size of 0 (a recording still going on) or one past the end of the
  // file means everything to the end; a smaller size leaves out chunks
  // that follow the samples.
  size_t bytes = all.size() - h.dataOffset;
  if (h.dataBytes != 0 && h.dataBytes < bytes) bytes = h.dataBytes;
  // An odd last byte is dropped: 5 bytes give 2 samples.
  samples.resize(bytes / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = int16_t(le16(all.data() + h.dataOffset + 2 * i));
  return true;
}

}  // namespace kvx::wav
