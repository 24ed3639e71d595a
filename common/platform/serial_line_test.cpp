/*
 * Exercises SerialLine end to end: name lookup against a temporary settings file, then opening,
 * reading, writing, purging and closing lines joined to a fake TNC or a loopback TCP socket. Each
 * test builds its own line and peer, so no state passes between tests. Waits are given limits, and
 * reads are checked by their count and, for the pty, their bytes.
 */
#include "common/platform/serial_line.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "common/platform/profile.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

TEST(SerialLine, NamesResolveThroughComports) {
  test::TempDir d;
  const std::string ini = d.file("KVXPE.INI");
  profile::writeString("COMPORTS", "COM2", "/dev/pts/7", ini);
  profile::writeString("COMPORTS", "COM3", "tcp:localhost:8001", ini);
  EXPECT_EQ(SerialLine::resolve("COM2", ini), "/dev/pts/7");
  // Lower case must find the COM3 entry too. COM1 and LPT2 have no entry here, so they show the
  // numbering of the defaults, one below the port number.
  EXPECT_EQ(SerialLine::resolve("com3", ini), "tcp:localhost:8001");
  EXPECT_EQ(SerialLine::resolve("COM1", ini), "/dev/ttyS0");
  EXPECT_EQ(SerialLine::resolve("LPT2", ini), "/dev/lp1");
  EXPECT_EQ(SerialLine::resolve("/dev/ttyUSB0", ini), "/dev/ttyUSB0");
}

TEST(SerialLine, BaudRates) {
  for (int b : {2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000})
    EXPECT_EQ(SerialLine::allowedBaud(b), b);
  // 76800 lies between accepted rates, yet it gives 9600 and not the nearest one.
  for (int b : {1200, 300, 0, -1, 76800}) EXPECT_EQ(SerialLine::allowedBaud(b), 9600);
}

TEST(SerialLine, PtyIsExclusiveAndReportsCts) {
  test::FakeTnc tnc;
  SerialLine a, b;
  ASSERT_TRUE(a.open(tnc.device())) << a.lastError();
  EXPECT_FALSE(b.open(tnc.device()));
  // 1200 is not an accepted rate, but a pty must still take the request.
  EXPECT_TRUE(a.setKissState(1200));
  ModemStatus ms;
  ASSERT_TRUE(a.modemStatus(ms));
  EXPECT_TRUE(ms.cts);
  a.close();
  // The second line gets the device only after the first has closed it.
  EXPECT_TRUE(b.open(tnc.device()));
}

