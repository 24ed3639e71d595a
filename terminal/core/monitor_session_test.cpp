#include "terminal/core/monitor_session.h"

#include <gtest/gtest.h>

#include "common/platform/message_box.h"
#include "common/platform/profile.h"
#include "terminal/core/desktop.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_fakes.h"

namespace kvx::term {
namespace {

std::string paneText(const PaneText& p) {
  std::string s;
  for (char16_t c : p.text()) s.push_back(c < 0x80 ? char(c) : c == u'\u00FC' ? 'u' : '?');
  return s;
}

struct MonitorFixture : testing::Test {
  test::TempDir dir;
  std::unique_ptr<test::FakeTerminal> t;
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter{&boxes};
  void start(const std::string& packet, const std::string& ports = "3;A;B;C;") {
    dir.write(kSettingsFileName, "[PACKET]\nMYCALL=QQ1AB-2\n" + packet);
    t = std::make_unique<test::FakeTerminal>(dir.file(kSettingsFileName));
    t->engine.portList = ports;
    ASSERT_TRUE(t->start());
    t->engine.clearPokes();
  }
  Desktop& d() { return *t->desktop; }
  void monitor(char kind, const std::string& text, int port = 0) {
    t->advise(test::engineRecord(port, kind, text, 3000));
  }
};

TEST_F(MonitorFixture, TheFlagsChooseWhatIsShownAndWhatIsConverted) {
  struct Row {
    int flags;
    const char* shown;  // of the kinds I S T U
  } rows[] = {{4, "U"}, {2 | 8, "IS"}, {32, "T"}, {0, ""}, {62, "ISTU"}};
  for (const Row& r : rows) {
    start("MONITOR=" + std::to_string(r.flags) + "\n");
    for (char k : std::string("ISTU")) monitor(k, std::string(" 1:Fm QQ9 To QQ8 <") + k + ">\r");
    std::string got;
    for (char k : std::string("ISTU"))
      if (paneText(d().monitor()->pane()).find(std::string("<") + k + ">") != std::string::npos)
        got += k;
    EXPECT_EQ(got, r.shown) << r.flags;
  }
  // OEM text is converted in I, T and U records; S records stay as they are.
  start("MONITOR=62\n");
  for (char k : std::string("ISTU")) monitor(k, std::string(1, k) + "=\x81\r");
  const std::string all = paneText(d().monitor()->pane());
  EXPECT_NE(all.find("I=u"), std::string::npos);
  EXPECT_NE(all.find("T=u"), std::string::npos);
  EXPECT_NE(all.find("U=u"), std::string::npos);
  EXPECT_NE(all.find("S=?"), std::string::npos);  // 0x81 is no ANSI character
  // The own call, without its SSID, marks own headers.
  EXPECT_EQ(d().monitor()->pane().ownCall(), "QQ1AB");
}

TEST_F(MonitorFixture, QraRequestsAreAnsweredOnThePortOfTheLastRecord) {
  start("QRAID=QQ1AB here\n");
  monitor('U', " 1:Fm QQ9 To CQ <UI>\rQRA?\r", 2);
  ASSERT_TRUE(t->timers.running.count(kQraTimer));
  EXPECT_TRUE(t->timers.running[kQraTimer].single);
  EXPECT_LT(t->timers.running[kQraTimer].ms, kQraMaxDelayMs);
  EXPECT_GE(t->timers.running[kQraTimer].ms, 0);
  monitor('I', " 1:Fm QQ7 To QQ6 <I>\r", 1);  // later traffic on another port
  d().timer(kQraTimer);
  EXPECT_FALSE(t->timers.running.count(kQraTimer));
  monitor('U', "QRA again\r");
  d().cleanUp();  // the answer timer goes with the others
  EXPECT_TRUE(t->timers.running.empty());
  const std::vector<test::Poked> sent = t->engine.records();
  ASSERT_EQ(sent.size(), 1u);
  const test::Poked& p = sent[0];
  EXPECT_EQ(p.kind(), 'M');
  EXPECT_EQ(p.port(), 1);
  EXPECT_EQ(p.other(), "ID");
  EXPECT_EQ(p.own(), "QQ1AB-2");
  EXPECT_EQ(p.data(), "QQ1AB here");

  // "QRA" anywhere in an unproto line asks; with answers off nothing does.
  start("");
  monitor('U', " 1:Fm QQ9QRA To CQ <UI>\r");
  EXPECT_TRUE(t->timers.running.count(kQraTimer));
  start("QRA=0\n");
  monitor('U', " 1:Fm QQ9 To QRA <UI>\r");
  monitor('I', "QRA in an I frame\r");
  EXPECT_FALSE(t->timers.running.count(kQraTimer));

  // Asking: the port chosen becomes the unproto port.
  d().askQra(2);
  EXPECT_EQ(d().monitor()->unprotoPort(), 2);
  EXPECT_EQ(t->engine.records().back().other(), "QRA");
  EXPECT_EQ(t->engine.records().back().data(), "\r");
}

TEST_F(MonitorFixture, BeaconsGoInBlocksOnEveryPort) {
  start("BEACONEVERY=600\nBTEXTFILE=beacon.txt\n");
  t->files.put("BEACON.TXT", std::string(600, 'b'));
  EXPECT_EQ(d().nextBeacon(), t->clock.t + 30);
  d().timer(kBeaconTimer);  // not yet due
  EXPECT_TRUE(t->engine.records().empty());
  t->clock.t += 31;
  d().timer(kBeaconTimer);
  const auto r = t->engine.records();
  ASSERT_EQ(r.size(), 9u);
  const size_t sizes[] = {255, 255, 90};
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].other(), "BEACON");
    EXPECT_EQ(r[i].port(), int(i % 3)) << i;
    EXPECT_EQ(r[i].data().size(), sizes[i / 3]) << i;
  }
  EXPECT_EQ(d().nextBeacon(), t->clock.t - 1 + 600);

  // CR LF becomes CR and the text goes out in the OEM set.
  t->engine.clearPokes();
  t->files.put("BEACON.TXT",
               "Gr\xFC\xDF"
               "e\r\nzwei\r\n");
  d().sendBeacon();
  EXPECT_EQ(t->engine.records()[0].data(),
            "Gr\x81\xE1"
            "e\rzwei\r");

  // A missing file sends nothing and the terminal carries on.
  t->engine.clearPokes();
  t->files.files.clear();
  d().sendBeacon();
  EXPECT_TRUE(t->engine.records().empty());
  EXPECT_NE(paneText(d().monitor()->pane()).find("*** Can't read the beacon file beacon.txt"),
            std::string::npos);
}

