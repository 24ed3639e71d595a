// The receiving side of YappTransfer alone, tick by tick, against a sender
// written by hand, as an independent peer would send: answers, resume,
// checksums, hostile headers, disk failures and free space.
#include "terminal/core/yapp/yapp_transfer_test.h"

namespace kvx::yapp {
namespace {

using namespace transfertest;

// The receiver alone, against a sender written by hand.
struct ReceiverTest : OneSide {
  // The base gets its starting clock value here. It is constructed before this struct's own
  // members, so the reference b below can bind to the base's side.
  ReceiverTest() : OneSide(7000000) {}
  Side& b = side;

  // Each packet a little after the one before.
  void feed(std::string_view s) {
    // The clock moves 10 ms before the bytes are handed over, so two feeds in a row carry
    // different times. The view comes from a literal by way of strlen, so a packet with a zero
    // byte in it must be passed as a std::string of explicit length.
    now += 10;
    give(s);
  }
  // Brings the fixture's own receiver to the point where a header is expected. The SI is given to
  // startReceive as bytes already in hand, and the RR must be out as soon as that call returns.
  // The RR is taken here, so a test's next take() shows what the header led to.
  void begin() {
    const std::string si = "\x05\x01";
    t.startReceive(kDir, 230, reinterpret_cast<const uint8_t*>(si.data()), 2, now);
    EXPECT_EQ(b.take(), std::vector<Packet>{bytes("\x06\x01")});
    EXPECT_EQ(t.state(), kRcvHeader);
  }
  // Starts r with an SI (its RR dropped) and gives it the header hd.
  void open(YappTransfer& r, Side& side, const std::string& hd) {
    // Unlike begin(), this works on a receiver the caller made and checks nothing itself. Table
    // tests use it to give each case a fresh receiver and its own files, so that nothing carries
    // over from one case to the next.
    const std::string si = "\x05\x01";
    r.startReceive(kDir, 230, reinterpret_cast<const uint8_t*>(si.data()), 2, now);
    side.take();
    r.received(reinterpret_cast<const uint8_t*>(hd.data()), hd.size(), now);
  }
  static std::string header(const std::string& name, size_t size, bool dated,
                            const std::string& ext = "") {
    // Name and size are each closed by a zero byte, and the date and time follow as two more such
    // fields. For F.BIN and 600 this gives 5+1+3+1 = 10 counted bytes; the dated fields add
    // 8+1+2+1 = 12, making 22.
    std::string counted = name + '\0' + std::to_string(size) + '\0';
    if (dated) counted += std::string("4E215C33") + '\0' + "20" + '\0';
    // The count covers name, size and date but not ext, which follows the counted part. It is one
    // byte, so it tells the true length only up to 255 counted bytes.
    return std::string("\x01") + char(counted.size()) + counted + ext;
  }
  // Frames one block with the same appendData call that actSendData uses, so the length byte and
  // the checksum have the sender's own form. The flag must match the mode the receiver chose: true
  // after a dated header, false after an undated one.
  static std::string dt(const std::string& data, bool withChecksum) {
    Packet p;
    appendData(p, reinterpret_cast<const uint8_t*>(data.data()), data.size(), withChecksum);
    return text(p);
  }
  // A whole stream of DTs and EF for data.
  static std::string stream(const std::string& data, size_t block, bool withChecksum) {
    std::string s;
    // substr stops at the end of the data, so the last block may be short: 600 bytes in blocks of
    // 250 become 250, 250 and 100. Empty data gives no DT, just the EF.
    for (size_t i = 0; i < data.size(); i += block) s += dt(data.substr(i, block), withChecksum);
    // The length 3 is spelled out because the constructor without it would stop at the zero byte
    // and lose it.
    return s + std::string("\x03\x01\x00", 3);
  }
  std::string finalData() { return files.data(kDir + "/F.BIN"); }
};

TEST_F(ReceiverTest, PlainYappForAnUndatedHeader) {
  begin();
  // Without date and time in the header the receiver answers RF instead of RT, and the data that
  // follows must carry no checksums.
  feed(header("F.BIN", 600, false));
  EXPECT_EQ(b.take(), std::vector<Packet>{bytes("\x06\x02")});  // RF
  EXPECT_EQ(t.protocol(), kYapp);
  const std::string data = randomData(600, 3);
  // The DTs and the EF arrive in one delivery, so the receiver has to work through several packets
  // in a single call and answer just once, after the file is complete.
  feed(stream(data, 250, false));
  EXPECT_EQ(b.take(), std::vector<Packet>{bytes("\x06\x03")});  // AF
  EXPECT_TRUE(same(finalData(), data));
  stepFor(2000);
  EXPECT_TRUE(b.take().empty());  // no RR after AF
  feed("\x04\x01");
  EXPECT_EQ(b.take(), std::vector<Packet>{bytes("\x06\x04")});  // AT
  // AT answers the ET at once, but the end of the transfer is checked after one more periodic
  // step.
  stepFor(kTick);
  EXPECT_TRUE(t.reported());
}

TEST_F(ReceiverTest, EveryCutOfTheStreamIsPutTogether) {
  // One header and stream, delivered in two blocks cut at every place, and
  // in single bytes: the link may cut anywhere.
  const std::string data = randomData(700, 5);
  for (bool withChecksum : {false, true}) {
    // 256 is the largest block an ordinary DT can announce, and its length byte is then 0 because
    // only the low 8 bits fit. The 700 bytes become blocks of 256, 256 and 188, so this special
    // value and a short last block are both cut through.
    const std::string s = stream(data, 256, withChecksum);
    // Cuts 0 to 600 are tried one by one, which covers the first two blocks and the start of the
    // third; after that the step is 37 to save time. Cut 0 also hands the receiver an empty
    // delivery, which must do no harm.
    for (size_t cut = 0; cut <= s.size(); cut += (cut < 600 ? 1 : 37)) {
      SCOPED_TRACE(testing::Message() << "checksum " << withChecksum << " cut " << cut);
      Side side;
      MemoryFiles f;
      YappTransfer r(side, f);
      const std::string si = "\x05\x01", hd = header("F.BIN", 700, withChecksum);
      r.startReceive(kDir, 230, reinterpret_cast<const uint8_t*>(si.data()), 2, now);
      r.received(reinterpret_cast<const uint8_t*>(hd.data()), hd.size(), now);
      r.received(reinterpret_cast<const uint8_t*>(s.data()), cut, now);
      r.received(reinterpret_cast<const uint8_t*>(s.data() + cut), s.size() - cut, now);
      ASSERT_TRUE(same(f.data(kDir + "/F.BIN"), data));
      // No ET has been sent at this point: the status already says received once the EF has closed
      // the file.
      ASSERT_EQ(r.status(), kStReceived);
    }
    Side side;
    MemoryFiles f;
    YappTransfer r(side, f);
    // SI, header and data are joined into one string. startReceive is given its first two bytes,
    // the SI, and the loop goes on from index 2, so the header too arrives byte by byte.
    const std::string all = "\x05\x01" + header("F.BIN", 700, withChecksum) + s;
    r.startReceive(kDir, 230, reinterpret_cast<const uint8_t*>(all.data()), 2, now);
    for (size_t i = 2; i < all.size(); ++i)
      r.received(reinterpret_cast<const uint8_t*>(all.data() + i), 1, now);
    EXPECT_TRUE(same(f.data(kDir + "/F.BIN"), data));
  }
}

TEST_F(ReceiverTest, ChecksumFailureCancelsAndKeepsOnlyCheckedData) {
  begin();
  feed(header("F.BIN", 1000, true));
  EXPECT_EQ(b.take(), std::vector<Packet>{bytes("\x06\x06")});  // RT
  const std::string data = randomData(1000, 9);
  // Both blocks come in one delivery, the first intact and the second with its last byte, the
  // checksum, changed below. The receiver must have stored the first before it rejects the second.
  std::string s = dt(data.substr(0, 250), true) + dt(data.substr(250, 250), true);
  s.back() = char(s.back() + 1);  // the second block's checksum is wrong
  feed(s);
  EXPECT_EQ(t.status(), kStChecksumError);
  EXPECT_TRUE(t.reported());
  const auto sent = b.take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], bytes("\x18\x01"));
  // The final name was never written; the partial holds the checked block
  // and carries the header's time, ready to resume from.
  EXPECT_FALSE(files.has(kDir + "/F.BIN"));
  EXPECT_TRUE(same(files.data(kDir + "/.F.BIN.partial"), data.substr(0, 250)));
  // The same value as the header's text 4E215C33, read as hexadecimal.
  EXPECT_EQ(files.nodes[kDir + "/.F.BIN.partial"].dosTime, 0x4E215C33u);
  // The report counts 250 and not 500: a block whose checksum fails is not added to the bytes
  // done.
  EXPECT_NE(b.report.find("Bytes Transfered :250 Bytes of 1000 Bytes"), std::string::npos);
}

