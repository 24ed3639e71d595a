// The sending side of YappTransfer alone, tick by tick, against a receiver
// written by hand, as an independent peer would answer.
#include "terminal/core/yapp/yapp_transfer_test.h"

namespace kvx::yapp {
namespace {

using namespace transfertest;

// The sender alone, against a receiver written by hand.
struct SenderTest : OneSide {
  SenderTest() : OneSide(5000000) {}
  Side& a = side;

  // The ASSERT inside this helper leaves only the helper when it fails, so the calling test still
  // runs on. The default options make no large-block offer.
  void start(const std::string& data, SendOptions o = {230, 0}) {
    files.put(kSrc, data, 0x12345678);
    ASSERT_TRUE(t.startSend(kSrc, o, now));
  }
  void feed(std::string_view s) { give(s); }
  // Through SI and RR to the header.
  void toHeader() {
    // startSend() sends the first SI itself, so it is there before a step has run.
    EXPECT_EQ(a.take(), std::vector<Packet>{bytes("\x05\x01")});
    feed("\x06\x01");
    // step() does nothing in the first 1000 ms after the start, so the header cannot go out
    // sooner, even though RR has already arrived.
    stepFor(1000);
    auto sent = a.take();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(classify(sent[0].data(), sent[0].size()), kEvHD);
    EXPECT_EQ(t.state(), kSendHeader);
  }
  // The DT packets among what was sent.
  static std::vector<Packet> dataPackets(const std::vector<Packet>& v) {
    std::vector<Packet> d;
    for (const Packet& p : v)
      if (classify(p.data(), p.size()) == kEvDT) d.push_back(p);
    return d;
  }
};

TEST_F(SenderTest, NoAnswerToSendInitMeansSevenTriesThenCancel) {
  start("abc");
  std::vector<int64_t> siTimes = {now};
  // The first SI is already recorded above; taking it here keeps the loop from counting it twice.
  a.take();
  const int64_t t0 = now;
  // Seven waits of 20 s make 140 s, so the ten-minute limit is reached only if the transfer never
  // ends.
  while (now < t0 + 10 * 60000 && !t.reported()) {
    now += kTick;
    t.step(now);
    for (const Packet& p : a.take()) {
      if (p == bytes("\x05\x01")) siTimes.push_back(now);
      // The cancel is stored as a negative time, which lets one list hold both the order and the
      // kind of the packets.
      if (p == bytes("\x18\x01")) siTimes.push_back(-now);
    }
  }
  ASSERT_EQ(siTimes.size(), 8u);  // seven SI, then CN
  for (size_t i = 1; i < 7; ++i) {
    const int64_t gap = siTimes[i] - siTimes[i - 1];
    EXPECT_GE(gap, kInitTimeoutMs);
    // A deadline is noticed only when a step runs, so a gap may exceed the time-out slightly but
    // may never fall short of it.
    EXPECT_LE(gap, kInitTimeoutMs + 2 * kTick);
  }
  EXPECT_LT(siTimes[7], 0);
  EXPECT_TRUE(t.reported());
  EXPECT_EQ(t.state(), kDone);
}

TEST_F(SenderTest, HeaderCarriesShortNameSizeDateAndOffer) {
  files.put("/src/My Long Report.tar.gz", "12345", 0x12345678);
  ASSERT_TRUE(t.startSend("/src/My Long Report.tar.gz", {230, 512}, now));
  a.take();
  feed("\x06\x01");
  stepFor(1000);
  const auto sent = a.take();
  ASSERT_EQ(sent.size(), 1u);
  // The length byte 0x1A is 26: 12 for the name, 2 for the size, 9 for the date and 3 for the last
  // field, each with its null. The 12 bytes of the YAPPMAX extension lie beyond that count, which
  // gives 2 + 26 + 12 = 40. The literal is split because digits directly after \0 would be read as
  // part of an octal escape, and the explicit 40 keeps the embedded nulls.
  EXPECT_EQ(text(sent[0]), std::string("\x01\x1A"
                                       "MYLONG~1.GZ\0"
                                       "5\0"
                                       "12345678\0"
                                       "20\0"
                                       "YAPPMAX\0"
                                       "512\0",
                                       40));
  EXPECT_EQ(t.display(now).file, "/src/My Long Report.tar.gz");
  EXPECT_EQ(t.name(), "MYLONG~1.GZ");
}

TEST_F(SenderTest, ExactlyThreeBlocksThenEndOfFileWithoutAnEmptyBlock) {
  start(std::string(3 * 230, 'z'));
  toHeader();
  feed("\x06\x06");  // RT
  stepFor(3 * kTick);
  const auto sent = a.take();
  const auto dts = dataPackets(sent);
  ASSERT_EQ(dts.size(), 3u);
  for (const Packet& p : dts) {
    // Two leading bytes, 230 data bytes and one checksum byte; the checksum covers the data only.
    EXPECT_EQ(p.size(), 2u + 230 + 1);
    EXPECT_EQ(p[1], 230);
    EXPECT_EQ(p.back(), checksum(p.data() + 2, 230));
  }
  // The explicit length is needed because the packet's last byte is null.
  EXPECT_EQ(sent.back(), bytes(std::string("\x03\x01\x00", 3)));
  EXPECT_EQ(t.state(), kSendEof);
  feed("\x06\x03");  // AF
  stepFor(kTick);
  EXPECT_EQ(a.take(), std::vector<Packet>{bytes("\x04\x01")});
  feed("\x06\x04");  // AT
  stepFor(kTick);
  EXPECT_TRUE(t.reported());
  EXPECT_EQ(t.bytesDone(), 690);
}

TEST_F(SenderTest, FlowControlWaitsWhileTheLinkHoldsMoreThanTenBlocks) {
  start(std::string(100 * 230, 'q'));
  toHeader();
  feed("\x06\x02");  // RF: plain YAPP, no checksum
  // One above kMaxOutstanding, the smallest count that must hold the data back.
  a.outstandingBlocks = 11;
  stepFor(5 * kTick);
  EXPECT_TRUE(dataPackets(a.take()).empty());
  // The display unpacks both numbers from one value: 11230 % 1000 is 230 and 11230 / 1000 is 11.
  EXPECT_EQ(t.display(now).queue, "Paclen :230  Que Blocks :11");
  EXPECT_GE(a.queries, 5);
  // Exactly ten still allows sending, and the single step is then held to kBlocksPerStep.
  a.outstandingBlocks = 10;
  stepFor(kTick);
  const auto dts = dataPackets(a.take());
  ASSERT_EQ(dts.size(), size_t(kBlocksPerStep));
  EXPECT_EQ(dts[0].size(), 2u + 230);  // no checksum in plain YAPP
}

TEST_F(SenderTest, ReceiverChoosesTheBlockSize) {
  struct Case {
    const char* answer;
    int extended;
    size_t want;
  };
  const Case cases[] = {
      {"\x06\x07", 512, 2 + 512 + 1},  // RK: the offer taken
      {"\x06\x06", 512, 2 + 230 + 1},  // RT: not taken, ordinary blocks
      {"\x06\x02", 512, 2 + 230},      // RF: plain
      {"\x06\x07", 0, 2 + 230 + 1},    // RK without an offer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extended);
    Side side;
    MemoryFiles f;
    f.put(kSrc, std::string(5000, 'k'));
    // Each case needs its own transfer, as the answer to the header fixes the mode for the rest of
    // it.
    YappTransfer s(side, f);
    ASSERT_TRUE(s.startSend(kSrc, {230, c.extended}, now));
    const std::string rr = "\x06\x01", answer = c.answer;
    s.received(reinterpret_cast<const uint8_t*>(rr.data()), 2, now);
    // The first step allowed to act, 1000 ms after the start, sends the header; the step at 1200
    // sends data.
    s.step(now + 1000);
    s.received(reinterpret_cast<const uint8_t*>(answer.data()), 2, now + 1000);
    s.step(now + 1200);
    const auto dts = dataPackets(side.take());
    ASSERT_FALSE(dts.empty());
    // The 5000-byte file is longer than the largest block, so the first DT is a full one in each
    // case.
    EXPECT_EQ(dts[0].size(), c.want);
  }
}

TEST_F(SenderTest, ResumeSendsOnlyTheRest) {
  const std::string data = randomData(10000, 7);
  start(data);
  toHeader();
  // Length byte 9 covers "R", "9000" and "C" with their nulls: 2 + 5 + 2. The C field asks for
  // checksum mode.
  feed(
      std::string("\x15\x09R\0"
                  "9000\0C\0",
                  11));
  EXPECT_EQ(t.status(), kStResume);
  std::string got;
  // The remaining 1000 bytes make four blocks of 230 and one of 80, at most three a step, so 20
  // rounds are ample.
  for (int i = 0; i < 20 && t.state() == kSendData; ++i) {
    stepFor(kTick);
    for (const Packet& p : dataPackets(a.take())) {
      ASSERT_EQ(p.back(), checksum(p.data() + 2, p.size() - 3));  // checksum mode
      got += std::string(p.begin() + 2, p.end() - 1);
    }
  }
  EXPECT_TRUE(same(got, data.substr(9000)));
  EXPECT_EQ(t.resumeOffset(), 9000);
}

TEST_F(SenderTest, ResumeAtTheEndGoesStraightToEndOfFile) {
  start("0123456789");
  toHeader();
  feed(
      std::string("\x15\x07R\0"
                  "10\0C\0",
                  9));
  // An offset equal to the file length is valid and leaves nothing to send, so the state changes
  // on the packet itself, before a step.
  EXPECT_EQ(t.state(), kSendEof);
  stepFor(kTick);
  EXPECT_EQ(a.take(), std::vector<Packet>{bytes(std::string("\x03\x01\x00", 3))});
}

TEST_F(SenderTest, ResumeBeyondTheFileIsAProtocolError) {
  start("0123456789");
  toHeader();
  feed(
      std::string("\x15\x07R\0"
                  "11\0C\0",
                  9));
  stepFor(kTick);
  EXPECT_TRUE(t.reported());
  EXPECT_EQ(t.status(), kStProtocolError);
  const auto sent = a.take();
  // step() checks reported_ only on entry, so the step that writes the report for the protocol
  // error still goes on to send the cancel, in two parts.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], bytes("\x18\x01"));
  EXPECT_TRUE(dataPackets(sent).empty());
}

TEST_F(SenderTest, AnswersToTheHeader) {
  struct Case {
    std::string answer;
    State state;
    Status status;
    bool cancelSent;     // CN
    bool ackSent;        // CA
    const char* reason;  // the report's reason line; null: none
  };
  const Case cases[] = {
      // No packet at all: CN, and CA awaited.
      {" Error That File Exists!\r", kWaitAbtAck, kStProtocolError, true, false, nullptr},
      {std::string("\x15\x19 Error That File Exists!\r"), kDone, kStBlocked, false, false,
       "Reason           :Refused: Error That File Exists!\r\n"},
      // The reason as the other station wrote it, shown only as far as it
      // is printable.
      {std::string("\x15\x0b\x01\x07  full\x7f\x80 \r\x1b"), kDone, kStBlocked, false, false,
       "Reason           :Refused: full\r\n"},
      {std::string("\x15\x00", 2), kDone, kStBlocked, false, false,
       "Reason           :Refused by the other station\r\n"},
      {"\x18\x01\r", kDone, kStSendStopped, false, true, nullptr},
      {"\x10"
       "chat",
       kSendHeader, kStSendStopped, false, false, nullptr},
      {"\x06\x01", kSendHeader, kStSendStopped, false, false, nullptr},  // a late RR
      {"\x04\x01", kWaitAbtAck, kStProtocolError, true, false, nullptr},
  };
  for (const Case& c : cases) {
    // The answers hold control bytes, which PrintToString makes readable in a failure message.
    SCOPED_TRACE(testing::PrintToString(c.answer));
    Side side;
    MemoryFiles f;
    f.put(kSrc, "data");
    YappTransfer s(side, f);
    ASSERT_TRUE(s.startSend(kSrc, {230, 0}, now));
    const std::string rr = "\x06\x01";
    s.received(reinterpret_cast<const uint8_t*>(rr.data()), 2, now);
    s.step(now + 1000);
    // Drops the SI and the header, so that a header found later can only be a repeated one.
    side.take();
    s.received(reinterpret_cast<const uint8_t*>(c.answer.data()), c.answer.size(), now + 1000);
    for (int i = 1; i <= 3; ++i) s.step(now + 1000 + i * kTick);
    const auto sent = side.take();
    // The ignored answers also show kStSendStopped, so the status alone cannot tell them from a
    // cancelled transfer; the state does.
    EXPECT_EQ(s.state(), c.state);
    EXPECT_EQ(s.status(), c.status);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), bytes("\x18\x01")), c.cancelSent ? 1 : 0);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), bytes("\x06\x05")), c.ackSent ? 1 : 0);
    // The header goes out once only, whatever was ignored meanwhile.
    for (const Packet& p : sent) EXPECT_NE(classify(p.data(), p.size()), kEvHD);
    // Forces the report for cases still running. Where it was already written, end() returns at
    // once and the first report stays.
    s.stop(now + 2000);
    if (c.reason)
      EXPECT_NE(side.report.find(c.reason), std::string::npos) << side.report;
    else
      EXPECT_EQ(side.report.find("Reason"), std::string::npos) << side.report;
  }
}

