/*
 * Checks the wire format by encoding frames and parsing them back, whole, cut short, joined
 * together and with single bytes damaged. The frame helper supplies the fixed format and a default
 * id, so each test states only what it varies. The last test runs the service name mapping in both
 * directions and then feeds it file names it must reject.
 */
#include "common/platform/dde_wire.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kvx::dde::wire {
namespace {

// A null data pointer means no handle at all, while a pointer to an empty vector means a handle of
// size 0. The two differ on the wire by kHasData.
std::vector<uint8_t> frame(FrameType t, uint8_t status, std::string_view n1, std::string_view n2,
                           const std::vector<uint8_t>* data = nullptr, uint32_t id = 7) {
  std::vector<uint8_t> out;
  encode(out, t, status, 1, id, n1, n2, data != nullptr, data ? data->data() : nullptr,
         data ? data->size() : 0);
  return out;
}

TEST(DdeWire, RoundTripKeepsHandleSizeAndDropsTrailingZeros) {
  std::vector<uint8_t> record(3000, 0);
  // The length is given because the text has a zero byte inside. That zero must survive, since
  // only zeros at the end are dropped.
  std::memcpy(record.data(), "\x01I\x05\x00hello", 9);
  const std::vector<uint8_t> empty;
  struct Case {
    FrameType type;
    std::string n1, n2;
    const std::vector<uint8_t>* data;
  } cases[] = {
      {FrameType::Connect, "QQ0KVX HUMAN", "QQ0KVX Packet Engine Server", nullptr},
      {FrameType::AdvData, "MONDATA", "", &record},
      {FrameType::Poke, "INFODATA", "", &empty},
      {FrameType::Reply, "", "", &record},
      {FrameType::Reply, "", "", nullptr},
  };
  for (const Case& c : cases) {
    auto bytes = frame(c.type, kPositive, c.n1, c.n2, c.data);
    Frame f;
    size_t used = 0;
    ASSERT_EQ(parse(bytes.data(), bytes.size(), f, used), Parse::Frame) << c.n1;
    EXPECT_EQ(used, bytes.size());
    EXPECT_EQ(f.type, c.type);
    EXPECT_EQ(f.id, 7u);
    EXPECT_EQ(f.format, 1);
    EXPECT_TRUE(f.positive());
    EXPECT_EQ(f.name1, c.n1);
    EXPECT_EQ(f.name2, c.n2);
    EXPECT_EQ(f.hasData(), c.data != nullptr);
    if (c.data) {
      EXPECT_EQ(f.data, *c.data);
    }
  }
  // The 3000-byte record travels as its 9 meaningful bytes.
  EXPECT_EQ(frame(FrameType::Reply, 0, "", "", &record).size(), kPrefix + kHeader + 9);
}

TEST(DdeWire, EveryPrefixNeedsMoreAndTwoFramesComeApart) {
  std::vector<uint8_t> data = {1, 2, 3};
  auto a = frame(FrameType::Poke, 0, "ITEM", "", &data, 1);
  auto b = frame(FrameType::Request, 0, "PORTS", "", nullptr, 2);
  // The frame is 4 + 14 + 4 + 3 = 25 bytes, so n runs from 0 to 24. From 18 on the header is
  // complete and gets judged, and a good one must still give NeedMore.
  for (size_t n = 0; n < a.size(); ++n) {
    Frame f;
    size_t used = 0;
    EXPECT_EQ(parse(a.data(), n, f, used), Parse::NeedMore) << n;
  }
  std::vector<uint8_t> both = a;
  both.insert(both.end(), b.begin(), b.end());
  Frame f;
  size_t used = 0;
  ASSERT_EQ(parse(both.data(), both.size(), f, used), Parse::Frame);
  EXPECT_EQ(f.id, 1u);
  // The pointer and length are worked out from the old value of used before parse overwrites it
  // with the second frame's size.
  ASSERT_EQ(parse(both.data() + used, both.size() - used, f, used), Parse::Frame);
  EXPECT_EQ(f.name1, "PORTS");
  EXPECT_EQ(f.id, 2u);
}

TEST(DdeWire, BrokenFramesAreRefused) {
  std::vector<uint8_t> data = {9, 9};
  // 24 bytes in all, with a body length of 20. Each case below changes one byte of a fresh copy,
  // so the rest of the frame stays valid.
  const auto good = frame(FrameType::Poke, 0, "ITEM", "", &data);
  struct Case {
    const char* what;
    // Counted from the start of the frame, prefix included: type is at 4, status at 5, the handle
    // size at 12 to 15, the name lengths at 16 and 17, and the item name from 18.
    size_t offset;
    uint8_t value;
  } cases[] = {
      {"body length above the maximum", 3, 0x7f},
      {"body shorter than the header", 0, 5},
      {"unknown type", 4, 0},
      {"type past the last", 4, 9},
      {"unknown status bit", 5, 0x80},
      {"handle size above the maximum", 14, 0x7f},
      {"data longer than the handle", 12, 1},
      {"no item name", 16, 0},
      {"second name on a poke", 17, 1},
      {"NUL inside the name", 18, 0},
  };
  for (const Case& c : cases) {
    auto bad = good;
    bad[c.offset] = c.value;
    Frame f;
    size_t used = 0;
    EXPECT_EQ(parse(bad.data(), bad.size(), f, used), Parse::Bad) << c.what;
  }
  // An oversize announcement is refused from its length prefix alone.
  const uint8_t huge[4] = {0xff, 0xff, 0xff, 0x00};
  Frame f;
  size_t used = 0;
  EXPECT_EQ(parse(huge, 4, f, used), Parse::Bad);
  // A reply that carries a name, a connect without its service.
  EXPECT_EQ(parse(frame(FrameType::Reply, 0, "X", "").data(), 19, f, used), Parse::Bad);
  // The lengths add up here, so it is the rule that Connect needs both names that refuses the
  // frame.
  auto noService = frame(FrameType::Connect, 0, "TOPIC", "");
  EXPECT_EQ(parse(noService.data(), noService.size(), f, used), Parse::Bad);
}

TEST(DdeWire, ServiceFileNames) {
  struct Case {
    std::string service, file;
  } cases[] = {
      {"QQ0KVX Packet Engine Server", "QQ0KVX Packet Engine Server"},
      {"../etc/passwd", "%2E.%2Fetc%2Fpasswd"},
      {"a%b", "a%25b"},
      {"caf\xe9", "caf%E9"},
      {".hidden", "%2Ehidden"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fileNameOf(c.service), c.file);
    EXPECT_EQ(serviceOf(c.file), c.service);
  }
  // These break the decoder in different ways: a bare leading dot, an escape cut short, digits
  // that are not hex, and raw bytes that should have been escaped.
  for (const char* foreign : {".new-12-1", "x%", "x%4", "x%zz", "a/b", "lock\n"})
    EXPECT_EQ(serviceOf(foreign), "") << foreign;
}

}  // namespace
}  // namespace kvx::dde::wire