TEST_F(ReceiverTest, WhatIsAlreadyThereDecidesTheAnswer) {
  struct Case {
    const char* what;
    std::string final, partial;  // "-": none
    bool dated;
    std::string answer;  // the first packet sent
    // -1 marks a case in which the file is refused and no data follows.
    int64_t resumeFrom;  // where the data must start
  };
  const std::string data = randomData(2000, 11);
  // A resume starts 256 bytes before the end of the partial file, but not below 0: 1500 gives
  // 1244, and 200 gives 0. Resuming needs checksum mode, so the undated case starts over with RF,
  // as does, with RT, a partial longer than the announced 2000. A final file is refused when its
  // size equals the announced one. The literals are split after R\0 because \0 followed by 1244
  // would be read as the octal escape \012.
  const Case cases[] = {
      {"nothing there", "-", "-", true, "\x06\x06", 0},
      {"a complete file of that size", data, "-", true, "\x15\x19 Error That File Exists!\r", -1},
      {"an older, shorter file", "old", "-", true, "\x06\x06", 0},
      {"an older, longer file", std::string(3000, 'o'), "-", true, "\x06\x06", 0},
      {"a partial file", "-", data.substr(0, 1500), true,
       std::string("\x15\x09R\0"
                   "1244\0C\0",
                   11),
       1244},
      {"a short partial file", "-", data.substr(0, 200), true,
       std::string("\x15\x06R\0"
                   "0\0C\0",
                   8),
       0},
      {"a partial file too long for this header", "-", std::string(2500, 'p'), true, "\x06\x06", 0},
      {"a partial file in plain YAPP", "-", data.substr(0, 1500), false, "\x06\x02", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Side side;
    MemoryFiles f;
    // This time differs from the header's, so the refusal of the complete file cannot rest on
    // matching dates, and a change to the file's time would show.
    if (c.final != "-") f.put(kDir + "/F.BIN", c.final, 0x11111111);
    if (c.partial != "-") f.put(kDir + "/.F.BIN.partial", c.partial);
    YappTransfer r(side, f);
    open(r, side, header("F.BIN", 2000, c.dated));
    const auto sent = side.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(text(sent[0]), c.answer);
    if (c.resumeFrom < 0) {
      // Refused: the file is left alone.
      r.step(now + 1200);
      EXPECT_TRUE(r.reported());
      EXPECT_EQ(f.data(kDir + "/F.BIN"), c.final);
      EXPECT_EQ(f.nodes[kDir + "/F.BIN"].dosTime, 0x11111111u);
      continue;
    }
    EXPECT_EQ(r.resumeOffset(), c.resumeFrom);
    // The sender goes on from the offset the receiver asked for. From 1244 there are 756 bytes
    // left, sent as 230, 230, 230 and 66. The last 256 bytes of the old partial file are thus sent
    // again and must be overwritten, not appended to.
    const std::string rest = stream(data.substr(size_t(c.resumeFrom)), 230, c.dated);
    r.received(reinterpret_cast<const uint8_t*>(rest.data()), rest.size(), now);
    EXPECT_TRUE(same(f.data(kDir + "/F.BIN"), data));
    EXPECT_FALSE(f.has(kDir + "/.F.BIN.partial"));
    // The count includes what was there before the resume: 1244 + 756 = 2000.
    EXPECT_EQ(r.bytesDone(), 2000);
  }
}

TEST_F(ReceiverTest, AFailureLeavesAnOlderFileAlone) {
  files.put(kDir + "/F.BIN", "the older version", 0x22222222);
  begin();
  feed(header("F.BIN", 5000, true));
  // The 200 bytes go to the partial file. The file under the final name stays as it is until a
  // complete reception replaces it, which is what the cancel below relies on.
  feed(dt(std::string(200, 'n'), true));
  feed("\x18\x01\r");  // the sender cancels
  EXPECT_EQ(t.state(), kRcdAbort);
  stepFor(1200);
  EXPECT_TRUE(t.reported());
  EXPECT_EQ(b.take().back(), bytes("\x06\x05"));  // CA
  EXPECT_EQ(files.data(kDir + "/F.BIN"), "the older version");
  // What arrived before the cancel is kept, so a later reception can resume from it.
  EXPECT_EQ(files.data(kDir + "/.F.BIN.partial"), std::string(200, 'n'));
}

TEST_F(ReceiverTest, HostileHeadersNeverWriteOutsideTheDownloadDirectory) {
  struct Case {
    std::string name;
    std::string stored;  // "": refused with CN
  };
  // The directory part is dropped at either kind of slash, and a leading dot becomes an
  // underscore. Names that leave nothing to store under, such as two dots or a bare directory, are
  // refused, and so is the header built from 250 letters.
  const Case cases[] = {
      {"../../../home/op/.bashrc", kDir + "/_bashrc"},
      {"C:\\WINDOWS\\WIN.INI", kDir + "/WIN.INI"},
      {"/etc/passwd", kDir + "/passwd"},
      {"..", ""},
      {"SUB/", ""},
      {std::string(250, 'L'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Side side;
    MemoryFiles f;
    YappTransfer r(side, f);
    const std::string si = "\x05\x01", hd = header(c.name, 3, true),
                      rest = dt("abc", true) + std::string("\x03\x01\x00", 3);
    r.startReceive(kDir, 230, reinterpret_cast<const uint8_t*>(si.data()), 2, now);
    r.received(reinterpret_cast<const uint8_t*>(hd.data()), hd.size(), now);
    r.step(now + 1200);
    if (!r.reported()) r.received(reinterpret_cast<const uint8_t*>(rest.data()), rest.size(), now);
    // rfind with position 0 looks for the prefix at the very start of the path, so this is a
    // starts-with test. It runs over whatever is on the disk, a left-over partial file included.
    for (const auto& [path, node] : f.nodes) EXPECT_EQ(path.rfind(kDir + "/", 0), 0u) << path;
    if (c.stored.empty()) {
      EXPECT_TRUE(f.nodes.empty());
      EXPECT_EQ(r.status(), kStProtocolError);
      EXPECT_TRUE(r.reported());
      const auto sent = side.take();
      EXPECT_EQ(std::count(sent.begin(), sent.end(), bytes("\x18\x01")), 1);
    } else {
      EXPECT_EQ(f.data(c.stored), "abc");
    }
  }
}

TEST_F(ReceiverTest, DiskFailuresCancelWithTheirStatus) {
  struct Case {
    const char* what;
    bool failOpen, failRename;
    long writeLimit;
  };
  // The three failures come at different moments: at the header, in the middle of the data (300
  // lies between one and two blocks of 200 bytes), and after the last byte, when the partial file
  // gets its final name.
  const Case cases[] = {
      {"cannot create", true, false, -1},
      {"disk full", false, false, 300},
      {"cannot rename", false, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Side side;
    MemoryFiles f;
    f.failOpenWrite = c.failOpen;
    f.failRename = c.failRename;
    f.writeLimit = c.writeLimit;
    YappTransfer r(side, f);
    const std::string si = "\x05\x01", hd = header("F.BIN", 1000, true),
                      data = stream(std::string(1000, 'd'), 200, true);
    r.startReceive(kDir, 230, reinterpret_cast<const uint8_t*>(si.data()), 2, now);
    r.received(reinterpret_cast<const uint8_t*>(hd.data()), hd.size(), now);
    // When the file cannot be created, the header alone ends the reception, and there is no data
    // state to feed.
    if (r.state() == kRcvData)
      r.received(reinterpret_cast<const uint8_t*>(data.data()), data.size(), now);
    EXPECT_EQ(r.status(), kStDiskError);
    r.step(now + 1200);
    const auto sent = side.take();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), bytes("\x18\x01")), 1);
    // In the rename case the whole file has arrived, yet AF must still be held back, because the
    // sender takes it as the sign that the file was received.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), bytes("\x06\x03")), 0);  // never AF
    EXPECT_FALSE(f.has(kDir + "/F.BIN"));
    // CA (or the time-out) ends it.
    const std::string ca = "\x06\x05";
    r.received(reinterpret_cast<const uint8_t*>(ca.data()), 2, now + 1300);
    r.step(now + 1400);
    EXPECT_TRUE(r.reported());
  }
}

TEST_F(ReceiverTest, UnexpectedPacketsAndSilenceEndTheReception) {
  struct Case {
    std::string afterHeader;  // "": nothing, wait for the time-out
    Status status;
  };
  const Case cases[] = {
      {"\x05\x01", kStProtocolError},       // SI in the data
      {"\x04\x01", kStProtocolError},       // ET before EF
      {"\x03\x02", kStProtocolError},       // a broken EF
      {"hello there\r", kStProtocolError},  // text where a packet must start
      {"", kStTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.afterHeader));
    Side side;
    MemoryFiles f;
    YappTransfer r(side, f);
    const std::string si = "\x05\x01", hd = header("F.BIN", 100, true);
    r.startReceive(kDir, 230, reinterpret_cast<const uint8_t*>(si.data()), 2, now);
    r.received(reinterpret_cast<const uint8_t*>(hd.data()), hd.size(), now);
    side.take();
    // Time runs on in ticks until the report is out. The loop stops at twice the time-out, so a
    // receiver that does not end fails the checks below instead of hanging the test.
    int64_t at = now;
    if (!c.afterHeader.empty())
      r.received(reinterpret_cast<const uint8_t*>(c.afterHeader.data()), c.afterHeader.size(), at);
    // Text packets are ignored everywhere.
    const std::string tx = "\x10 ignore me";
    r.received(reinterpret_cast<const uint8_t*>(tx.data()), tx.size(), at);
    while (!r.reported() && at < now + 2 * kHeaderTimeoutMs) r.step(at += kTick);
    EXPECT_TRUE(r.reported());
    EXPECT_EQ(r.status(), c.status);
    if (c.status == kStTimeout) {
      EXPECT_GE(at - now, kHeaderTimeoutMs);
    }
    // CN goes out in the step that ends it.
    r.step(at + kTick);
    const auto sent = side.take();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), bytes("\x18\x01")), 1);
  }
}

