// YappTransfer tick by tick: two transfers talking through a simulated
// link (blocks cut and joined as a link may), whatever the size, the mode
// and the cut, and the report lines at the end.
#include "terminal/core/yapp/yapp_transfer_test.h"

namespace kvx::yapp {
namespace {

using namespace transfertest;

struct Mode {
  const char* name;
  int extendedBlock;  // 0: YAPPC with 230-byte blocks
  Protocol want;
};
const Mode kModes[] = {{"yappc", 0, kYappC}, {"yappkvx", 512, kYappKvx}};

TEST(YappTransfer, FilesArriveWholeWhateverSizeModeAndCut) {
  const size_t sizes[] = {0, 1, 255, 256, 257, 3 * 230, 512, 1023, 100000};
  const Cut cuts[] = {Cut::AsSent, Cut::Paclen, Cut::Pieces, Cut::Together};
  for (const Mode& m : kModes) {
    for (size_t size : sizes) {
      for (Cut cut : cuts) {
        SCOPED_TRACE(testing::Message() << m.name << " size " << size << " cut " << int(cut));
        Pair p;
        p.cut = cut;
        const std::string data = randomData(size, uint32_t(size));
        p.files.put(kSrc, data, 0x58A36C21);
        ASSERT_TRUE(p.ta.startSend(kSrc, {230, m.extendedBlock}, p.now));
        ASSERT_TRUE(p.run());
        EXPECT_TRUE(same(p.files.data(kDir + "/DATA.BIN"), data));
        EXPECT_EQ(p.files.nodes[kDir + "/DATA.BIN"].dosTime, 0x58A36C21u);
        EXPECT_FALSE(p.files.has(kDir + "/.DATA.BIN.partial"));
        EXPECT_EQ(p.tb.protocol(), m.want);
        EXPECT_EQ(p.ta.bytesDone(), int64_t(size));
        EXPECT_EQ(p.tb.bytesDone(), int64_t(size));
        EXPECT_EQ(p.ta.state(), kDone);
        EXPECT_EQ(p.tb.state(), kDone);
        EXPECT_EQ(p.a.endings, 1);
        EXPECT_EQ(p.b.endings, 1);
        // The transfer ended cleanly: nothing left over for the screens.
        EXPECT_TRUE(p.a.out.empty());
        EXPECT_TRUE(p.b.out.empty());
      }
    }
  }
}

TEST(YappTransfer, ReportLinesAtTheEnd) {
  Pair p;
  p.files.put(kSrc, std::string(5000, 'x'));
  ASSERT_TRUE(p.ta.startSend(kSrc, {230, 0}, p.now));
  ASSERT_TRUE(p.run());
  const std::string want =
      "Yapp Report\r\n-----------\r\nFilename         :DATA.BIN\r\nSpeed            :%d cps\r\n"
      "Bytes Transfered :5000 Bytes of 5000 Bytes\r\nTotal Yapp Time  :00:00:%02d\n\r";
  char buf[400];
  for (const Side* s : {&p.a, &p.b}) {
    // The time and speed depend on the simulated pace; the rest is fixed.
    int speed = 0, secs = 0;
    ASSERT_EQ(std::sscanf(s->report.c_str(),
                          "Yapp Report\r\n-----------\r\nFilename         :DATA.BIN\r\n"
                          "Speed            :%d cps",
                          &speed),
              1)
        << s->report;
    const size_t at = s->report.find("Time  :00:00:");
    ASSERT_NE(at, std::string::npos);
    secs = std::atoi(s->report.c_str() + at + 13);
    std::snprintf(buf, sizeof buf, want.c_str(), speed, secs);
    EXPECT_EQ(s->report, buf);
    EXPECT_GT(speed, 100);
    EXPECT_GT(secs, 0);
  }
}

}  // namespace
}  // namespace kvx::yapp
