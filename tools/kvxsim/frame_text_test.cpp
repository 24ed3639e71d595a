/*
 * Checks the monitor line against frames built with the engine's own codec, and against raw byte
 * vectors for address fields the builders are not used for. Built frames pass through describe(),
 * which strips the leading byte and releases the buffer.
 */
#include "tools/kvxsim/frame_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/ax25_codec.h"
#include "engine/core/frame_buffer.h"

namespace kvx::sim {
namespace {

// Frees b, so each case allocates a new buffer.
std::string describe(FrameBuffer* b) {
  // Frame buffers carry the KISS byte first; the channel does not.
  std::string s = describeFrame(b->data + 1, b->length - 1u);
  freeFrame(b);
  return s;
}

TEST(FrameText, NamesAddressesKindAndText) {
  uint8_t remote[7], own[7], digi[7];
  ax25::encodeCall("QQ9SIM", remote);
  ax25::encodeCall("QQ1ABC-3", own);
  ax25::encodeCall("QQ5DIG", digi);
  digi[6] |= ax25::kCHBit;

  FrameBuffer* b = allocFrame();
  // The builder takes the destination first, while the line shows the source first.
  ax25::buildLinkFrame(b, 0, remote, own, nullptr, 0, 7, ax25::kSABM | ax25::kPF, true);
  EXPECT_EQ(describe(b), "QQ1ABC-3>QQ9SIM SABM P cmd");

  b = allocFrame();
  ax25::buildLinkFrame(b, 0, remote, own, digi, 1, 7, uint8_t(ax25::kRR | (5 << 5)), false);
  EXPECT_EQ(describe(b), "QQ1ABC-3>QQ9SIM,QQ5DIG* RR R5 res");

  const std::string line = "hello\r";
  b = allocFrame();
  // The control byte is 0x74: N(S) 2 in bits 1 to 3, P in bit 4, N(R) 3 in bits 5 to 7.
  ax25::buildIFrame(b, 0, remote, own, nullptr, 0, 7, uint8_t((2 << 1) | (3 << 5) | 0x10), 0xF0,
                    reinterpret_cast<const uint8_t*>(line.data()), line.size());
  EXPECT_EQ(describe(b), "QQ1ABC-3>QQ9SIM I S2 R3 P cmd pid F0 [6]: hello.");
}

TEST(FrameText, ShortOrEndlessAddressFieldsAreBadFrames) {
  std::vector<uint8_t> f(14, 0x40);  // two addresses, no end bit, no control
  EXPECT_EQ(describeFrame(f.data(), f.size()), "(bad frame, 14 bytes)");
  // Bit 0 of an address's last byte ends the field, here exactly at the frame's end.
  f[13] |= 1;
  EXPECT_EQ(describeFrame(f.data(), f.size()), "(bad frame, 14 bytes)");  // no control byte
  std::vector<uint8_t> endless(100, 0x40);
  EXPECT_EQ(describeFrame(endless.data(), endless.size()), "(bad frame, 100 bytes)");
  EXPECT_EQ(describeFrame(f.data(), 0), "(bad frame, 0 bytes)");
}

}  // namespace
}  // namespace kvx::sim
