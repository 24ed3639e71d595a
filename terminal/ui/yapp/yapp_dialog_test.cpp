// The progress dialog over a real transfer: what it shows, and Abort,
// Cancel and closing.
#include "terminal/ui/yapp/yapp_dialog.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "common/platform/message_box.h"
#include "common/ui/screenshots.h"
#include "common/ui/widget_test_app.h"
#include "terminal/core/yapp/memory_files.h"
#include "terminal/ui/yapp/yapp_gauge.h"

namespace kvx::term {
namespace {

// Stands in for the connection: it keeps each packet sent as an entry of its own and the final
// report. The test sets out to say how many frames the link still holds.
struct Host : yapp::YappHost {
  std::vector<std::vector<uint8_t>> sent;
  std::string report;
  int out = 0;
  void send(const uint8_t* p, size_t n) override { sent.emplace_back(p, p + n); }
  void queryOutstanding() override {}
  int outstanding() const override { return out; }
  void ended(const std::string& r) override { report = r; }
  bool sentCancel() const {
    for (const auto& p : sent)
      if (p == std::vector<uint8_t>{0x18, 0x01}) return true;
    return false;
  }
};

std::string text(QWidget& w, int id) {
  auto* l = w.findChild<QLabel*>(QString("id%1").arg(id));
  return l ? l->text().toStdString() : "<none>";
}

// Holds a transfer over files in memory, with a clock that moves only when a test adds to now, so
// times and speeds come out exact. Message boxes go to the scripted presenter and take their
// answers from it.
class YappDialogTest : public testing::Test {
 protected:
  void SetUp() override { widgetTestApp(); }

  // A send of 50 000 bytes, 40 seconds and some 23 000 bytes in: 99
  // blocks went out, then the link filled up.
  void startSending() {
    files.put("/home/op/files/LOGBOOK.ZIP", std::string(50000, 'L'));
    ASSERT_TRUE(t.startSend("/home/op/files/LOGBOOK.ZIP", {230, 0}, now));
    feed("\x06\x01");
    t.step(now += 1000);
    feed("\x06\x06");
    // Three blocks go out at each step, which makes the 99. The times add up to 1000 + 33 * 200 +
    // 162 * 200 = 40000 ms.
    for (int i = 0; i < 33; ++i) t.step(now += 200);
    // With 11 frames outstanding the transfer sends nothing more, while its clock runs on.
    host.out = 11;
    for (int i = 0; i < 162; ++i) t.step(now += 200);
    // Reset after the last step, so the display still tells the 11 frames seen in that step until
    // the next one.
    host.out = 0;
  }
  void feed(std::string_view s) {
    t.received(reinterpret_cast<const uint8_t*>(s.data()), s.size(), now);
  }

