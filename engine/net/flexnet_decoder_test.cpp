/*
 * Feeds FlexNet payloads, written as plain strings, through the packet builder and compares the
 * whole text shown for them. One table covers the packet types with their short and malformed
 * forms; a separate test covers the upper limit of a delay. The expected strings hold the exact
 * spacing and line ends, so a changed word in the decoder fails here.
 */
#include <gtest/gtest.h>

#include "engine/net/packet_builder.h"

namespace kvx::net {
namespace {

std::string flex(const std::string& payload) {
  return build::decodeToText(0xCE, build::text(payload));
}

// The first character picks the packet type. In the second routing entry the SSID characters are
// '3' and 'F'; '0' is taken off each, so 0x46 - 0x30 gives the 22 in "3-22", and the delay digit 0
// after them reads as link down.
TEST(FlexNet, PacketTexts) {
  const struct {
    const char* what;
    std::string payload;
    const char* text;
  } cases[] = {
      {"request token", "3+", "(FlexNet: Routing\n  Request token)\n"},
      {"release token after a line end", "3\r-", "(FlexNet: Routing\n  Release token)\n"},
      {"routing entries", "3QQ1AB 09123 QQ2CD 3F0 +",
       "(FlexNet: Routing\n"
       "  QQ1AB   0- 9 delay: 123)\n"
       "  QQ2CD   3-22 link down)\n"
       "  Request token)\n"},
      {"entry without a delay number", "3QQ1AB 09x+",
       "(FlexNet: Routing\n  QQ1AB   0- 9 link down)\n  Request token)\n"},
      {"entry too short", "3+QQ1AB 091",
       "(FlexNet: Routing\n  Request token)\n packet too short)\n"},
      {"invalid character", "3#a", "(FlexNet: Routing\n  invalid char: 23)\n  invalid char: 61)\n"},
      {"link setup", "05", "(FlexNet: Link setup - max SSID 5)\n"},
      {"link setup: the SSID is the low nibble", "0J", "(FlexNet: Link setup - max SSID 10)\n"},
      {"link setup without SSID", "0", "(FlexNet: bad packet)\n"},
      {"poll response", "1250", "(FlexNet: Poll response - delay: 250)\n"},
      {"poll response without delay", "1", "(FlexNet: Poll response - packet too short)\n"},
      {"poll response, no digit", "1x", "(FlexNet: Poll response - packet too short)\n"},
      {"poll", "2", "(FlexNet: Poll)\n"},
      {"route query", "6#4711 QQ1AB QQ2CD",
       "(FlexNet: Route query - hop count: 3 QSO number: 4711\n response  data)\n"},
      {"route query response", "7!12",
       "(FlexNet: Route query response - hop count: 1 QSO number: 12\n response  data)\n"},
      {"route query too short", "6", "(FlexNet: Route query packet too short)\n"},
      {"unknown type", "X", "(FlexNet: unknown packet type)\n"},
      {"empty", "", "(FlexNet: bad packet)\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(flex(c.payload), c.text) << c.what;
}

// Twenty nines follow the type character, far more than an int holds; the expected delay stops at
// the largest 32-bit int.
TEST(FlexNet, HugeDelayStaysInRange) {
  EXPECT_EQ(flex("199999999999999999999"), "(FlexNet: Poll response - delay: 2147483647)\n");
}

}  // namespace
}  // namespace kvx::net