TEST_F(ReceiverTest, AHeaderCutByTheLinkIsWaitedFor) {
  begin();
  // The YAPPMAX field follows the counted part, and its length of 12 is 7+1+3+1. A receiver that
  // takes the offer answers RK and uses the offered block size.
  const std::string hd = header("F.BIN", 3, true,
                                std::string("YAPPMAX\0"
                                            "300\0",
                                            12));
  // Five bytes are the packet type, the count and F.B, so the cut falls inside the name.
  feed(hd.substr(0, 5));
  EXPECT_TRUE(b.take().empty());
  stepFor(1200);
  EXPECT_TRUE(b.take().empty());  // the waiting does not re-send RR
  feed(hd.substr(5));
  EXPECT_EQ(b.take(), std::vector<Packet>{bytes("\x06\x07")});  // RK
  EXPECT_EQ(t.blockSize(), 300);
  EXPECT_EQ(t.protocol(), kYappKvx);
  // A repeated SI (our RR was lost) is answered once more.
  Side side;
  MemoryFiles f;
  YappTransfer r(side, f);
  const std::string si = "\x05\x01";
  r.startReceive(kDir, 230, reinterpret_cast<const uint8_t*>(si.data()), 2, now);
  side.take();
  r.received(reinterpret_cast<const uint8_t*>(si.data()), 2, now);
  r.step(now + 1200);
  EXPECT_EQ(side.take(), std::vector<Packet>{bytes("\x06\x01")});
}