TEST_F(SenderTest, AnRrBeforeEndOfTransferDoesNotSkipIt) {
  start("x");
  toHeader();
  feed("\x06\x06");
  stepFor(kTick);
  a.take();
  feed("\x06\x03");  // AF
  // No step is run between the two packets, so ET is still pending when the RR comes and must
  // remain so.
  feed("\x06\x01");  // and an RR right behind it
  stepFor(kTick);
  EXPECT_EQ(a.take(), std::vector<Packet>{bytes("\x04\x01")});
  feed("\x06\x04");
  stepFor(kTick);
  EXPECT_TRUE(t.reported());
}

TEST_F(SenderTest, OperatorAbortSendsCancelAndAwaitsItsAcknowledgement) {
  start(std::string(100000, 'a'));
  toHeader();
  feed("\x06\x06");
  stepFor(2 * kTick);
  a.take();
  // abort() only changes the state and marks its action as due; the packets leave at the next
  // step.
  t.abort();
  stepFor(kTick);
  const auto sent = a.take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], bytes("\x18\x01"));
  EXPECT_EQ(sent[1], bytes("\r"));
  EXPECT_EQ(t.state(), kWaitAbtAck);
  // This must be a recognisable packet: in kWaitAbtAck an unclassified block ends the transfer,
  // while a DT is ignored. The literal is split because \x05 would otherwise take the digits after
  // it into the escape.
  feed(
      std::string("\x02\x05"
                  "12345\x0f",
                  8));  // data still on its way
  EXPECT_EQ(t.state(), kWaitAbtAck);
  feed("\x06\x05");  // CA
  stepFor(kTick);
  EXPECT_TRUE(t.reported());
  EXPECT_TRUE(a.take().empty());
}

