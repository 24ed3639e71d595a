/*
 * Holds a port's parameters as editable text between load(), which fills it, and apply(), which
 * parses and stores it. Values come from the live parameters or from constants, with timers and
 * mode read from the port file, and a preset may overwrite some of them. validate() checks the
 * text against one rule table, skipping controls that enabled() reports as off in the current
 * mode. Only then does apply() write the file, and the live parameters change last, once the
 * writes have succeeded.
 */
#include "engine/setup/commands_form.h"

#include <algorithm>

#include "common/platform/profile.h"

namespace kvx::setup {

// The position in this list is the number stored under ONAIR, so reordering entries would change
// the meaning of existing port files.
const std::array<const char*, kOnAirCount> kOnAirNames = {"1200Baud", "2400Baud", "4800Baud",
                                                          "9600Baud", "19200Baud"};

namespace {

// What each number field accepts. The KISS parameters go to the TNC as one
// byte; the timers are bounded so that their tick counts stay in range.
struct FieldRule {
  std::string CommandsForm::*field;
  int id;
  const char* label;
  uint32_t lo, hi;
};
// validate() walks this table from the top and stops at the first bad field, so the order decides
// which control is reported.
constexpr FieldRule kRules[] = {
    {&CommandsForm::persist, CommandsForm::kPersist, "Persist", 0, 255},
    {&CommandsForm::slotTime, CommandsForm::kSlotTime, "Slottime", 0, 255},
    {&CommandsForm::maxFrame, CommandsForm::kMaxFrame, "MaxFrame", 0, 255},
    {&CommandsForm::retries, CommandsForm::kRetries, "Retries", 0, 255},
    {&CommandsForm::txDelay, CommandsForm::kTxDelay, "TXDelay", 0, 255},
    {&CommandsForm::txTail, CommandsForm::kTxTail, "TxTail", 0, 255},
    {&CommandsForm::threshold, CommandsForm::kThreshold, "SoftDcd threshold", 0, 99},
    {&CommandsForm::frack, CommandsForm::kFrack, "Frack", 0, 3600},
    {&CommandsForm::respTime, CommandsForm::kRespTime, "RespTime", 0, 6000},
    {&CommandsForm::check, CommandsForm::kCheck, "Check Every", 0, 36000},
};

// Blank text counts as 0. apply() calls this only on fields that validate() has checked in the
// current mode.
uint32_t num(const std::string& s) {
  return parseUnsigned(s).value_or(0);
}

}  // namespace

// Products are formed in 64 bits so that large arguments cannot wrap before the division. The
// added 1 keeps the retry and check counts above zero even for an input of 0: a check time of 120
// at 150 ms ticks gives 800 + 1 = 801.
LiveTimers liveTimersOf(uint32_t timer1, uint32_t timer2, uint32_t timer3, uint32_t tickMs) {
  // Guards the divisions below against a zero tick.
  if (tickMs == 0) tickMs = 100;
  LiveTimers t;
  t.frack = int32_t(uint64_t(timer1) * 10 * 1000 / tickMs + 1);
  t.check = int32_t(uint64_t(timer3) * 1000 / tickMs + 1);
  uint64_t r = uint64_t(timer2) * 100;
  // Rounding up alone would turn 0 into 0 ticks, hence the separate branch. At 150 ms, an input of
  // 1 (100 ms) gives 1, and 2 (200 ms) gives 349 / 150 = 2.
  t.response = r < tickMs ? 1 : int32_t((r + tickMs - 1) / tickMs);
  return t;
}

// The live pointer is borrowed and must outlive the form. The text fields stay empty until load()
// runs.
CommandsForm::CommandsForm(std::string portFile, LiveParams* live, uint32_t tickMs)
    : portFile_(std::move(portFile)), live_(live), tickMs_(tickMs) {}

void CommandsForm::load() {
  const std::string& f = portFile_;
  if (live_) {
    persist = std::to_string(live_->PERSIST.load());
    slotTime = std::to_string(live_->SLOTIME.load());
    maxFrame = std::to_string(live_->MAXFRAME.load());
    txTail = std::to_string(live_->TXTAIL.load());
    txDelay = std::to_string(live_->TXDELAY.load());
    retries = std::to_string(live_->RETRIES.load());
    threshold = std::to_string(live_->SDCDTHRESHOLD.load());
    fullDuplex = live_->FULLDUPLEX.load() != 0;
    softDcd = live_->SOFTDCD.load() != 0;
  } else {
    persist = "128";
    slotTime = "10";
    maxFrame = "4";
    txTail = "4";
    txDelay = "30";
    retries = "9";
    threshold = "64";
    fullDuplex = softDcd = false;
  }
  // Timers are read from the file even for a running port, because its live timers hold converted
  // tick counts rather than the units shown here.
  frack = std::to_string(profile::getInt("TNC", "TIMER1", 4, f));
  respTime = std::to_string(profile::getInt("TNC", "TIMER2", 5, f));
  check = std::to_string(profile::getInt("TNC", "TIMER3", 120, f));
  int32_t stored = profile::getInt("TNC", "ONAIR", 0, f);
  // A stored class outside the list, such as 9, becomes -1, which apply() takes as "leave the
  // class alone".
  onAir = (stored >= 0 && stored < int32_t(kOnAirCount)) ? stored : -1;
  automatic = profile::getInt("TNC", "AUTO", 1, f) != 0;
}

// Changes only the form's text; nothing is stored until apply(). TxTail, the threshold, the check
// boxes and the mode keep their values.
void CommandsForm::preset1200() {
  persist = "128", slotTime = "10", maxFrame = "4", txDelay = "35", retries = "10";
  frack = "10", respTime = "5", check = "180";
}

void CommandsForm::preset9600() {
  persist = "190", slotTime = "5", maxFrame = "4", txDelay = "20", retries = "15";
  frack = "8", respTime = "3", check = "120";
}

bool CommandsForm::enabled(int id) const {
  bool manualOnly =
      std::find(kManualFields.begin(), kManualFields.end(), id) != kManualFields.end() ||
      std::find(kManualLabels.begin(), kManualLabels.end(), id) != kManualLabels.end() ||
      id == kDefault1200 || id == kDefault9600;
  // Ids in neither group, such as TXDelay and TxTail, fall through to true and stay enabled in
  // both modes.
  if (manualOnly) return !automatic;
  if (id == kOnAir || id == 508) return automatic;
  return true;
}

Outcome CommandsForm::validate() const {
  for (const FieldRule& r : kRules) {
    // Fields the mode does not store are not held against the operator.
    if (!enabled(r.id)) continue;
    if (!numberField(this->*r.field, r.lo, r.hi)) return numberRefusal(r.label, r.lo, r.hi, r.id);
  }
  return Outcome::success();
}

Outcome CommandsForm::apply() {
  // Returning here, before the first write, leaves both file and live parameters untouched by a
  // refused form.
  if (Outcome v = validate(); !v) return v;
  const std::string& f = portFile_;
  SettingsWriter w;
  const char* softValue = softDcd ? "1" : "0";
  const char* duplexValue = fullDuplex ? "1" : "0";
  if (automatic) {
    w.write("TNC", "AUTO", "1", f);
    // Deviation: with no class selected (a stored class the list does not
    // offer) the stored class stays, rather than writing -1.
    if (onAir >= 0) w.writeInt("TNC", "ONAIR", onAir, f);
    // A stopped port gets only AUTO and ONAIR in this mode; its stored keying values stay as they
    // are.
    if (live_) {
      uint32_t delay = num(txDelay);
      uint32_t tail = num(txTail);
      // A zero or blank tail becomes 2 in both the file and the live port.
      if (tail == 0) tail = 2;
      uint32_t thr = num(threshold);
      w.writeInt("TNC", "TXDELAY", delay, f);
      w.writeInt("TNC", "TXTAIL", tail, f);
      w.write("TNC", "SOFTDCD", softValue, f);
      w.write("TNC", "FULLDUPLEX", duplexValue, f);
      w.writeInt("TNC", "SDCDTHRESHOLD", thr, f);
      // Leaving on a failed write keeps the running port from taking values that its file may
      // lack.
      if (!w.ok()) return w.outcome();
      live_->AUTO = 1;
      if (onAir >= 0) live_->ONAIR = onAir;
      live_->TXDELAY = int32_t(delay);
      live_->TXTAIL = int32_t(tail);
      live_->SDCDTHRESHOLD = uint8_t(thr);
      live_->SOFTDCD = softDcd ? 1 : 0;
      live_->FULLDUPLEX = fullDuplex ? 1 : 0;
    }
    return w.outcome();
  }

  // Out-of-range tail and window values are adjusted here rather than refused: a tail of 2 is
  // stored as 4 and a window of 9 as 7, the largest window AX.25 allows with modulo-8 numbering.
  uint32_t p = num(persist), s = num(slotTime), tail = std::max(num(txTail), 4u);
  uint32_t delay = num(txDelay), r = num(retries), mf = std::min(num(maxFrame), 7u);
  uint32_t t1 = num(frack), t2 = num(respTime), t3 = num(check);
  w.write("TNC", "AUTO", "0", f);
  w.writeInt("TNC", "PERSIST", p, f);
  w.writeInt("TNC", "SLOTIME", s, f);
  w.writeInt("TNC", "TXTAIL", tail, f);
  w.writeInt("TNC", "TXDELAY", delay, f);
  w.writeInt("TNC", "RETRIES", r, f);
  w.writeInt("TNC", "MAXFRAME", mf, f);
  w.writeInt("TNC", "TIMER1", t1, f);
  w.writeInt("TNC", "TIMER2", t2, f);
  w.writeInt("TNC", "TIMER3", t3, f);
  w.write("TNC", "SOFTDCD", softValue, f);
  w.write("TNC", "FULLDUPLEX", duplexValue, f);
  if (!w.ok()) return w.outcome();
  if (live_) {
    live_->AUTO = 0;
    live_->PERSIST = int32_t(p);
    live_->SLOTIME = int32_t(s);
    live_->TXTAIL = int32_t(tail);
    live_->TXDELAY = int32_t(delay);
    live_->RETRIES = int32_t(r);
    // Deviation: the file keeps a typed 0 (the port reads it as 1 at its
    // next start), but a live window of 0 frames would stop the links.
    live_->MAXFRAME = int32_t(std::max(mf, 1u));
    live_->SOFTDCD = softDcd ? 1 : 0;
    live_->FULLDUPLEX = fullDuplex ? 1 : 0;
    // The file keeps the units the operator typed; only the live port receives ticks.
    LiveTimers t = liveTimersOf(t1, t2, t3, tickMs_);
    live_->TIMER1 = t.frack;
    live_->TIMER2 = t.response;
    live_->TIMER3 = t.check;
  }
  return Outcome::success();
}

}  // namespace kvx::setup
