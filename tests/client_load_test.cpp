// Many clients on a running engine while one floods it with frames to send
// and one TCP and one local client stop reading: every well-behaved client
// gets every frame heard, in order; the engine answers throughout, refuses
// what it cannot queue, and its memory stays bounded. (The full numbers, a
// thousand TCP clients and a hundred local ones, are the load bench's.)
#include <gtest/gtest.h>

#include "tests/support/client_load.h"

namespace kvx {
namespace {

TEST(ClientLoad, NothingLostForTheWellBehavedWhileOneFloodsAndOthersStopReading) {
  test::ClientLoadConfig cfg;
  cfg.tcpClients = 200;
  cfg.localClients = 20;
  cfg.heardFrames = 100;
  const test::ClientLoadResult r = test::runClientLoad(cfg);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.wellBehavedTcp, 197);
  EXPECT_EQ(r.wellBehavedLocal, 19);
  EXPECT_EQ(r.lostTcp, 0);
  EXPECT_EQ(r.lostLocal, 0);
  EXPECT_EQ(r.closedWellBehaved, 0);
  EXPECT_EQ(r.latencyTcpMs.size(), 197u * 100u);
  EXPECT_EQ(r.latencyLocalMs.size(), 19u * 100u);
  // A request every tenth frame, each answered; and once the load is over.
  EXPECT_EQ(r.answerMs.size(), 10u);
  EXPECT_TRUE(r.answeredAfter);
  // The flood met the bound of the port's queue.
  EXPECT_GT(r.floodSent, 0);
  EXPECT_GT(r.floodRefused, 0);
  // A generous bound: the engine alone, idle, takes some 20 MB.
  EXPECT_GT(r.peakRssKb, 0);
  EXPECT_LT(r.peakRssKb, 300 * 1024);
  EXPECT_EQ(r.engineExit, 0);
}

}  // namespace
}  // namespace kvx
