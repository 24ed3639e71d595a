/*
 * Checks the address field walk on frames built in memory. field() lays out the addresses and sets
 * the end bit, and the tests parse the result: a table covers where the field closes, and a second
 * test covers the repeated bit.
 */
#include "common/protocol/ax25_address.h"

#include <gtest/gtest.h>

#include <vector>

namespace kvx::ax25 {
namespace {

// An address field of `addresses` addresses whose end bit is on address
// `end` (-1: none), then `tail` more bytes.
std::vector<uint8_t> field(size_t addresses, int end, size_t tail = 1) {
  // The filler has its lowest bit clear, as has the 0x60 put in each SSID byte, so no end bit
  // appears by accident.
  std::vector<uint8_t> f(addresses * kAddrLen + tail, 0x40);
  for (size_t a = 0; a < addresses; ++a) f[a * kAddrLen + 6] = 0x60;
  // end must be below addresses; field(2, 1) turns byte 13 from 0x60 into 0x61.
  if (end >= 0) f[size_t(end) * kAddrLen + 6] |= kEndBit;
  return f;
}

TEST(AddressField, WhereTheFieldEnds) {
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
    bool hasCalls, complete, control;
    size_t digis;
  } cases[] = {
      {"two addresses and a control byte", field(2, 1), true, true, true, 0},
      {"no control byte", field(2, 1, 0), true, true, false, 0},
      {"the destination's end bit is not an end", field(3, 0), true, false, false, 1},
      {"three digipeaters", field(5, 4), true, true, true, 3},
      {"eight digipeaters", field(10, 9), true, true, true, 8},
      {"a ninth digipeater is past the field", field(11, 10), true, false, false, 8},
      {"no end within the frame", field(4, -1, 3), true, false, false, 2},
      {"one address only", field(1, 0, 6), false, false, false, 0},
      {"nothing", {}, false, false, false, 0},
  };
  // The frame lengths sit at the limits: "one address only" is 7 + 6 = 13 bytes, one short of two
  // addresses, and the ninth digipeater's end bit lies beyond the eight that parse looks at.
  for (const Case& c : cases) {
    const AddressField a = AddressField::parse(c.frame.data(), c.frame.size());
    EXPECT_EQ(a.hasCalls(), c.hasCalls) << c.what;
    EXPECT_EQ(a.complete(), c.complete) << c.what;
    EXPECT_EQ(a.hasControl(), c.control) << c.what;
    EXPECT_EQ(a.digipeaterCount(), c.digis) << c.what;
    // last() reads through the frame pointer, which the shortest cases cannot support, so it is
    // used only on a closed field.
    if (c.complete) {
      EXPECT_EQ(a.size(), (2 + c.digis) * kAddrLen) << c.what;
      EXPECT_TRUE(a.last()[6] & kEndBit) << c.what;
    }
  }
}

TEST(AddressField, LastRepeated) {
  // Two digipeaters, whose SSID bytes are at 20 and 27; only the one at 27 decides.
  std::vector<uint8_t> f = field(4, 3);
  EXPECT_FALSE(AddressField::parse(f.data(), f.size()).lastRepeated());
  f[2 * kAddrLen + 6] |= kCHBit;  // the first of two repeated: not the last
  EXPECT_FALSE(AddressField::parse(f.data(), f.size()).lastRepeated());
  f[3 * kAddrLen + 6] |= kCHBit;
  EXPECT_TRUE(AddressField::parse(f.data(), f.size()).lastRepeated());
  std::vector<uint8_t> direct = field(2, 1);
  direct[13] |= kCHBit;  // the source's C bit is no repeat
  EXPECT_FALSE(AddressField::parse(direct.data(), direct.size()).lastRepeated());
}

}  // namespace
}  // namespace kvx::ax25
