// Start-up and shutdown of the engine object, with a test host.
#include "engine/station/engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/platform/message_box.h"
#include "common/platform/profile.h"
#include "common/protocol/dde_records.h"
#include "engine/ports/serialport.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

struct EngineFixture : testing::Test {
  test::TempDir dir;
  test::FakeHost host;
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter scope{&boxes};
  std::string ini() const { return dir.file("KVXPE.INI"); }
  void write(const std::string& name, const std::string& body) { dir.write(name, body); }
};

TEST_F(EngineFixture, NoPortsAndSettingsWrittenBack) {
  {
    KISS k(host, dir.path());
    k.SetupWindow();
    EXPECT_EQ(k.portTable().radioCount(), 0);
    EXPECT_EQ(k.portList(), "0;");
    EXPECT_EQ(host.timerPeriod, 100);
    EXPECT_EQ(host.adjustPeriod, 120000);
    EXPECT_TRUE(host.quits.empty());
    k.CleanupWindow();
    EXPECT_FALSE(host.protocolTick);
  }
  EXPECT_EQ(profile::getString("TNC", "GMT", "", 10, ini()), "0");
  EXPECT_EQ(profile::getString("TNC", "MONITORFORMAT", "", 10, ini()), "0");
  EXPECT_EQ(profile::getString("TCPIPINTERCONNECT", "ENABLE", "", 10, ini()), "0");
  EXPECT_NE(profile::getString("LANGUAGE", "LANGUAGE", "", 10, ini()), "");
  EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(EngineFixture, GmtAndFormatAreNormalised) {
  write("KVXPE.INI", "[TNC]\nGMT=7\nMONITORFORMAT=2\nTIMER=50\n");
  KISS k(host, dir.path());
  k.SetupWindow();
  EXPECT_EQ(k.gmt(), 1);
  EXPECT_EQ(k.monitorFormat(), 2);
  EXPECT_EQ(host.timerPeriod, 50);
  EXPECT_EQ(profile::getString("TNC", "GMT", "", 10, ini()), "1");
  k.CleanupWindow();
}

TEST_F(EngineFixture, PortsGetTheirTimersAndAPauseEach) {
  write("KVXPE.INI", "[MAIN]\nPORTS=3\n");
  write("port0.ini", "[TNC]\nTIMER1=12\nTIMER2=12\nTIMER3=180\nKISSSUBTYPE=SMACK\n");
  write("port1.INI", "[TNC]\nTYPE=KPC3\nFREQUENCY=144.8\n[COMMUNICATION]\nPORT=COM2\n");
  // port2.ini is missing: an idle serial TNC.
  KISS k(host, dir.path());
  k.SetupWindow();
  ASSERT_EQ(k.portTable().radioCount(), 3);
  EXPECT_EQ(host.pauses, (std::vector<int>{1000, 1000, 1000}));
  serialport* p0 = k.radioPort(0);
  EXPECT_EQ(p0->params.TIMER1, 1200);
  EXPECT_EQ(p0->params.TIMER2, 120);
  EXPECT_EQ(p0->params.TIMER3, 1800);
  EXPECT_FALSE(p0->isActive());
  // The SMACK probe, "KVX" to "KVX" with the SMACK id, waits on the port.
  ASSERT_EQ(p0->txQueue.count(), 1u);
  FrameBuffer* probe = p0->txQueue.take();
  ASSERT_EQ(probe->length, 20);
  EXPECT_EQ(probe->data[0], 0x80);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(probe->data + 17), 3), "KVX");
  freeFrame(probe);
  for (int n = 0; n < 3; ++n) EXPECT_EQ(k.radioPort(n)->paramsRequest.load(), 1);
  // port1 names COM2, which maps to /dev/ttyS1: no such device here, so the
  // open fails, the operator is told and the port stays idle.
  EXPECT_EQ(k.portList(), "3;Port1 0>NOTHING IDLE;Port2 KPC3>COM2 IDLE;Port3 0>NOTHING IDLE;");
  k.CleanupWindow();
}

TEST_F(EngineFixture, TooManyPortsRunsTheFirstTen) {
  write("KVXPE.INI", "[MAIN]\nPORTS=12\n");
  KISS k(host, dir.path());
  k.SetupWindow();
  EXPECT_EQ(k.portTable().radioCount(), 10);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_NE(boxes.boxes()[0].text.find("first 10"), std::string::npos);
  k.CleanupWindow();
}

