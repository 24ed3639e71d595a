#include "engine/ports/kiss_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kvx::kiss {
namespace {

using Bytes = std::vector<uint8_t>;

// Feeds the batches one after the other and collects what is delivered.
std::vector<Bytes> run(Framing f, const std::vector<Bytes>& batches, int* large = nullptr) {
  Decoder d(f);
  if (large) d.onLargePacket = [large] { ++*large; };
  std::vector<Bytes> out;
  for (const Bytes& b : batches)
    d.decode(b.data(), b.size(), [&](const uint8_t* p, size_t n) { out.emplace_back(p, p + n); });
  return out;
}

// The frame between two FENDs, escaped.
Bytes framed(const Bytes& f) {
  Bytes out{FEND};
  for (uint8_t b : f) {
    if (b == FEND || b == FESC) {
      out.push_back(FESC);
      out.push_back(b == FEND ? TFEND : TFESC);
    } else {
      out.push_back(b);
    }
  }
  out.push_back(FEND);
  return out;
}

// The stream cut into batches of n bytes.
std::vector<Bytes> split(const Bytes& s, size_t n) {
  std::vector<Bytes> out;
  for (size_t i = 0; i < s.size(); i += n)
    out.emplace_back(s.begin() + i, s.begin() + std::min(s.size(), i + n));
  return out;
}

Bytes withCrc(Bytes f) {
  uint16_t c = smackCrc(f.data(), f.size());
  f.push_back(uint8_t(c));
  f.push_back(uint8_t(c >> 8));
  return f;
}

TEST(KissDecoder, Framings) {
  struct Row {
    const char* name;
    Framing f;
    std::vector<Bytes> batches;
    std::vector<Bytes> want;
  } rows[] = {
      {"plain", PLAIN, {{FEND, 0, 1, 2, FEND}}, {{0, 1, 2}}},
      {"escapes", PLAIN, {{FEND, 0, FESC, TFEND, FESC, TFESC, FEND}}, {{0, FEND, FESC}}},
      {"FESC ends a batch, TFEND starts the next",
       PLAIN,
       {{FEND, 0, 5, FESC}, {TFEND, 6, FEND}},
       {{0, 5, FEND, 6}}},
      {"FESC then an ordinary byte", PLAIN, {{FEND, 0, FESC, 'x', 'y', FEND}}, {{0, FESC, 'y'}}},
      {"FESC then an ordinary byte across batches",
       PLAIN,
       {{FEND, 0, FESC}, {'x', 'y', FEND}},
       {{0, FESC, 'y'}}},
      {"two FENDs deliver nothing, the second opens the next frame",
       PLAIN,
       {{FEND, FEND, 0, 1, FEND, FEND, FEND, 0, 2, FEND}},
       {{0, 1}, {0, 2}}},
      {"frames sharing one FEND", PLAIN, {{FEND, 0, 1, FEND, 0, 2, FEND}}, {{0, 1}, {0, 2}}},
      {"split anywhere", PLAIN, {{FEND}, {0}, {7}, {}, {8, FEND}}, {{0, 7, 8}}},
      {"XKISS good", XKISS, {{FEND, 0x10, 3, 4, 0x10 ^ 3 ^ 4, FEND}}, {{0x10, 3, 4}}},
      {"XKISS bad checksum dropped", XKISS, {{FEND, 0x10, 3, 4, 0x55, FEND}}, {}},
      {"SMACK good, bit 7 cleared and CRC removed",
       SMACK,
       {framed(withCrc({0x90, 'a', 'b'}))},
       {{0x10, 'a', 'b'}}},
      {"SMACK CRC split across batches",
       SMACK,
       split(framed(withCrc({0x80, 7, 8})), 3),
       {{0x00, 7, 8}}},
      {"SMACK without CRC dropped even with bit 7 clear", SMACK, {{FEND, 0x00, 1, 2, 3, FEND}}, {}},
      {"bytes before the first FEND are dropped",
       PLAIN,
       {{'K', 'I', 'S', 'S', '\r', 0, 9, FEND, 0, 1, FEND}},
       {{0, 1}}},
      {"bytes before the first FEND, across batches",
       PLAIN,
       {{0, 9}, {9, FEND, 0, 1}, {FEND}},
       {{0, 1}}},
      {"FESC then FEND ends the frame, the next one stays apart",
       PLAIN,
       {{FEND, 0, 1, FESC, FEND, 0, 2, FEND}},
       {{0, 1, FESC}, {0, 2}}},
      {"FESC ends a batch, FEND starts the next",
       PLAIN,
       {{FEND, 0, 1, FESC}, {FEND, 0, 2, FEND}},
       {{0, 1, FESC}, {0, 2}}},
  };
  for (const Row& r : rows) EXPECT_EQ(run(r.f, r.batches), r.want) << r.name;
}

// An oversize frame is reported and dropped up to its closing FEND: a frame
// built into its tail must not come out as a frame of its own.
TEST(KissDecoder, LargePacketDropsTheWholeFrame) {
  const Bytes ui{0, 'Q' << 1, 'Q' << 1, '1' << 1, ' ' << 1, ' ' << 1, ' ' << 1, 0x60, 3, 0xF0, 'x'};
  struct Row {
    const char* name;
    size_t head;  // bytes of the oversize frame before the hidden frame
    size_t cut;   // batch size
    bool escape;  // an escaped FESC follows the head
  } rows[] = {
      {"tail after the limit, one batch", 2810, 100000, false},
      {"tail right at the limit, small batches", 2800, 7, false},
      {"limit reached by an escape split across batches", 2799, 1, true},
  };
  for (const Row& r : rows) {
    Bytes s{FEND};
    s.insert(s.end(), r.head, 'z');
    if (r.escape) s.insert(s.end(), {FESC, TFESC});
    s.insert(s.end(), ui.begin(), ui.end());
    s.push_back(FEND);
    s.insert(s.end(), {0, 'o', 'k', FEND});
    int large = 0;
    auto out = run(PLAIN, split(s, r.cut), &large);
    EXPECT_EQ(large, 1) << r.name;
    EXPECT_EQ(out, (std::vector<Bytes>{{0, 'o', 'k'}})) << r.name;
  }
}

TEST(KissDecoder, EndlessGarbageNeverOverflows) {
  // Without a FEND nothing is collected; after one, the endless frame is
  // reported once and dropped, however long it runs.
  Bytes junk(100000);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 37 % 191);  // no FEND
  for (uint8_t first : {uint8_t(1), FEND}) {
    junk[0] = first;
    int large = 0;
    EXPECT_TRUE(run(PLAIN, split(junk, 1100), &large).empty());
    EXPECT_EQ(large, first == FEND ? 1 : 0);
  }
}