TEST_F(ReceiverTest, LargeBlocksAreDelimitedByTheAnnouncedSize) {
  // 512-byte blocks whose length byte holds only the low 8 bits: a last
  // block of 5 or of 261 bytes has the same length byte.
  for (size_t size : {size_t(512 * 3 + 5), size_t(512 * 3 + 261), size_t(512), size_t(256)}) {
    SCOPED_TRACE(size);
    Side side;
    MemoryFiles f;
    YappTransfer r(side, f);
    const std::string data = randomData(size, uint32_t(size));
    const std::string si = "\x05\x01",
                      hd = header("F.BIN", size, true,
                                  std::string("YAPPMAX\0"
                                              "512\0",
                                              12)),
                      all = stream(data, 512, true);
    r.startReceive(kDir, 230, reinterpret_cast<const uint8_t*>(si.data()), 2, now);
    r.received(reinterpret_cast<const uint8_t*>(hd.data()), hd.size(), now);
    EXPECT_EQ(side.take().back(), bytes("\x06\x07"));  // RK
    // Pieces of 200 bytes spread a 512-byte block over at least three deliveries, so its length
    // must stay settled while the rest of it is awaited.
    for (size_t i = 0; i < all.size(); i += 200)
      r.received(reinterpret_cast<const uint8_t*>(all.data() + i),
                 std::min<size_t>(200, all.size() - i), now);
    EXPECT_TRUE(same(f.data(kDir + "/F.BIN"), data));
  }
  // A size that lies leaves no count that fits: a protocol error.
  Side side;
  MemoryFiles f;
  YappTransfer r(side, f);
  // The header announces 100 bytes, but the first block has 512 and a length byte of 0. That byte
  // can stand for 256 or 512, and neither fits into 100.
  const std::string si = "\x05\x01",
                    hd = header("F.BIN", 100, true,
                                std::string("YAPPMAX\0"
                                            "512\0",
                                            12)),
                    all = stream(std::string(1000, 'x'), 512, true);
  r.startReceive(kDir, 230, reinterpret_cast<const uint8_t*>(si.data()), 2, now);
  r.received(reinterpret_cast<const uint8_t*>(hd.data()), hd.size(), now);
  r.received(reinterpret_cast<const uint8_t*>(all.data()), all.size(), now);
  EXPECT_EQ(r.status(), kStProtocolError);
  EXPECT_FALSE(f.has(kDir + "/F.BIN"));
}

