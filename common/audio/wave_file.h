// WAV files: the RIFF header of 16-bit PCM sound, read and written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/audio/wave_device.h"

namespace kvx::wav {

constexpr uint16_t kPcm = 1;
constexpr uint16_t kExtensible = 0xFFFE;
constexpr size_t kHeaderSize = 44;  // the header this program writes

struct Header {
  uint16_t formatTag = 0;  // kPcm, also for an extensible file of PCM
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t bitsPerSample = 0;
  size_t dataOffset = 0;   // where the samples begin
  uint32_t dataBytes = 0;  // as the header says (a growing file may say less or 0)
  bool isFormat(const WaveFormat& f) const {
    return formatTag == kPcm && channels == f.channels && sampleRate == f.sampleRate &&
           bitsPerSample == f.bitsPerSample;
  }
};

// Reads the header by walking the file's chunks to its "data" chunk,
// however much lies before it. readAt gives up to len bytes at offset off
// and says how many there were. False when it is not a RIFF WAVE file, or
// its "fmt " chunk or the start of its "data" chunk is not within the bytes.
using ReadAt = std::function<size_t(uint64_t off, uint8_t* to, size_t len)>;
bool walkHeader(const ReadAt& readAt, Header& out);
// The same over the first n bytes of a file, and over an open file.
bool parseHeader(const uint8_t* p, size_t n, Header& out);
bool readHeader(std::FILE* file, Header& out);

// The 44-byte header of a PCM file holding dataBytes of samples.
std::array<uint8_t, kHeaderSize> makeHeader(const WaveFormat& f, uint32_t dataBytes);

// Whole files, for tools and tests. readFile takes 16-bit PCM of any rate
// and channel count and gives the format found.
bool writeFile(const std::string& path, const int16_t* samples, size_t n,
               const WaveFormat& f = WaveFormat{});
bool readFile(const std::string& path, std::vector<int16_t>& samples, WaveFormat* f = nullptr);

}  // namespace kvx::wav
