// YAPP over the simulated radio channel with the engine's link class at
// both ends (tests/support/yapp_sim.h), on the simulated clock: the whole
// matrix of sizes, both directions, checksum and large-block mode, with and
// without frame loss, and a resumed transfer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>

#include "tests/support/random_data.h"
#include "tests/support/yapp_sim.h"

namespace kvx {
namespace {

using test::YappSimConfig;
using test::YappSimPair;

using test::randomData;

testing::AssertionResult same(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return testing::AssertionFailure()
         << "got " << got.size() << " bytes, want " << want.size() << ", first difference at " << i;
}

YappSimConfig fastChannel(double loss, uint64_t seed) {
  YappSimConfig c;
  // Fast enough that the transfer's own pace decides; the loss tests then
  // show the link's retries, not airtime.
  c.bitRate = 100000;
  c.lossPercent = loss;
  c.seed = seed;
  c.params.TXDELAY = 2;
  c.params.SLOTIME = 2;
  c.params.PERSIST = 200;
  c.params.AUTO = 0;
  c.params.TIMER1 = 1;  // a retry after 100 ticks: 1 s at the tick below
  c.tick = 10 * sim::kMillis;
  c.params.MAXFRAME = 7;
  c.params.RETRIES = 20;
  return c;
}

// size, extended block (0: checksum mode), loss percent, A sends (else B)
using Case = std::tuple<size_t, int, int, bool>;
std::string caseName(const Case& c) {
  const auto [size, extended, loss, fromA] = c;
  return "Bytes" + std::to_string(size) + (extended ? "_Large" : "_Checksum") + "_Loss" +
         std::to_string(loss) + (fromA ? "_AtoB" : "_BtoA");
}
class YappOverSim : public testing::TestWithParam<Case> {};

TEST_P(YappOverSim, FileArrivesByteForByte) {
  const auto [size, extended, loss, fromA] = GetParam();
  YappSimPair pair(fastChannel(loss, 7 + size));
  ASSERT_TRUE(pair.connect());
  YappSimPair::End& from = fromA ? pair.a() : pair.b();
  YappSimPair::End& to = fromA ? pair.b() : pair.a();
  const std::string data = randomData(size, uint32_t(size) + 1);
  from.files.put("/src/PAYLOAD.BIN", data, 0x58A36C21);
  ASSERT_TRUE(pair.send(from, "/src/PAYLOAD.BIN", {230, extended}));
  ASSERT_TRUE(pair.finish()) << "sender state " << from.transfer->state();
  EXPECT_TRUE(same(to.files.data("/dl/PAYLOAD.BIN"), data));
  EXPECT_EQ(to.files.nodes["/dl/PAYLOAD.BIN"].dosTime, 0x58A36C21u);
  EXPECT_EQ(to.transfer->protocol(), extended ? yapp::kYappKvx : yapp::kYappC);
  for (YappSimPair::End* e : {&from, &to}) {
    EXPECT_EQ(e->transfer->state(), yapp::kDone);
    EXPECT_NE(e->report.find("Bytes Transfered :" + std::to_string(size) + " Bytes of " +
                             std::to_string(size) + " Bytes"),
              std::string::npos)
        << e->report;
  }
}

INSTANTIATE_TEST_SUITE_P(Matrix, YappOverSim,
                         testing::Combine(testing::Values(size_t(0), size_t(1), size_t(255),
                                                          size_t(256), size_t(257), size_t(100000),
                                                          size_t(1) << 20),
                                          testing::Values(0, 512), testing::Values(0, 10),
                                          testing::Bool()),
                         [](const testing::TestParamInfo<Case>& i) { return caseName(i.param); });

TEST(YappResumeOverSim, ACutTransferSendsOnlyTheRest) {
  for (int extended : {0, 512}) {
    SCOPED_TRACE(extended);
    YappSimPair pair(fastChannel(10, 3));
    ASSERT_TRUE(pair.connect());
    const std::string data = randomData(100000, 99);
    pair.a().files.put("/src/RESUME.BIN", data);
    ASSERT_TRUE(pair.send(pair.a(), "/src/RESUME.BIN", {230, extended}));
    // Cut it about halfway, as a lost connection would.
    while (pair.b().files.data("/dl/.RESUME.BIN.partial").size() < 50000) pair.step();
    pair.cut();
    const size_t kept = pair.b().files.data("/dl/.RESUME.BIN.partial").size();
    ASSERT_FALSE(pair.b().files.has("/dl/RESUME.BIN"));
    // Blocks still in flight arrive at no transfer; then send again.
    for (int i = 0; i < 50; ++i) pair.step();
    pair.a().bytesSent = 0;
    ASSERT_TRUE(pair.send(pair.a(), "/src/RESUME.BIN", {230, extended}));
    ASSERT_TRUE(pair.finish());
    EXPECT_TRUE(same(pair.b().files.data("/dl/RESUME.BIN"), data));
    EXPECT_FALSE(pair.b().files.has("/dl/.RESUME.BIN.partial"));
    const int64_t offset = pair.b().transfer->resumeOffset();
    EXPECT_EQ(offset, int64_t(kept) - 256);
    EXPECT_EQ(pair.a().transfer->resumeOffset(), offset);
    // Only the rest went again (with its packet overhead of a few percent).
    EXPECT_LT(pair.a().bytesSent, (data.size() - size_t(offset)) * 105 / 100);
    EXPECT_GT(pair.a().bytesSent, data.size() - size_t(offset));
  }
}

}  // namespace
}  // namespace kvx