TEST(KissEncoder, FramingsAndWorstCase) {
  uint8_t out[kEncodeSize];
  const uint8_t f[] = {0x00, FEND, 'a', FESC};
  size_t n = encode(f, sizeof f, PLAIN, out);
  EXPECT_EQ(Bytes(out, out + n), (Bytes{FEND, 0, FESC, TFEND, 'a', FESC, TFESC, FEND}));
  n = encode(f, sizeof f, XKISS, out);
  EXPECT_EQ(out[n - 2], uint8_t(0 ^ FEND ^ 'a' ^ FESC));
  // SMACK: TXDELAY parameter for KISS id 16 starts with 0x11 and carries
  // the CRC, low byte first.
  const uint8_t p[] = {0x11, 25};
  n = encode(p, 2, SMACK, out);
  uint16_t crc = smackCrc(p, 2);
  ASSERT_EQ(n, 6u);
  EXPECT_EQ(out[1], 0x11);
  EXPECT_EQ(out[3], uint8_t(crc));
  EXPECT_EQ(out[4], uint8_t(crc >> 8));
  // Round trip through the decoder.
  EXPECT_EQ(run(SMACK, {Bytes(out, out + n)}), (std::vector<Bytes>{{0x11, 25}}));
  // A whole frame buffer of FENDs fits.
  Bytes all(3000, FEND);
  n = encode(all.data(), all.size(), SMACK, out);
  EXPECT_LE(n, kEncodeSize);
  EXPECT_EQ(n, 6002u + 2u + (uint8_t(smackCrc(all.data(), 3000)) == FEND ? 1 : 0) +
                   (uint8_t(smackCrc(all.data(), 3000) >> 8) == FEND ? 1 : 0) +
                   (uint8_t(smackCrc(all.data(), 3000)) == FESC ? 1 : 0) +
                   (uint8_t(smackCrc(all.data(), 3000) >> 8) == FESC ? 1 : 0));
}

TEST(KissCrc, KnownValue) {
  // CRC-16 (reflected 0x8005, start 0) of "123456789" is 0xBB3D.
  const char* s = "123456789";
  EXPECT_EQ(smackCrc(reinterpret_cast<const uint8_t*>(s), 9), 0xBB3D);
}

}  // namespace
}  // namespace kvx::kiss
