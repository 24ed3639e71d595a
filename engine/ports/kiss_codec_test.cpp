#include "engine/ports/kiss_codec.h"

#include <gtest/gtest.h>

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
      {"plain", KISS, {{FEND, 0, 1, 2, FEND}}, {{0, 1, 2}}},
      {"escapes", KISS, {{FEND, 0, FESC, TFEND, FESC, TFESC, FEND}}, {{0, FEND, FESC}}},
      {"FESC ends a batch, TFEND starts the next",
       KISS,
       {{FEND, 0, 5, FESC}, {TFEND, 6, FEND}},
       {{0, 5, FEND, 6}}},
      {"FESC then an ordinary byte", KISS, {{FEND, 0, FESC, 'x', 'y', FEND}}, {{0, FESC, 'y'}}},
      {"FESC then an ordinary byte across batches",
       KISS,
       {{FEND, 0, FESC}, {'x', 'y', FEND}},
       {{0, FESC, 'y'}}},
      {"two FENDs deliver nothing, the second opens the next frame",
       KISS,
       {{FEND, FEND, 0, 1, FEND, FEND, FEND, 0, 2, FEND}},
       {{0, 1}, {0, 2}}},
      {"frames sharing one FEND", KISS, {{FEND, 0, 1, FEND, 0, 2, FEND}}, {{0, 1}, {0, 2}}},
      {"split anywhere", KISS, {{FEND}, {0}, {7}, {}, {8, FEND}}, {{0, 7, 8}}},
      {"XKISS good", XKISS, {{FEND, 0x10, 3, 4, 0x10 ^ 3 ^ 4, FEND}}, {{0x10, 3, 4}}},
      {"XKISS bad checksum dropped", XKISS, {{FEND, 0x10, 3, 4, 0x55, FEND}}, {}},
      {"SMACK good", SMACK, {{}}, {}},
      {"SMACK without CRC dropped even with bit 7 clear", SMACK, {{FEND, 0x00, 1, 2, 3, FEND}}, {}},
  };
  for (const Row& r : rows) EXPECT_EQ(run(r.f, r.batches), r.want) << r.name;

  Bytes smack = withCrc({0x90, 'a', 'b'});
  Bytes enc{FEND};
  enc.insert(enc.end(), smack.begin(), smack.end());
  enc.push_back(FEND);
  EXPECT_EQ(run(SMACK, {enc}), (std::vector<Bytes>{{0x10, 'a', 'b'}}));
}

TEST(KissDecoder, LargePacketRestartsAndRecovers) {
  int large = 0;
  Bytes big{FEND};
  big.insert(big.end(), 2900, 'z');
  big.push_back(FEND);
  Bytes next{FEND, 0, 'o', 'k', FEND};
  auto out = run(KISS, {big, next}, &large);
  EXPECT_EQ(large, 1);
  // Only the rest of the big frame reaches its closing FEND; the next frame
  // is whole.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].size(), 100u);
  EXPECT_EQ(out[1], (Bytes{0, 'o', 'k'}));
}

TEST(KissDecoder, EndlessGarbageNeverOverflows) {
  int large = 0;
  Decoder d(KISS);
  d.onLargePacket = [&] { ++large; };
  Bytes junk(100000);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 37 % 191);  // no FEND
  size_t frames = 0;
  d.decode(junk.data(), junk.size(), [&](const uint8_t*, size_t) { ++frames; });
  EXPECT_EQ(frames, 0u);
  EXPECT_GT(large, 30);
}

TEST(KissEncoder, FramingsAndWorstCase) {
  uint8_t out[kEncodeSize];
  const uint8_t f[] = {0x00, FEND, 'a', FESC};
  size_t n = encode(f, sizeof f, KISS, out);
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