TEST_F(ReceiverTest, DataBeyondTheAnnouncedSizeCancelsAndKeepsTheResumePoint) {
  struct Case {
    const char* what;
    bool dated;
    int extended;  // the header's YAPPMAX block size; 0: none
    size_t announced;
    std::vector<size_t> blocks;  // the DTs the station sends
    size_t kept;                 // what the partial file holds at the end
    const char* reason;
  };
  // Both texts take exactly one %zu, filled with the announced size by the snprintf below. A new
  // reason must keep to that.
  const char* beyond = "Reason           :More data than the %zu Bytes announced\r\n";
  const char* misfit = "Reason           :A block that does not fit the %zu Bytes announced\r\n";
  // A block that would pass the end is dropped whole: 500 + 250 is more than 600, so 500 bytes are
  // kept, not 600. In the misfit case 488 bytes remain after the first block. Their length byte
  // would be 232, but the block says 0, so it is neither a full block that fits nor the last one.
  const Case cases[] = {
      {"plain, a block across the end", false, 0, 600, {250, 250, 250}, 500, beyond},
      {"plain, a block after the end", false, 0, 600, {250, 250, 100, 10}, 600, beyond},
      {"checksum, a block across the end", true, 0, 600, {250, 250, 250}, 500, beyond},
      {"checksum, one byte after the end", true, 0, 600, {250, 250, 100, 1}, 600, beyond},
      {"large blocks, a block after the end", true, 512, 1024, {512, 512, 512}, 1024, beyond},
      {"300-byte blocks, a block after the end", true, 300, 600, {300, 300, 100}, 600, beyond},
      {"large blocks, a block the size cannot hold", true, 512, 1000, {512, 512}, 512, misfit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Side side;
    MemoryFiles f;
    YappTransfer r(side, f);
    std::string ext;
    if (c.extended > 0) ext = std::string("YAPPMAX") + '\0' + std::to_string(c.extended) + '\0';
    size_t total = 0;
    for (size_t b : c.blocks) total += b;
    const std::string data = randomData(total, 21);
    std::string s;
    // The step adds the current block's length to at before i moves on, so at is the start of
    // block i in each round.
    for (size_t i = 0, at = 0; i < c.blocks.size(); at += c.blocks[i++])
      s += dt(data.substr(at, c.blocks[i]), c.dated);
    // The end of file, and more data, after the block that was too much.
    s += std::string("\x03\x01\x00", 3) + dt(std::string(200, 'z'), c.dated);
    open(r, side, header("F.BIN", c.announced, c.dated, ext));
    side.take();
    for (size_t i = 0; i < s.size(); i += 100)
      r.received(reinterpret_cast<const uint8_t*>(s.data() + i),
                 std::min<size_t>(100, s.size() - i), now);
    r.step(now + 1200);
    EXPECT_EQ(r.status(), kStProtocolError);
    EXPECT_TRUE(r.reported());
    const auto sent = side.take();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), bytes("\x18\x01")), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), bytes("\x06\x03")), 0);  // never AF
    EXPECT_FALSE(f.has(kDir + "/F.BIN"));
    EXPECT_TRUE(same(f.data(kDir + "/.F.BIN.partial"), data.substr(0, c.kept)));
    char line[120];
    std::snprintf(line, sizeof line, c.reason, c.announced);
    EXPECT_NE(side.report.find(line), std::string::npos) << side.report;
    EXPECT_NE(side.report.find("Bytes Transfered :" + std::to_string(c.kept) + " Bytes of " +
                               std::to_string(c.announced) + " Bytes"),
              std::string::npos);
  }

  // The partial file is where the next reception of that name goes on.
  begin();
  feed(header("F.BIN", 1000, true));
  b.take();
  // Four blocks of 200 make 800 bytes. The 250 bytes of e that follow would reach 1050 of 1000, so
  // they must leave no trace in the partial file.
  for (int i = 0; i < 4; ++i) feed(dt(std::string(200, char('a' + i)), true));
  feed(dt(std::string(250, 'e'), true));
  stepFor(1200);
  ASSERT_TRUE(t.reported());
  const std::string kept = files.data(kDir + "/.F.BIN.partial");
  EXPECT_EQ(kept.size(), 800u);
  EXPECT_EQ(kept.find('e'), std::string::npos);
  Side side;
  // A new receiver on the same files: what it knows of the earlier attempt comes from the partial
  // file. 800 - 256 gives the offset 544 it must ask for.
  YappTransfer again(side, files);
  open(again, side, header("F.BIN", 1000, true));
  EXPECT_EQ(text(side.take().back()), std::string("\x15\x08R\0"
                                                  "544\0C\0",
                                                  10));
  EXPECT_EQ(again.resumeOffset(), 544);
}