TEST_F(MonitorFixture, BeaconIntervalsFromStartUpAndFromProperties) {
  start("BTEXTFILE=b.txt\n", "1;A;");
  t->files.put("b.txt", "beacon\r");
  d().sendBeacon();  // the start-up interval 0: no beacon at all
  EXPECT_TRUE(t->engine.records().empty());
  // Properties with 0: the interval becomes 1,000,000 s and the next time
  // stays, so a due beacon still goes out once.
  const int64_t next = d().nextBeacon();
  profile::writeString("PACKET", "BEACONEVERY", "0", dir.file(kSettingsFileName));
  d().propertiesApplied(4);
  EXPECT_EQ(d().beaconInterval(), kBeaconOff);
  EXPECT_EQ(d().nextBeacon(), next);
  t->clock.t += 60;
  d().timer(kBeaconTimer);
  d().timer(kBeaconTimer);
  EXPECT_EQ(t->engine.records().size(), 1u);
  // Properties with an interval: now + 30 s.
  profile::writeString("PACKET", "BEACONEVERY", "3600", dir.file(kSettingsFileName));
  d().propertiesApplied(4);
  EXPECT_EQ(d().beaconInterval(), 3600);
  EXPECT_EQ(d().nextBeacon(), t->clock.t + 30);
}

TEST_F(MonitorFixture, AlarmsAndTheUnprotoChannel) {
  start("MONITOR=6\nUNCALL=QST\n");
  EXPECT_TRUE(d().addAlarm("QQ9"));
  EXPECT_TRUE(d().addAlarm("SIM"));
  EXPECT_FALSE(d().addAlarm(""));
  EXPECT_FALSE(d().addAlarm(" QQ5"));
  monitor('U', " 1:Fm QQ9SIM To CQ <UI>\r");  // both match
  EXPECT_EQ(t->sounds.exclamations, 2);
  EXPECT_EQ(t->flashes, 2);
  monitor('I', " 1:Fm qq9sim To CQ <I>\r");  // case-sensitive
  EXPECT_EQ(t->sounds.exclamations, 2);
  d().disableAlarms();
  for (size_t i = 0; i < kMaxAlarms; ++i) ASSERT_TRUE(d().addAlarm("QQ" + std::to_string(i)));
  EXPECT_FALSE(d().addAlarm("QQ5FULL"));

  d().monitor()->setUnprotoPort(1);
  d().monitor()->typedLine(u"Gr\u00FC\u00DF dich");
  ASSERT_EQ(t->engine.records().size(), 1u);
  EXPECT_EQ(t->engine.records()[0].kind(), 'M');
  EXPECT_EQ(t->engine.records()[0].port(), 1);
  EXPECT_EQ(t->engine.records()[0].other(), "QST");
  EXPECT_EQ(t->engine.records()[0].data(), "Gr\x81\xE1 dich\r");
  EXPECT_EQ(paneText(d().monitor()->pane()).find("dich"), std::string::npos);  // no echo
  profile::writeString("PACKET", "UNCALL", "QQ1234567890", dir.file(kSettingsFileName));
  boxes.clear();
  d().monitor()->typedLine(u"x");
  EXPECT_EQ(t->engine.records().size(), 1u);
  EXPECT_EQ(boxes.count(), 1u);
}

}  // namespace
}  // namespace kvx::term