TEST_F(SenderTest, StopEndsAtOnceWithoutAPacket) {
  start(std::string(1000, 'a'));
  toHeader();
  t.stop(now);
  EXPECT_TRUE(t.reported());
  EXPECT_EQ(a.endings, 1);
  // Once the report is written, step() returns at once, so neither a packet nor a second ending
  // may follow.
  stepFor(kTick);
  EXPECT_TRUE(a.take().empty());
  EXPECT_EQ(a.endings, 1);
}

TEST_F(SenderTest, NoAnswerAfterEndOfFileTimesOutAfterTwoMinutes) {
  start("x");
  toHeader();
  feed("\x06\x06");
  stepFor(kTick);
  a.take();
  // EF goes out only in the first of these steps, so its deadline is still ahead when they finish.
  stepFor(kEofTimeoutMs - 2 * kTick);
  EXPECT_FALSE(t.reported());
  // Beyond the deadline there must be room for one more step: the first late step notices the
  // time-out, the next one reports and cancels.
  stepFor(4 * kTick);
  EXPECT_TRUE(t.reported());
  EXPECT_EQ(t.status(), kStTimeout);
  const auto sent = a.take();
  ASSERT_EQ(sent.size(), 3u);  // EF, then CN
  EXPECT_EQ(sent[1], bytes("\x18\x01"));
  EXPECT_NE(a.report.find("Filename         :DATA.BIN"), std::string::npos);
}

TEST_F(SenderTest, UnreadableFilesAreRefusedAtTheStart) {
  EXPECT_FALSE(t.startSend("/src/none", {}, now));
  // startSend() refuses a path that does not open or is not a regular file before it changes the
  // transfer, so the same object can start a real send below.
  files.nodes["/src/dir"] = MemoryFiles::Node{"", 0, true, false};
  EXPECT_FALSE(t.startSend("/src/dir", {}, now));
  EXPECT_TRUE(a.out.empty());

  // A read error halfway cancels.
  start(std::string(5000, 'r'));
  files.failReadAt = 1000;
  toHeader();
  feed("\x06\x06");
  stepFor(5 * kTick);
  // Unlike a time-out or protocol error, this status does not make refresh() write the report, so
  // the test looks for the cancel instead.
  EXPECT_EQ(t.status(), kStDiskError);
  const auto sent = a.take();
  // Exactly one cancel although several steps ran, since kWaitAbtAck has no action to repeat it.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), bytes("\x18\x01")), 1);
}

}  // namespace
}  // namespace kvx::yapp