TEST_F(ReceiverTest, AFileLargerThanTheFreeSpaceIsRefusedBeforeAnythingIsWritten) {
  const std::string noRoom = "\x15\x1e Error Not Enough Disk Space!\r";
  struct Case {
    const char* what;
    int64_t free;         // -1: cannot be told
    std::string partial;  // "-": none
    std::string final;    // "-": none
    std::string answer;
  };
  const std::string data = randomData(2000, 13);
  // What is needed is the announced size less the partial file that can be reused: 500 + 1500 =
  // 2000 is enough, 499 + 1500 = 1999 is not. An older file under the final name frees nothing,
  // since it stays until the new one is complete. The last case has no free space and is still
  // answered with File Exists, so that check comes before the one for space.
  const Case cases[] = {
      {"one byte short", 1999, "-", "-", noRoom},
      {"just enough", 2000, "-", "-", "\x06\x06"},
      {"free space unknown", -1, "-", "-", "\x06\x06"},
      {"enough with the partial file", 500, data.substr(0, 1500), "-",
       std::string("\x15\x09R\0"
                   "1244\0C\0",
                   11)},
      {"not enough even with the partial file", 499, data.substr(0, 1500), "-", noRoom},
      {"an older file of that name does not count", 1000, "-", std::string(1500, 'o'), noRoom},
      {"a complete file is refused as it is", 0, "-", data, "\x15\x19 Error That File Exists!\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Side side;
    MemoryFiles f;
    f.freeBytes = c.free;
    if (c.partial != "-") f.put(kDir + "/.F.BIN.partial", c.partial);
    if (c.final != "-") f.put(kDir + "/F.BIN", c.final);
    // A copy of the files as they were. An equal count and equal contents afterwards show together
    // that nothing was created, removed or changed.
    const auto before = f.nodes;
    YappTransfer r(side, f);
    open(r, side, header("F.BIN", 2000, true));
    const auto sent = side.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(text(sent[0]), c.answer);
    // Both a refusal and a resume start with 0x15. The third byte tells them apart: R for a
    // resume, a space for a refusal. reactSendHeader makes the same distinction on the sending
    // side.
    if (c.answer[0] != '\x15' || c.answer[2] == 'R') {
      EXPECT_EQ(r.state(), kRcvData);
      continue;
    }
    // Refused: nothing written, nothing more sent, and the report says why.
    EXPECT_TRUE(r.reported());
    EXPECT_EQ(r.state(), kDone);
    r.step(now + 1200);
    EXPECT_TRUE(side.take().empty());
    EXPECT_EQ(f.nodes.size(), before.size());
    for (const auto& [path, node] : before) EXPECT_EQ(f.data(path), node.data) << path;
    if (c.answer == noRoom) {
      // The free space reported includes the partial file, because its bytes need not be found
      // again: 499 + 1500 is reported as 1999.
      const int64_t reusable = c.partial == "-" ? 0 : int64_t(c.partial.size());
      EXPECT_NE(side.report.find("Reason           :Not enough disk space, 2000 Bytes announced "
                                 "and " +
                                 std::to_string(c.free + reusable) + " Bytes free\r\n"),
                std::string::npos)
          << side.report;
    }
  }

  // Both ends of the refusal: the sender's report gives the receiver's
  // reason.
  Pair p;
  p.files.put(kSrc, std::string(5000, 's'));
  p.files.freeBytes = 4000;
  ASSERT_TRUE(p.ta.startSend(kSrc, {230, 0}, p.now));
  ASSERT_TRUE(p.run());
  EXPECT_FALSE(p.files.has(kDir + "/DATA.BIN"));
  EXPECT_FALSE(p.files.has(kDir + "/.DATA.BIN.partial"));
  // The NR reaches reactSendHeader, where the third byte is a space and not R, so refused() puts
  // the receiver's text into the report and the status becomes blocked.
  EXPECT_EQ(p.ta.status(), kStBlocked);
  EXPECT_NE(p.a.report.find("Reason           :Refused: Error Not Enough Disk Space!\r\n"),
            std::string::npos)
      << p.a.report;
  EXPECT_NE(p.b.report.find("Reason           :Not enough disk space"), std::string::npos);
}

TEST_F(ReceiverTest, ProgressDisplay) {
  begin();
  feed(header("F.BIN", 100, true));
  YappDisplay d = t.display(now);
  EXPECT_EQ(d.file, "F.BIN");
  EXPECT_EQ(d.length, "Length :100 Bytes");
  EXPECT_EQ(d.protocol, "Protocol : YAPPC");
  EXPECT_EQ(d.state, "State  :RcvData   ");
  // With no data yet there is no speed to estimate from, so a text stands in place of a time.
  EXPECT_EQ(d.elapsed, "ELLAPSED :00:00:00 ESTIMATE :Not Calculated Yet");
  EXPECT_EQ(d.odometer, "");
  EXPECT_EQ(d.gauge, 0);
  // A file under 180 bytes still moves the gauge: one step per byte.
  feed(dt(std::string(50, 'g'), true));
  // Five seconds for 50 bytes give the 10 cps below, and the 50 bytes still missing at that speed
  // give the estimate of another 5 seconds.
  now += 5000;
  stepFor(kTick);
  d = t.display(now);
  EXPECT_EQ(d.gauge, 50);
  EXPECT_EQ(d.status, "Status :Receive file");
  EXPECT_EQ(d.speed, "Speed   :10 cps");
  EXPECT_EQ(d.elapsed, "ELLAPSED :00:00:05 ESTIMATE :00:00:05");
  EXPECT_EQ(d.queue, "Paclen :50  Que Blocks :0");
}

}  // namespace
}  // namespace kvx::yapp