  yapp::MemoryFiles files;
  Host host;
  // Declared after host and files, which it is built on, so it is also destroyed before them.
  yapp::YappTransfer t{host, files};
  int64_t now = 1000000;
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter{&boxes};
};

TEST_F(YappDialogTest, ShowsTheTransferAsItGoes) {
  startSending();
  TYAPPDialog d(t, [this] { return now; });
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  EXPECT_EQ(d.windowTitle(), "Binary File Transfer");
  EXPECT_EQ(text(d, 102), "/home/op/files/LOGBOOK.ZIP");
  EXPECT_EQ(text(d, 103), "Length :50000 Bytes");
  EXPECT_EQ(text(d, 105), "Protocol : YAPPC");
  EXPECT_EQ(text(d, 106), "Paclen :230  Que Blocks :11");
  EXPECT_EQ(text(d, 107), "Status :Transmit file");
  EXPECT_EQ(text(d, 108), "State  :SendData  ");
  // 22770 bytes in 40 seconds make 569 a second, and the remaining 27230 bytes need 47 whole
  // seconds at that speed.
  EXPECT_EQ(text(d, 104), "ELLAPSED :00:00:40 ESTIMATE :00:00:47");
  EXPECT_EQ(text(d, 109), "Speed   :569 cps");
  // 99 blocks of 230 bytes are out: 22770 bytes, 22 kilobytes.
  EXPECT_EQ(t.bytesDone(), 22770);
  EXPECT_EQ(text(d, 200) + text(d, 201) + text(d, 202) + text(d, 203) + text(d, 204), "00022");
  // Whole-number division: 50000 / 180 is 277 bytes a degree, and 22770 / 277 gives 82.
  EXPECT_EQ(d.gauge()->value(), 22770 / (50000 / 180));
  EXPECT_TRUE(d.findChild<YappGauge*>("id113"));
  EXPECT_LE(d.width(), 1366);
  EXPECT_LE(d.height(), 768);
  saveScreenshot(&d, "yapp_dialog_sending");

  // The link empties and sending goes on.
  t.step(now += 200);
  d.refresh();
  EXPECT_EQ(text(d, 106), "Paclen :230  Que Blocks :0");
  // The link is empty again, so one step adds three blocks of 230 bytes.
  EXPECT_EQ(t.bytesDone(), 22770 + 3 * 230);

  // Abort: CN goes out at the next step, CA is awaited.
  QTest::mouseClick(d.abortButton(), Qt::LeftButton);
  t.step(now += 200);
  EXPECT_TRUE(host.sentCancel());
  d.refresh();
  EXPECT_EQ(text(d, 108), "State  :WaitAbtAck");
  EXPECT_FALSE(d.abortButton()->isEnabled());
  saveScreenshot(&d, "yapp_dialog_aborting");
  // The transfer has not ended yet; it still waits for the other station's acknowledgement.
  EXPECT_FALSE(t.reported());
}

TEST_F(YappDialogTest, ReceivingShowsTheNameAndTheGaugeMoves) {
  const std::string si = "\x05\x01";
  t.startReceive("/dl", 230, reinterpret_cast<const uint8_t*>(si.data()), 2, now);
  // The explicit length is needed because the text holds zero bytes: 28 is the two leading bytes
  // plus the 26 (0x1A) they announce, so the zero after "20" is left out. The pieces are separate
  // literals because "\0" directly before "4E" or "20" would be read as a longer octal escape.
  const std::string hd = std::string(
      "\x01\x1A"
      "REPORT.TXT\0"
      "900\0"
      "4E215C33\0"
      "20\0",
      28);
  feed(hd);
  std::string dt = "\x02\x64" + std::string(100, 'x');
  // The block ends with the sum of its data bytes, cut to eight bits: 100 * 120 = 12000, which
  // leaves 224.
  dt += char(uint8_t(100 * 'x'));
  for (int i = 0; i < 6; ++i) feed(dt);
  now += 3000;
  t.step(now);
  TYAPPDialog d(t, [this] { return now; });
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  EXPECT_EQ(text(d, 102), "REPORT.TXT");
  EXPECT_EQ(text(d, 107), "Status :Receive file");
  EXPECT_EQ(text(d, 108), "State  :RcvData   ");
  // The file has 900 bytes, so a degree stands for 900 / 180 = 5, and the six blocks of 100 bytes
  // give 120.
  EXPECT_EQ(d.gauge()->value(), 600 / 5);
  saveScreenshot(&d, "yapp_dialog_receiving");
}

TEST_F(YappDialogTest, CancelAsksFirstAndClosingEndsAtOnce) {
  startSending();
  {
    TYAPPDialog d(t, [this] { return now; });
    d.show();
    // The answer has to be set before the click, since the box is answered while the click is
    // still being handled.
    boxes.answerNext(IDCANCEL);
    QTest::mouseClick(d.cancelButton(), Qt::LeftButton);
    ASSERT_EQ(boxes.count(), 1u);
    const auto box = boxes.boxes()[0];
    EXPECT_EQ(box.text, " Close Binary Transfer ? \n This Operation Stops Transfer Abnormally !");
    EXPECT_EQ(box.caption, "BinaryTransfer");
    EXPECT_EQ(box.type, MB_OKCANCEL | MB_ICONQUESTION);
    EXPECT_FALSE(t.reported());
    EXPECT_TRUE(d.isVisible());
    boxes.answerNext(IDOK);
    QTest::mouseClick(d.cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(t.reported());
    EXPECT_FALSE(d.isVisible());
    EXPECT_FALSE(host.sentCancel());  // nothing goes to the other station
    EXPECT_NE(host.report.find("Bytes Transfered :22770 Bytes of 50000 Bytes"), std::string::npos)
        << host.report;
  }
  // Closing the window: no question, the transfer ends.
  yapp::YappTransfer t2(host, files);
  ASSERT_TRUE(t2.startSend("/home/op/files/LOGBOOK.ZIP", {230, 0}, now));
  TYAPPDialog d2(t2, [this] { return now; });
  d2.show();
  d2.close();
  EXPECT_TRUE(t2.reported());
  // Still the two boxes from the Cancel button, so close() asked nothing.
  EXPECT_EQ(boxes.count(), 2u);
}

// The transfer ends, and the window lets it go, while the Cancel question
// is open: the answer then touches nothing that is gone.
TEST_F(YappDialogTest, ATransferThatGoesWhileTheQuestionIsOpen) {
  files.put("/src/X.BIN", std::string(5000, 'x'));
  auto gone = std::make_unique<yapp::YappTransfer>(host, files);
  ASSERT_TRUE(gone->startSend("/src/X.BIN", {230, 0}, now));
  TYAPPDialog d(*gone, [this] { return now; });
  d.show();
  // Runs meanwhile() before it answers OK, in place of the events that can arrive while a real box
  // is open.
  struct Presenter : MessageBoxPresenter {
    std::function<void()> meanwhile;
    int present(const std::string&, const std::string&, unsigned) override {
      meanwhile();
      return IDOK;
    }
  } p;
  p.meanwhile = [&] {
    gone->stop(now);
    // finish() has to come before the reset, as the dialog's pointer would otherwise outlive the
    // transfer.
    d.finish();
    gone.reset();
  };
  ScopedMessageBoxPresenter use(&p);
  QTest::mouseClick(d.cancelButton(), Qt::LeftButton);
  EXPECT_FALSE(d.isVisible());
  EXPECT_FALSE(host.report.empty());
  d.refresh();  // nothing to show any more, and no harm
}

TEST(YappGaugeTest, NeedlePointsLeftUpAndRight) {
  struct Case {
    int value;
    double x, y;
  };
  // The needle is 74 long and turns about (140, 85), one degree for each unit. Since y grows
  // downwards, 90 points up to y = 85 - 74 = 11.
  const Case cases[] = {{0, 140 - 74, 85}, {90, 140, 85 - 74}, {180, 140 + 74, 85}};
  for (const Case& c : cases) {
    const QPointF p = YappGauge::needleTip(c.value);
    EXPECT_NEAR(p.x(), c.x, 1e-9) << c.value;
    EXPECT_NEAR(p.y(), c.y, 1e-9) << c.value;
  }
  // needleTip() works without an application, but the gauge below is a widget and needs one.
  widgetTestApp();
  YappGauge g;
  // Values outside 0 to 180 are held at the nearer end.
  g.setValue(500);
  EXPECT_EQ(g.value(), 180);
  g.setValue(-3);
  EXPECT_EQ(g.value(), 0);
}

}  // namespace
}  // namespace kvx::term
