// IP over AX.25 end to end: two engines on one kvxsim channel, each with
// its IP adapter on an interface in a network namespace of its own (two
// computers on one machine), AMPRNet addresses on both. A ping from one
// namespace to the other goes out as AX.25 ARP (PID 205) and IP (PID 204)
// UI frames, comes back, and the monitor shows both decoded. Once with the
// dial-up adapter on TUN interfaces, once with the Ethernet adapter on TAP
// interfaces.
//
// The namespaces need root and /dev/net/tun; without them the tests say so
// and skip.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ip_computer.h"

namespace kvx {
namespace {

#define NEED_NAMESPACES()                                      \
  do {                                                         \
    const std::string why = test::NetNamespace::unavailable(); \
    if (!why.empty()) GTEST_SKIP() << "skipped: " << why;      \
  } while (0)

// Pings until one comes back (the first may wait for ARP); gives the round
// trip of the first reply, or -1.
double pingUntilAnswered(const test::IpComputer& from, const std::string& to, int tries) {
  for (int seq = 1; seq <= tries; ++seq) {
    const double rtt = test::pingOnce(from.ns(), to, seq, 56, 3000);
    if (rtt >= 0) return rtt;
  }
  return -1;
}

class IpOverAx25 : public testing::TestWithParam<bool> {};

TEST_P(IpOverAx25, APingCrossesTheChannelAfterArpAndTheMonitorDecodesIt) {
  NEED_NAMESPACES();
  const bool ether = GetParam();
  test::TwoTncChannel channel(19200, 1);
  ASSERT_EQ(channel.tncs().size(), 2u) << channel.proc().err();
  test::IpComputer a({"a", channel.tncs()[0], "QQ1AA-8", "44.1.0.1", ether});
  test::IpComputer b({"b", channel.tncs()[1], "QQ2BB-8", "44.2.0.1", ether});
  ASSERT_TRUE(a.ready() && b.ready()) << a.problem() << b.problem();

  const double rtt = pingUntilAnswered(a, "44.2.0.1", 8);
  ASSERT_GE(rtt, 0) << "A:\n"
                    << a.proc().out() << a.proc().err() << "\nB:\n"
                    << b.proc().out() << b.proc().err() << "\nchannel:\n"
                    << channel.proc().out();
  // Once resolved, every ping comes back.
  for (int seq = 20; seq < 23; ++seq)
    EXPECT_GE(test::pingOnce(a.ns(), "44.2.0.1", seq, 56, 5000), 0) << seq;

  // On the air: ARP first, then IP, between the two callsigns.
  const std::string air = channel.proc().out();
  EXPECT_NE(air.find("QQ1AA-8>QST"), std::string::npos) << air;
  EXPECT_NE(air.find("QQ2BB-8>QQ1AA-8"), std::string::npos) << air;
  // Each engine's monitor shows the ARP exchange and the ICMP echoes.
  const std::string monA = a.proc().out(), monB = b.proc().out();
  for (const char* want :
       {"pid=CD", "ARP: len 30 hwtype AX25 prot IP op REQUEST", "op REPLY", "pid=CC",
        "44.1.0.1->44.2.0.1", "prot ICMP", "ICMP:type Echo Request", "ICMP:type Echo Reply"}) {
    EXPECT_NE(monA.find(want), std::string::npos) << want << "\n" << monA;
    EXPECT_NE(monB.find(want), std::string::npos) << want << "\n" << monB;
  }
}

INSTANTIATE_TEST_SUITE_P(Adapters, IpOverAx25, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) {
                           return i.param ? "EthernetOnTap" : "DialUpOnTun";
                         });

}  // namespace
}  // namespace kvx
