// The TNC parameters page of the port property sheet, as a form: channel
// access and AX.25 timing of one port, in automatic mode (the engine
// adjusts persistence, slot time and window itself; the operator picks the
// on-air speed and the keying values) or in manual mode. apply() writes the
// port's own file and, when the port is running, its live parameters, which
// act at once.
#pragma once

#include <array>
#include <string>

#include "engine/core/live_params.h"
#include "engine/setup/settings_writer.h"

namespace kvx::setup {

constexpr size_t kOnAirCount = 5;
extern const std::array<const char*, kOnAirCount> kOnAirNames;  // "1200Baud".."19200Baud"

// The three link timers as the running port counts them, in ticks of the
// protocol timer (tickMs): the retry timer from seconds, the response
// time from 100 ms units (rounded up, at least 1), the check time from
// seconds.
struct LiveTimers {
  int32_t frack, response, check;
};
LiveTimers liveTimersOf(uint32_t timer1, uint32_t timer2, uint32_t timer3, uint32_t tickMs);

class CommandsForm {
 public:
  // live: the running port's parameters, or nullptr when the engine does
  // not run the port. tickMs: [TNC] TIMER of the main settings file.
  CommandsForm(std::string portFile, LiveParams* live, uint32_t tickMs);

  enum Id {
    kAuto = 102,
    kManual = 101,
    kOnAir = 1002,
    kPersist = 900,
    kSlotTime = 901,
    kMaxFrame = 902,
    kRetries = 908,
    kTxDelay = 907,
    kTxTail = 905,
    kSoftDcd = 903,
    kThreshold = 104,
    kFullDuplex = 904,
    kFrack = 909,
    kRespTime = 910,
    kCheck = 912,
    kDefault1200 = 200,
    kDefault9600 = 600,
  };
  // The fields (and their labels) that automatic mode disables.
  static constexpr std::array<int, 7> kManualFields = {kPersist, kSlotTime, kMaxFrame, kRetries,
                                                       kFrack,   kRespTime, kCheck};
  static constexpr std::array<int, 7> kManualLabels = {500, 501, 502, 503, 505, 506, 507};

  void load();
  void setAutomatic(bool on) { automatic = on; }
  void preset1200();
  void preset9600();

  Outcome validate() const;
  Outcome apply();

  bool running() const { return live_ != nullptr; }
  // Whether a control is enabled in the current mode.
  bool enabled(int id) const;

  bool automatic = true;
  int onAir = 0;  // list index, -1 when the stored class is not offered
  std::string persist, slotTime, maxFrame, retries, txDelay, txTail, threshold;
  std::string frack, respTime, check;
  bool softDcd = false, fullDuplex = false;

 private:
  std::string portFile_;
  LiveParams* live_;
  uint32_t tickMs_;
};

}  // namespace kvx::setup