TEST_F(EngineFixture, DialupWinsOverTcpip) {
  write("KVXPE.INI", "[MAIN]\nDIALUP=1\nTCPIP=1\n");
  KISS k(host, dir.path());
  k.SetupWindow();
  EXPECT_NE(k.portTable().slot(kDialupSlot), nullptr);
  EXPECT_EQ(k.portTable().slot(kTcpipSlot), nullptr);
  EXPECT_EQ(k.portTable().slot(kDialupSlot)->number(), kAdapterPortNumber);
  k.CleanupWindow();
  write("KVXPE.INI", "[MAIN]\nDIALUP=0\nTCPIP=1\n");
  KISS k2(host, dir.path());
  k2.SetupWindow();
  EXPECT_EQ(k2.portTable().slot(kDialupSlot), nullptr);
  EXPECT_NE(k2.portTable().slot(kTcpipSlot), nullptr);
  k2.CleanupWindow();
}

TEST_F(EngineFixture, NoTimersMeansQuit) {
  host.timersAvailable = false;
  KISS k(host, dir.path());
  k.SetupWindow();
  ASSERT_EQ(boxes.count(), 2u);
  EXPECT_EQ(boxes.boxes()[0].text, "No Available Timers!\n\rApplication Terminates !");
  // A start that fails ends the engine with status 1.
  EXPECT_EQ(host.quits, (std::vector<int>{1, 1}));
  k.CleanupWindow();
}

TEST_F(EngineFixture, AStopDuringStartUpGoesNoFurther) {
  write("KVXPE.INI", "[MAIN]\nPORTS=3\n");
  host.stopAfterPauses = 1;
  KISS k(host, dir.path());
  k.SetupWindow();
  // The first port was made; the others, the timers and the listener not.
  EXPECT_EQ(k.portTable().radioCount(), 1);
  EXPECT_EQ(host.pauses.size(), 1u);
  EXPECT_FALSE(host.protocolTick);
  EXPECT_FALSE(host.adjustPass);
  EXPECT_EQ(profile::getString("TCPIPINTERCONNECT", "ENABLE", "none", 10, ini()), "none");
  k.CleanupWindow();
  EXPECT_EQ(k.portTable().radioCount(), 0);
  EXPECT_EQ(k.radioPort(0), nullptr);
}

TEST_F(EngineFixture, BadSettingsNeverHurt) {
  write("KVXPE.INI", "[MAIN]\nPORTS=-5\n[TNC]\nTIMER=-20\nGMT=abc\nMONITORFORMAT=99999999999\n");
  KISS k(host, dir.path());
  k.SetupWindow();
  EXPECT_EQ(k.portTable().radioCount(), 0);
  EXPECT_EQ(host.timerPeriod, 100);  // a period must be a period
  k.CleanupWindow();
}

TEST_F(EngineFixture, UnusableSettingsAreReportedOnce) {
  // A settings "file" that is a directory can be neither read nor
  // written, even by root: one box says so, naming the file.
  ASSERT_EQ(mkdir(ini().c_str(), 0700), 0);
  KISS k(host, dir.path());
  k.SetupWindow();
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_NE(boxes.boxes()[0].text.find(ini() + " cannot be read"), std::string::npos);
  k.CleanupWindow();
}

}  // namespace
}  // namespace kvx

namespace kvx {
namespace {

TEST_F(EngineFixture, TopicsAreClientsOwn) {
  KISS k(host, dir.path());
  // The monitor topic is nobody's own.
  EXPECT_EQ(k.registerTopic("qq0kvx human"), Refusal::BadTopic);
  EXPECT_EQ(k.registerTopic(""), Refusal::BadTopic);
  EXPECT_EQ(k.clients().topicCount(), 1);
  ASSERT_EQ(k.registerTopic("KVXTERM DATA"), Refusal::None);
  EXPECT_EQ(k.clients().findTopic("kvxterm data"), k.clients().topicAt(1)->id);
  EXPECT_EQ(k.clients().findTopic(protocol::kMonitorTopic), kHumanTopicId);
  // Refusals are answers: no box waits for the operator.
  EXPECT_EQ(boxes.count(), 0u);
}

}  // namespace
}  // namespace kvx
