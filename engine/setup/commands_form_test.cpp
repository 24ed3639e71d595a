/*
 * Exercises the form against a real port file in a temporary directory and an in-memory set of
 * live parameters. Each test builds a loaded form through Page, edits its public fields as an
 * operator would, and usually calls apply(). The results are then read back from the file and the
 * live parameters, so clamping, conversion and refusals are checked on both sides.
 */
#include "engine/setup/commands_form.h"

#include <gtest/gtest.h>

#include "common/platform/profile.h"
#include "tests/support/temp_dir.h"

namespace kvx::setup {
namespace {

// The form keeps a pointer to live, so a Page must outlive the forms it makes. Tests declare it
// first for that reason.
struct Page {
  test::TempDir dir;
  LiveParams live;
  std::string file() const { return dir.file("port0.ini"); }
  // Passing a null pointer is what makes the port count as stopped. The form comes back loaded, so
  // anything a test wants in the file or in live must be set before this call.
  CommandsForm make(bool running, uint32_t tick = 100) {
    CommandsForm f(file(), running ? &live : nullptr, tick);
    f.load();
    return f;
  }
  std::string get(const char* k) const {
    return profile::getString("TNC", k, "<none>", 40, file());
  }
};

// No file is written first, so the timers 4, 5 and 120 are the defaults that load() passes for
// missing keys.
TEST(CommandsForm, PortNotRunningShowsFixedValuesAndFileTimers) {
  Page p;
  CommandsForm f = p.make(false);
  EXPECT_EQ(std::vector<std::string>({f.persist, f.slotTime, f.maxFrame, f.txTail, f.txDelay,
                                      f.retries, f.threshold, f.frack, f.respTime, f.check}),
            std::vector<std::string>({"128", "10", "4", "4", "30", "9", "64", "4", "5", "120"}));
  EXPECT_TRUE(f.automatic);
  EXPECT_EQ(f.onAir, 0);
  EXPECT_FALSE(f.softDcd || f.fullDuplex);
  EXPECT_FALSE(f.enabled(CommandsForm::kPersist));
  EXPECT_FALSE(f.enabled(505));
  EXPECT_FALSE(f.enabled(CommandsForm::kDefault9600));
  EXPECT_TRUE(f.enabled(CommandsForm::kOnAir));
  EXPECT_TRUE(f.enabled(CommandsForm::kTxDelay));
  f.setAutomatic(false);
  EXPECT_TRUE(f.enabled(CommandsForm::kPersist));
  // Control 508 follows the on-air list, so it goes off when manual mode comes on.
  EXPECT_FALSE(f.enabled(508));
}

TEST(CommandsForm, RunningPortShowsItsLiveValues) {
  Page p;
  p.live.PERSIST = 200;
  p.live.MAXFRAME = 7;
  p.live.SOFTDCD = 1;
  p.live.SDCDTHRESHOLD = 40;
  p.dir.write("port0.ini", "[TNC]\nAUTO=0\nONAIR=9\nTIMER1=7\n");
  CommandsForm f = p.make(true);
  EXPECT_EQ(f.persist, "200");
  EXPECT_EQ(f.maxFrame, "7");
  EXPECT_EQ(f.threshold, "40");
  EXPECT_TRUE(f.softDcd);
  // Comes from TIMER1 in the file, while the fields checked above come from live.
  EXPECT_EQ(f.frack, "7");
  EXPECT_FALSE(f.automatic);
  EXPECT_EQ(f.onAir, -1);  // a class the list does not offer
}

TEST(CommandsForm, ManualModeClampsAndConvertsTimers) {
  // The rows cover a raised tail with a lowered window, a typed window of 0 that stays 0 in the
  // file but goes live as 1, response times below and above one tick, and blank fields. In the
  // first row a check time of 180 at 100 ms gives 1800 + 1 = 1801.
  struct Case {
    const char *tail, *maxFrame;
    uint32_t tick;
    const char *t1, *t2, *t3;
    const char *fileTail, *fileMax;
    int32_t liveMax, frack, response, check;
  } cases[] = {
      {"2", "9", 100, "4", "5", "180", "4", "7", 7, 401, 5, 1801},
      {"6", "0", 150, "4", "1", "120", "6", "0", 1, 267, 1, 801},
      {"4", "3", 150, "0", "2", "0", "4", "3", 3, 1, 2, 1},
      {"", "", 100, "", "0", "", "4", "0", 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    Page p;
    CommandsForm f = p.make(true, c.tick);
    f.setAutomatic(false);
    f.txTail = c.tail, f.maxFrame = c.maxFrame, f.frack = c.t1, f.respTime = c.t2, f.check = c.t3;
    ASSERT_TRUE(f.apply().ok) << c.tail << c.maxFrame;
    EXPECT_EQ(p.get("AUTO"), "0");
    EXPECT_EQ(p.get("TXTAIL"), c.fileTail);
    EXPECT_EQ(p.get("MAXFRAME"), c.fileMax);
    // Manual mode stores neither the on-air class nor the threshold, so both keys stay absent from
    // a new file.
    EXPECT_EQ(p.get("ONAIR"), "<none>");
    EXPECT_EQ(p.get("SDCDTHRESHOLD"), "<none>");
    EXPECT_EQ(p.live.AUTO.load(), 0);
    EXPECT_EQ(p.live.MAXFRAME.load(), c.liveMax);
    EXPECT_EQ(p.live.TIMER1.load(), c.frack) << c.t1 << " at " << c.tick;
    EXPECT_EQ(p.live.TIMER2.load(), c.response) << c.t2 << " at " << c.tick;
    EXPECT_EQ(p.live.TIMER3.load(), c.check) << c.t3 << " at " << c.tick;
  }
}

TEST(CommandsForm, AutomaticModeOnARunningPortSetsKeyingValues) {
  Page p;
  CommandsForm f = p.make(true);
  f.onAir = 3;
  f.txTail = "0";
  f.txDelay = "22";
  f.fullDuplex = true;
  // Persist is disabled in this mode, so unreadable text there must not block apply().
  f.persist = "not checked in automatic mode";
  ASSERT_TRUE(f.apply().ok);
  // Comparing the whole text also proves that no manual key, such as PERSIST, was written. The
  // keys stand in the order apply() writes them, and the threshold of 64 is the one loaded from
  // live.
  EXPECT_EQ(p.dir.read("port0.ini"),
            "[TNC]\nAUTO=1\nONAIR=3\nTXDELAY=22\nTXTAIL=2\nSOFTDCD=0\nFULLDUPLEX=1\n"
            "SDCDTHRESHOLD=64\n");
  EXPECT_EQ(p.live.ONAIR.load(), 3);
  EXPECT_EQ(p.live.TXTAIL.load(), 2);
  EXPECT_EQ(p.live.FULLDUPLEX.load(), 1);
}

TEST(CommandsForm, AutomaticModeOnAStoppedPortStoresOnlyModeAndSpeed) {
  Page p;
  p.dir.write("port0.ini", "[TNC]\nPERSIST=99\nTXDELAY=40\n");
  CommandsForm f = p.make(false);
  f.onAir = 1;
  ASSERT_TRUE(f.apply().ok);
  // TXDELAY stays 40 although the form was showing 30, because a stopped port's keying values are
  // not written in automatic mode.
  EXPECT_EQ(p.dir.read("port0.ini"), "[TNC]\nPERSIST=99\nTXDELAY=40\nAUTO=1\nONAIR=1\n");
}

TEST(CommandsForm, PresetsChangeOnlyTheirFields) {
  Page p;
  CommandsForm f = p.make(false);
  // A value that neither preset uses, so any overwrite of TxTail would show.
  f.txTail = "9";
  f.preset9600();
  EXPECT_EQ(std::vector<std::string>({f.persist, f.slotTime, f.maxFrame, f.txDelay, f.retries,
                                      f.frack, f.respTime, f.check, f.txTail}),
            std::vector<std::string>({"190", "5", "4", "20", "15", "8", "3", "120", "9"}));
  f.preset1200();
  EXPECT_EQ(std::vector<std::string>({f.persist, f.slotTime, f.txDelay, f.retries, f.check}),
            std::vector<std::string>({"128", "10", "35", "10", "180"}));
}

TEST(CommandsForm, OutOfRangeValuesAreRefused) {
  // TXDelay and the threshold run in automatic mode because they are checked in both modes. The
  // "-1" row guards against a negative wrapping to a large unsigned number, and the long Frack
  // value does not fit in 32 bits.
  struct Case {
    std::string CommandsForm::*field;
    const char* value;
    bool manual;
    int control;
  } cases[] = {
      {&CommandsForm::persist, "256", true, CommandsForm::kPersist},
      {&CommandsForm::slotTime, "x", true, CommandsForm::kSlotTime},
      {&CommandsForm::retries, "-1", true, CommandsForm::kRetries},
      {&CommandsForm::txDelay, "1000", false, CommandsForm::kTxDelay},
      {&CommandsForm::threshold, "100", false, CommandsForm::kThreshold},
      {&CommandsForm::frack, "99999999999", true, CommandsForm::kFrack},
  };
  for (const Case& c : cases) {
    Page p;
    CommandsForm f = p.make(true);
    f.setAutomatic(!c.manual);
    f.*c.field = c.value;
    Outcome o = f.apply();
    EXPECT_FALSE(o.ok) << c.value;
    EXPECT_EQ(o.control, c.control) << c.value;
    // A missing file shows that the refusal came before any write, even of AUTO.
    EXPECT_FALSE(p.dir.exists("port0.ini")) << c.value;
    // 128 is the value live starts with, so the refused 256 never reached the port.
    EXPECT_EQ(p.live.PERSIST.load(), 128);
  }
}

}  // namespace
}  // namespace kvx::setup