TEST(SerialLine, ReadsCompleteOnTheIntervalTimeout) {
  test::FakeTnc tnc;
  SerialLine line;
  ASSERT_TRUE(line.open(tnc.device()));
  ASSERT_TRUE(line.setKissState(9600));
  // The total limit is 10 + 100 * 1100 = 110010 ms, far beyond the 5 second loop below, so only
  // the 100 ms interval can end this read.
  line.setTimeouts({100, 100, 10});
  uint8_t buf[1100];
  // The odd start value shows that startRead itself sets the count to zero.
  size_t got = 99;
  ASSERT_EQ(line.startRead(buf, sizeof buf, got), SerialLine::Io::Pending);
  EXPECT_EQ(got, 0u);
  // Nothing came: the read stays pending.
  EXPECT_EQ(line.wait(30) & SerialLine::kReadDone, 0u);
  tnc.feed("abc");
  // The bytes arrive; the read completes once the line has been quiet for
  // the interval.
  auto start = std::chrono::steady_clock::now();
  unsigned ev = 0;
  while (!(ev & SerialLine::kReadDone) &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
    ev = line.wait(5);
  ASSERT_TRUE(ev & SerialLine::kReadDone);
  EXPECT_EQ(line.readResult(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
}

TEST(SerialLine, WritesQueueWholeAndArrive) {
  test::FakeTnc tnc;
  SerialLine line;
  ASSERT_TRUE(line.open(tnc.device()));
  line.setKissState(9600);
  const uint8_t a[] = {1, 2, 3}, b[] = {4, 5};
  EXPECT_NE(line.startWrite(a, 3), SerialLine::Io::Error);
  EXPECT_NE(line.startWrite(b, 2), SerialLine::Io::Error);
  // This byte queues behind the two earlier writes, so its completion means that all six bytes
  // have left.
  EXPECT_TRUE(line.writeAndWait(reinterpret_cast<const uint8_t*>("\r"), 1));
  ASSERT_TRUE(tnc.waitReceived(6, 2000));
  EXPECT_EQ(tnc.received(), (std::vector<uint8_t>{1, 2, 3, 4, 5, '\r'}));
}

// A pty sends at once: what was written waits in the TNC's input, and
// purging the output (as the engine does before its exit frame) or closing
// the line must not destroy it there.
TEST(SerialLine, PurgeAndCloseKeepWhatAPtyHasAlreadySent) {
  test::FakeTnc tnc;
  tnc.stall(true);
  SerialLine line;
  ASSERT_TRUE(line.open(tnc.device()));
  line.setKissState(9600);
  EXPECT_TRUE(line.writeAndWait(reinterpret_cast<const uint8_t*>("abc"), 3));
  // Only the output side is purged, between two writes, so a lost "abc" would show in the final
  // text.
  line.purge(false, true);
  EXPECT_TRUE(line.writeAndWait(reinterpret_cast<const uint8_t*>("d"), 1));
  line.close();
  tnc.stall(false);
  ASSERT_TRUE(tnc.waitReceived(4, 5000));
  EXPECT_EQ(tnc.receivedText(), "abcd");
}

TEST(SerialLine, TcpLineCarriesBytesBothWays) {
  int tcpPort = 0;
  const int lfd = test::listenOnLoopback(tcpPort);
  ASSERT_GE(lfd, 0);
  SerialLine line;
  // The connection completes in the listener's backlog, so open can return before accept is called
  // in this same thread.
  ASSERT_TRUE(line.open("tcp:127.0.0.1:" + std::to_string(tcpPort)));
  int peer = ::accept(lfd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  ModemStatus ms;
  line.modemStatus(ms);
  EXPECT_TRUE(ms.cts);
  EXPECT_TRUE(line.writeAndWait(reinterpret_cast<const uint8_t*>("KISS"), 4));
  char got[4];
  ASSERT_EQ(::read(peer, got, 4), 4);
  EXPECT_EQ(std::string(got, 4), "KISS");
  ASSERT_EQ(::write(peer, "ok", 2), 2);
  // With both total limits off, 50 ms of silence after "ok" ends the 16 byte read at 2.
  line.setTimeouts({50, 0, 0});
  uint8_t buf[16];
  EXPECT_EQ(line.read(buf, sizeof buf), 2u);
  // The far end goes away: the next read fails instead of hanging.
  ::close(peer);
  size_t n = 0;
  SerialLine::Io r = line.startRead(buf, sizeof buf, n);
  // The hang-up may be noticed at once or only while waiting, so a pending read is given time and
  // then started again.
  if (r == SerialLine::Io::Pending) {
    line.wait(200);
    r = line.startRead(buf, sizeof buf, n);
  }
  EXPECT_EQ(r, SerialLine::Io::Error);
  ::close(lfd);
}

TEST(SerialLine, OpenFailsCleanly) {
  SerialLine line;
  EXPECT_FALSE(line.open("/dev/no-such-device"));
  EXPECT_NE(line.lastError(), 0);
  EXPECT_FALSE(line.open("tcp:nohostport"));
  uint8_t b[4];
  size_t got;
  // After a failed open, reads and writes must report failure at once.
  EXPECT_EQ(line.startRead(b, 4, got), SerialLine::Io::Error);
  EXPECT_FALSE(line.writeAndWait(b, 4));
}

}  // namespace
}  // namespace kvx
