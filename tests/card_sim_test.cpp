// kvxsim's card drivers over their sockets, reached through the engine's
// device layer as a card port reaches them: the configuration answered
// with the status chosen on kvxsim's command line, frames written going on
// the air, frames heard coming back as the KISS byte stream.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/platform/device_driver.h"
#include "engine/ports/card_driver.h"
#include "engine/ports/kiss_codec.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

constexpr int kWaitMs = 20000;

// One kvxsim process serves two cards. The BayCom half checks that a chosen status reaches the
// caller of configure, the YAM half that a frame travels each way.
TEST(CardSim, DriversAnswerWithTheirStatusAndCarryFramesBothWays) {
  test::TempDir dir;
  const std::string bay = dir.file("bay.sock"), yam = dir.file("yam.sock");
  // The --status 3 after the baycom card applies to that card alone: the yam card is given none,
  // and its configuration is expected to answer 0 below.
  test::Process sim("kvxsim",
                    {"--card", "baycom=" + bay, "--status", "3", "--card", "yam=" + yam,
                     "--station", "QQ9SIM", "--beacon", "1", "--beacon-text", "hello", "--bitrate",
                     "100000", "--dcd-delay", "1", "--monitor"},
                    dir.path());
  // Neither socket is opened before kvxsim has announced the YAM one, the later of the two on its
  // command line.
  ASSERT_TRUE(sim.waitOut("YAM " + yam, kWaitMs)) << sim.err();

  // BayCom answers 3: "Timer ini Failed".
  std::string reason;
  const CardFamily& bayFamily = *cardFamily(PortKind::BayCom);
  device::Opened o = device::openTarget(bayFamily.device, "unix:" + bay);
  ASSERT_EQ(o.status, device::Opened::Status::Open) << o.reason;
  DeviceCardDriver bayDriver(std::move(o), bayFamily, kiss::PLAIN);
  const uint8_t cfg[5] = {3, 0xF8, 0x02, 0xB0, 0x04};
  uint8_t out[10] = {0};
  ASSERT_TRUE(bayDriver.configure(cfg, sizeof cfg, out));
  EXPECT_EQ(out[0], 3);
  EXPECT_STREQ(judgeStatus(bayFamily, out[0]).message.key, "NOBAYCOM3");
  EXPECT_TRUE(sim.waitOut("BayCom: configuration 03f802b004 answered 3", kWaitMs)) << sim.out();

  // The YAM modem sends a frame and hears the station's beacon.
  const CardFamily& yamFamily = *cardFamily(PortKind::Yam);
  o = device::openTarget(yamFamily.device, "unix:" + yam);
  ASSERT_EQ(o.status, device::Opened::Status::Open) << o.reason;
  DeviceCardDriver yamDriver(std::move(o), yamFamily, kiss::PLAIN);
  ASSERT_TRUE(yamDriver.configure(nullptr, 0, out));
  // The buffer still held BayCom's 3 in its first byte, so a 0 here has to come from this
  // configure call.
  EXPECT_EQ(out[0], 0);
  // The KISS command byte, then destination QQ9SIM and source QQ1AA. AX.25 shifts address
  // characters left by one ('Q', 0x51, is sent as 0xA2) and pads short calls with spaces; the low
  // bit set in 0x61 ends the address field. Control 0x03 marks a UI frame, PID 0xF0 no layer 3.
  const uint8_t ui[] = {0x00, 'Q' << 1, 'Q' << 1, '9' << 1, 'S' << 1, 'I' << 1, 'M' << 1,
                        0x60, 'Q' << 1, 'Q' << 1, '1' << 1, 'A' << 1, 'A' << 1, ' ' << 1,
                        0x61, 0x03,     0xF0,     'h',      'i'};
  uint8_t kiss[kiss::kEncodeSize];
  const size_t n = kiss::encode(ui, sizeof ui, kiss::PLAIN, kiss);
  ASSERT_EQ(yamDriver.write(kiss, n), CardDriver::Io::Complete);
  EXPECT_TRUE(sim.waitOut("YAM.1  QQ1AA>QQ9SIM UI", kWaitMs)) << sim.out();

  // Declared outside the loop so that a frame split over several reads can still be put together.
  kiss::Decoder decoder;
  std::vector<std::vector<uint8_t>> heard;
  uint8_t buf[1100];
  // With nothing arriving, 400 waits of 50 ms give the beacon about 20 s.
  for (int tries = 0; tries < 400 && heard.empty(); ++tries) {
    size_t got = 0;
    CardDriver::Io r = yamDriver.startRead(buf, sizeof buf, got);
    // A wait that times out leaves r at Pending, which is neither an error nor data: the pass
    // decodes nothing and the next one calls startRead again.
    if (r == CardDriver::Io::Pending && yamDriver.waitRead(50)) {
      got = yamDriver.readResult();
      r = CardDriver::Io::Complete;
    }
    ASSERT_NE(r, CardDriver::Io::Error) << yamDriver.why();
    if (r == CardDriver::Io::Complete)
      decoder.decode(buf, got,
                     [&](const uint8_t* f, size_t len) { heard.emplace_back(f, f + len); });
  }
  ASSERT_FALSE(heard.empty()) << sim.out();
  const std::string beacon(heard[0].begin(), heard[0].end());
  EXPECT_EQ(heard[0][0], 0x00);
  EXPECT_NE(beacon.find("hello"), std::string::npos);
  EXPECT_FALSE(yamDriver.broken());
}

}  // namespace
}  // namespace kvx
