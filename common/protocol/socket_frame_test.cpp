/*
 * Builds frames with appendSocketFrame, checks their bytes, and reads headers back with
 * parseSocketHeader. It also checks the request kinds letter by letter.
 */
#include "common/protocol/socket_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvx::protocol {
namespace {

TEST(SocketFrameWriter, Layout) {
  std::vector<uint8_t> out;
  const uint8_t d[] = {'h', 'i', 0};
  appendSocketFrame(out, 3, 'C', "QQ2CD-15", "", d, 3);
  // 26 header bytes and 3 of data.
  ASSERT_EQ(out.size(), 29u);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 'C');
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data() + 2)), "QQ2CD-15");
  EXPECT_EQ(out[12], 0);
  EXPECT_EQ(out[22], 3);
  EXPECT_EQ(out[25], 0);
  EXPECT_EQ(out[26], 'h');
}

TEST(SocketFrame, HeaderBothWays) {
  std::vector<uint8_t> out;
  appendSocketFrame(out, 1, 'D', "ABCDEFGHIJKL", "QQ1AB", nullptr, 5);  // no data: length 0
  ASSERT_EQ(out.size(), kSocketHeaderSize);
  const SocketHeader h = parseSocketHeader(out.data());
  EXPECT_EQ(h.port, 1);
  EXPECT_EQ(h.kind, 'D');
  // The twelve characters given were cut to the ten of the field; the NUL comes from the larger
  // array in SocketHeader.
  EXPECT_STREQ(h.from, "ABCDEFGHIJ");  // ten characters, no NUL in the field
  EXPECT_STREQ(h.to, "QQ1AB");
  EXPECT_EQ(h.length, 0u);
  out[22] = 0xB9;
  out[23] = 0x0B;
  // 0x0B * 256 + 0xB9 = 3001, one above kSocketDataLimit. The parser reports it unchanged, so the
  // limit must be checked by its caller.
  EXPECT_EQ(parseSocketHeader(out.data()).length, 3001u);
}

TEST(SocketFrame, KindsWithData) {
  for (char k : std::string("MVKcvD")) EXPECT_TRUE(socketKindHasData(k)) << k;
  for (char k : std::string("XxGHCdY")) {
    EXPECT_FALSE(socketKindHasData(k)) << k;
    EXPECT_TRUE(socketKindKnown(k)) << k;
  }
  EXPECT_FALSE(socketKindKnown('Q'));
}

}  // namespace
}  // namespace kvx::protocol
