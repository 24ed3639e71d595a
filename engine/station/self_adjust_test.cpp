// The two-minute self-adjustment over idle ports: traffic level, class,
// the class's parameters and the requests to the port thread.
#include <gtest/gtest.h>

#include <string>

#include "engine/ports/serialport.h"
#include "engine/station/engine.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

class SelfAdjustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int n = 0; n < 2; ++n) {
      // No line configured: the port stays idle, with no thread.
      dir.write("port" + std::to_string(n) + ".ini", "[TNC]\nAUTO=1\n");
      const std::string file = dir.file("port" + std::to_string(n) + ".ini");
      engine.portTable().setRadio(
          n, std::make_unique<serialport>(readPortSettings(file), file, engine.mainSettingsPath(),
                                          engine.portContext(), n));
      engine.radioPort(n)->start();
    }
  }
  serialport& port(int n) { return *engine.radioPort(n); }
  void clearRequests(serialport& p) { p.persistRequest = p.stepUpRequest = p.paramsRequest = 0; }

  test::TempDir dir;
  test::FakeHost host;
  KISS engine{host, dir.path()};
};

TEST_F(SelfAdjustTest, TrafficPicksTheClassAndItsParameters) {
  struct Case {
    uint32_t bytes;
    int cls;  // traffic class afterwards
    int32_t maxFrame, persist, slot;
    bool persistRequest, stepUp;
  };
  // One port through a sequence of periods, MAXBYTES 15000.
  const Case periods[] = {
      {0, 1, 7, 250, 4, true, false},     // idle: level 1, class 1
      {0, 1, 7, 250, 4, false, false},    // same class: nothing to tell
      {5000, 3, 6, 180, 5, true, false},  // 15000 * 3 / 9 = 5000
      {5001, 4, 5, 160, 10, true, false},
      {13333, 8, 2, 80, 12, true, false},
      {14000, 8, 2, 80, 12, true, false},  // class 0: kept, but told again
      {14000, 8, 2, 80, 12, true, false},
      {16000, 8, 2, 80, 12, true, true},  // beyond MAXBYTES: step up too
      {1666, 1, 7, 250, 4, true, false},
  };
  serialport& p = port(0);
  for (const Case& c : periods) {
    SCOPED_TRACE(c.bytes);
    clearRequests(p);
    p.byteCount = c.bytes;
    engine.selfAdjustPass();
    EXPECT_EQ(p.byteCount, 0u);
    EXPECT_EQ(p.trafficLevel, c.bytes ? c.bytes : 1u);
    EXPECT_EQ(p.trafficClass, c.cls);
    EXPECT_EQ(p.params.MAXFRAME, c.maxFrame);
    EXPECT_EQ(p.params.PERSIST, c.persist);
    EXPECT_EQ(p.params.SLOTIME, c.slot);
    EXPECT_EQ(p.persistRequest != 0, c.persistRequest);
    EXPECT_EQ(p.stepUpRequest != 0, c.stepUp);
  }
}

TEST_F(SelfAdjustTest, ManualPortsKeepCountingAndAreLeftAlone) {
  serialport& manual = port(0);
  serialport& automatic = port(1);
  manual.params.AUTO = 0;
  manual.params.PERSIST = 99;
  manual.byteCount = 500;
  automatic.byteCount = 500;
  engine.selfAdjustPass();
  EXPECT_EQ(manual.byteCount, 500u);
  EXPECT_EQ(manual.trafficLevel, 1u);
  EXPECT_EQ(manual.trafficClass, 0);
  EXPECT_EQ(manual.params.PERSIST, 99);
  EXPECT_EQ(manual.persistRequest, 0);
  EXPECT_EQ(automatic.trafficClass, 1);
  EXPECT_EQ(automatic.persistRequest, 1);
  // The mode is read at each pass.
  manual.params.AUTO = 1;
  engine.selfAdjustPass();
  EXPECT_EQ(manual.trafficLevel, 500u);
  EXPECT_EQ(manual.trafficClass, 1);
}

TEST_F(SelfAdjustTest, ClassParametersComeFromTheSettingsWithinTheirRange) {
  dir.write("KVXPE.INI",
            "[AUTO]\nMAXFRAME1=12\nPERSIST1=300\nSLOT1=-4\nMAXFRAME2=0\nPERSIST2=64\n");
  serialport& p = port(0);
  engine.selfAdjustPass();
  EXPECT_EQ(p.params.MAXFRAME, 7);
  EXPECT_EQ(p.params.PERSIST, 255);
  EXPECT_EQ(p.params.SLOTIME, 0);
  p.byteCount = 3000;  // 15000 * 2 / 9 = 3333
  engine.selfAdjustPass();
  EXPECT_EQ(p.trafficClass, 2);
  EXPECT_EQ(p.params.MAXFRAME, 1);
  EXPECT_EQ(p.params.PERSIST, 64);
  EXPECT_EQ(p.params.SLOTIME, 5);
}

TEST_F(SelfAdjustTest, SmallMaxBytesPutsAnIdleChannelInALaterClass) {
  serialport& p = port(0);
  p.MAXBYTES = 8;  // 8 * 1 / 9 is 0, below even the idle level of 1
  engine.selfAdjustPass();
  EXPECT_EQ(p.trafficClass, 2);
  EXPECT_EQ(p.params.PERSIST, 220);
  EXPECT_EQ(p.stepUpRequest, 0);
  p.MAXBYTES = 9;
  engine.selfAdjustPass();
  EXPECT_EQ(p.trafficClass, 1);
}

}  // namespace
}  // namespace kvx
