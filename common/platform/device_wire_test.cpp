/*
 * Checks the wire format's encoders and parser against byte strings put together by hand from
 * small helpers, which use none of the encoders. The first test compares each encoder's output
 * with such a string and then parses it. The second puts two messages in one buffer and takes them
 * off in turn, after trying cuts of the first. The last gives the parser malformed input and
 * expects a refusal that consumes nothing.
 */
#include "common/platform/device_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvx::device::wire {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Shifts make the byte order independent of the host's: 0x222004 gives 04 20 22 00.
Bytes le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
Bytes le16(uint16_t v) {
  return {uint8_t(v), uint8_t(v >> 8)};
}
// A message written out by hand: length prefix, type, payload.
Bytes msg(uint8_t type, const Bytes& payload) {
  // The length counts the type byte too: type 1 with the payload 01 00 gives 03 00 00 00 01 01 00.
  return cat({le32(uint32_t(payload.size() + 1)), {type}, payload});
}

TEST(DeviceWire, EncodersWriteTheDocumentedBytes) {
  const Bytes config = {0x00, 0x03, 0x07, 0x00, 0xB0, 0x04, 0xB0, 0x04};
  const Bytes frame = {0xC0, 0x00, 0x96, 0xC0};
  const Bytes data = {0xC0, 0x10, 0xAA, 0xC0};
  struct Case {
    const char* what;
    Bytes encoded, expected;
  };
  // Encoders append to their argument, so every row starts from an empty vector.
  auto enc = [](auto f) {
    Bytes b;
    f(b);
    return b;
  };
  const Case cases[] = {
      {"open", enc([](Bytes& b) { encodeOpen(b, "KVXBAY.VXD"); }),
       msg(1, cat({le16(1), Bytes{'K', 'V', 'X', 'B', 'A', 'Y', '.', 'V', 'X', 'D'}}))},
      {"opened", enc([](Bytes& b) { encodeOpened(b, 0); }), msg(129, cat({le16(1), {0}}))},
      {"configure", enc([&](Bytes& b) { encodeConfigure(b, 10, config.data(), config.size()); }),
       msg(2, cat({le32(0x222000), le16(10), config}))},
      {"write", enc([&](Bytes& b) { encodeWrite(b, frame.data(), frame.size()); }),
       msg(2, cat({le32(0x222004), frame}))},
      {"read", enc([](Bytes& b) { encodeRead(b, 1100); }),
       msg(2, cat({le32(0x222008), le16(1100)}))},
      {"complete", enc([&](Bytes& b) { encodeComplete(b, kRead, data.data(), data.size()); }),
       msg(130, cat({le32(0x222008), data}))},
      {"failed", enc([](Bytes& b) { encodeFailed(b, kConfigure, 19); }),
       msg(131, cat({le32(0x222000), le32(19)}))},
  };
  for (const Case& c : cases) {
    // Compared before parsing, since a round trip alone would pass if encoder and parser shared a
    // mistake.
    EXPECT_EQ(c.encoded, c.expected) << c.what;
    Message m;
    size_t used = 0;
    ASSERT_EQ(parse(c.encoded.data(), c.encoded.size(), m, used), Parse::Message) << c.what;
    EXPECT_EQ(used, c.encoded.size()) << c.what;
  }
}

TEST(DeviceWire, ParseGivesTheFieldsAndWaitsForWholeMessages) {
  Bytes b;
  // Type, code and output size add 7 bytes to these 20003, and the prefix 4, so the whole message
  // is 20014 bytes and a cut at 20000 still falls inside it.
  const Bytes config(20003, 0x5A);
  encodeConfigure(b, 10, config.data(), config.size());
  encodeOpened(b, 2);
  Message m;
  size_t used = 0;
  // Every cut short of the whole first message asks for more.
  for (size_t cut : {size_t(0), size_t(3), size_t(4), size_t(5), size_t(20000)})
    EXPECT_EQ(parse(b.data(), cut, m, used), Parse::NeedMore) << cut;
  ASSERT_EQ(parse(b.data(), b.size(), m, used), Parse::Message);
  EXPECT_EQ(m.type, Type::Request);
  EXPECT_EQ(m.code, kConfigure);
  EXPECT_EQ(m.size, 10);
  EXPECT_EQ(m.data, config);
  // The offset and the remaining length are worked out before the call, so used can serve as its
  // output as well.
  ASSERT_EQ(parse(b.data() + used, b.size() - used, m, used), Parse::Message);
  EXPECT_EQ(m.type, Type::Opened);
  EXPECT_EQ(m.version, kVersion);
  EXPECT_EQ(m.result, 2);
}

TEST(DeviceWire, RefusesWhatTheFormatDoesNotAllow) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // Apart from the oversize prefix and the unknown type, each entry is as long as its prefix says,
  // so the refusal cannot be put down to missing bytes.
  const Case cases[] = {
      {"empty body", le32(0)},
      {"oversize body, refused from its prefix", le32(uint32_t(kMaxBody + 1))},
      {"unknown type, refused from its first byte", cat({le32(100), {77}})},
      {"open without a name", msg(1, le16(1))},
      {"open name with a control byte", msg(1, cat({le16(1), {'A', 0x01}}))},
      {"open name too long", msg(1, cat({le16(1), Bytes(kMaxName + 1, 'A')}))},
      {"opened of the wrong size", msg(129, le16(1))},
      {"unknown request code", msg(2, cat({le32(0x22200C), {1}}))},
      {"configuration asking for no output", msg(2, cat({le32(0x222000), le16(0)}))},
      {"configuration asking for too much",
       msg(2, cat({le32(0x222000), le16(uint16_t(kMaxConfigOutput + 1))}))},
      {"empty frame write", msg(2, le32(0x222004))},
      {"read of nothing", msg(2, cat({le32(0x222008), le16(0)}))},
      {"read of too much", msg(2, cat({le32(0x222008), le16(uint16_t(kMaxRead + 1))}))},
      {"read with extra bytes", msg(2, cat({le32(0x222008), le16(10), {0}}))},
      {"completion without output", msg(130, le32(0x222008))},
      {"completion of a frame write", msg(130, cat({le32(0x222004), {0}}))},
      {"completed read over the largest read",
       msg(130, cat({le32(0x222008), Bytes(kMaxRead + 1, 1)}))},
      {"failure of a frame write", msg(131, cat({le32(0x222004), le32(5)}))},
      {"failure without an error", msg(131, le32(0x222000))},
  };
  for (const Case& c : cases) {
    Message m;
    // Starts at a value other than 0, so the check below shows that parse sets it even when it
    // refuses.
    size_t used = 99;
    EXPECT_EQ(parse(c.bytes.data(), c.bytes.size(), m, used), Parse::Bad) << c.what;
    EXPECT_EQ(used, 0u) << c.what;
  }
}

}  // namespace
}  // namespace kvx::device::wire
