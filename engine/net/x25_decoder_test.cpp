/*
 * Checks the text the monitor shows for X.25 packets, from complete ones down to an empty one. A
 * table pairs each packet with its exact expected line and dump, and one parameterized test
 * decodes every entry and compares the two. A separate test passes a dump format explicitly and
 * builds its expected text with the shared payload routine instead of a literal.
 */
#include <gtest/gtest.h>

#include "engine/core/shared_routines.h"
#include "engine/net/packet_builder.h"

namespace kvx::net {
namespace {

using build::Bytes;
using build::x25;

struct Case {
  const char* what;
  Bytes packet;
  // The match is exact, trailing spaces and the \r after a dump included. Being a C string it ends
  // at the first zero byte, so no case can expect one. A \x escape followed by a hex digit needs a
  // split literal, as "\x03" "A", or the escape would take the A as well.
  const char* text;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name for the
  // parameter instead of its raw bytes.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }
};

class X25 : public ::testing::TestWithParam<Case> {};

TEST_P(X25, ShowsPacket) {
  const Case& c = GetParam();
  EXPECT_EQ(build::decodeToText(0x01, c.packet), c.text) << c.what;
}

// Packet types: P(R) in bits 5-7, P(S) in bits 1-3, M in bit 4.
const Case kCases[] = {
    {"data, group 1 channel 5, M", x25(0x10, 1, 5, (3 << 5) | 0x10 | (2 << 1), build::text("hi")),
     "X.25: LCI 105 : DATA R3 S2 M\nhi\r"},
    {"data with Q and D, no data bytes", x25(0xC0, 0xF, 0xFF, (7 << 5) | (7 << 1)),
     "X.25: LCI FFF : DATA R7 S7 QD\n"},
    {"call request",
     x25(0x10, 0, 1, 11, {0xAA, 0x12, 0x34, 0x56, 0x78, 0x90, 0x09, 0x87, 0x65, 0x43, 0x21, 'x'}),
     "X.25: LCI 001 : CALL REQUEST - 0987654321 -> 1234567890\nx\r"},
    {"call request cut in its addresses", x25(0x10, 0, 1, 11, {0xAA, 0x12, 0x34}),
     "X.25: LCI 001 : CALL REQUEST -  -> 1234\n"},
    {"call accepted", x25(0x10, 0, 1, 15), "X.25: LCI 001 : CALL ACCEPTED\n"},
    {"clear request, listed cause", x25(0x10, 0, 1, 19, {9, 0}),
     "X.25: LCI 001 : CLEAR REQUEST - Cause Out Of Order - Diag 0\n"},
    {"clear request, cause 0", x25(0x10, 0, 1, 19, {0, 67}),
     "X.25: LCI 001 : CLEAR REQUEST - Cause DTE Originated - Diag 67\n"},
    {"clear request, cause with bit 7", x25(0x10, 0, 1, 19, {0x85, 1}),
     "X.25: LCI 001 : CLEAR REQUEST - Cause DTE Originated - Diag 1\n"},
    {"clear request, unlisted cause", x25(0x10, 0, 1, 19, {2, 1}),
     "X.25: LCI 001 : CLEAR REQUEST - Cause Unknown 02 - Diag 1\n"},
    {"clear request without cause", x25(0x10, 0, 1, 19), "X.25: LCI 001 : CLEAR REQUEST\n"},
    {"clear request without diagnostic", x25(0x10, 0, 1, 19, {57}),
     "X.25: LCI 001 : CLEAR REQUEST - Cause Destination Absent\n"},
    {"reset request", x25(0x10, 2, 0x10, 27, {7, 0}),
     "X.25: LCI 210 : RESET REQUEST - Cause Network Congestion - Diag 0\n"},
    {"reset request, clearing-only cause", x25(0x10, 0, 1, 27, {1, 0}),
     "X.25: LCI 001 : RESET REQUEST - Cause Unknown 01 - Diag 0\n"},
    {"restart request", x25(0x10, 0, 0, 251, {7, 0}),
     "X.25: LCI 000 : RESTART REQUEST - Cause Network Operational - Diag 0\n"},
    {"clear confirmation", x25(0x10, 0, 1, 23), "X.25: LCI 001 : CLEAR CONFIRMATION\n"},
    {"reset confirmation", x25(0x10, 0, 1, 31), "X.25: LCI 001 : RESET CONFIRMATION\n"},
    {"interrupt", x25(0x10, 0, 1, 35, build::text("!")), "X.25: LCI 001 : INTERRUPT\n!\r"},
    {"interrupt confirmation", x25(0x10, 0, 1, 39), "X.25: LCI 001 : INTERRUPT CONFIRMATION\n"},
    {"diagnostic", x25(0x10, 0, 0, 241, {42}), "X.25: LCI 000 : DIAGNOSTIC - Diag 42\n"},
    {"registration request", x25(0x10, 0, 0, 243), "X.25: LCI 000 : REGISTRATION REQUEST\n"},
    {"registration confirmation", x25(0x10, 0, 0, 247),
     "X.25: LCI 000 : REGISTRATION CONFIRMATION\n"},
    {"restart confirmation", x25(0x10, 0, 0, 255), "X.25: LCI 000 : RESTART CONFIRMATION\n"},
    {"RR", x25(0x10, 0, 1, (5 << 5) | 1), "X.25: LCI 001 : RR R5\n"},
    {"RNR", x25(0x10, 0, 1, (2 << 5) | 5), "X.25: LCI 001 : RNR R2\n"},
    {"REJ", x25(0x10, 0, 1, (7 << 5) | 9), "X.25: LCI 001 : REJ R7\n"},
    {"unknown type",
     {0x10, 0x01, 0x03, 'A'},
     "X.25: LCI 001 : UNKNOWN\n\x10\x01\x03"
     "A\r"},
    {"no type byte", {0x10, 0x05}, "X.25: LCI 005 : UNKNOWN\n\x10\x05\r"},
    {"one byte", {0x10}, "X.25: UNKNOWN\n\x10\r"},
    {"empty", {}, "X.25: UNKNOWN\n"},
};

// Makes one test per table entry, so a new entry needs nothing more. The tests are numbered by
// position: an entry put in the middle shifts the numbers of those after it, while its description
// stays.
INSTANTIATE_TEST_SUITE_P(Packets, X25, ::testing::ValuesIn(kCases));

TEST(X25Dump, UsesTheMonitorFormat) {
  const Bytes packet = x25(0x10, 0, 1, 0, build::text("abc"));
  MonitorLine expected;
  expected.append("X.25: LCI 001 : DATA R0 S0 \n");
  // Skips the three header bytes and takes the three of "abc". The last argument is the format and
  // must equal the one given to decodeToText below, since the test shows that the decoder hands it
  // on, not what that format looks like.
  appendMonitorPayload(expected, packet.data() + 3, 3, 1);
  EXPECT_EQ(build::decodeToText(0x01, packet, 1), expected.view());
}

}  // namespace
}  // namespace kvx::net
