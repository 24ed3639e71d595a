// The per-port channel and link parameters the engine works with.
//
// The port fills the set from its settings file; the self-adjustment pass
// and the parameters page change it while the port runs, and the links read
// it at each use. Each member is one word shared between threads without a
// lock, so each is an atomic.
#pragma once

#include <atomic>
#include <cstdint>

namespace kvx {

struct LiveParams {
  std::atomic<int32_t> PERSIST{128};  // persistence 0..255
  std::atomic<int32_t> SLOTIME{15};   // slot time, 10 ms units
  std::atomic<int32_t> MAXFRAME{6};   // maximum frame count 1..7
  std::atomic<int32_t> TXTAIL{4};     // 10 ms units
  std::atomic<int32_t> TXDELAY{25};   // 10 ms units
  std::atomic<int32_t> RETRIES{10};   // link retry limit
  std::atomic<int32_t> TIMER1{
      120};                         // FRACK count in ticks (x100 of the key once the engine has it)
  std::atomic<int32_t> TIMER2{12};  // response-time count in ticks (x10 of the key)
  std::atomic<int32_t> TIMER3{180};  // check count in ticks (x10 of the key)
  std::atomic<uint8_t> SOFTDCD{0};
  std::atomic<uint8_t> FULLDUPLEX{0};
  std::atomic<uint8_t> AUTO{1};
  std::atomic<int32_t> ONAIR{0};  // 0 1200, 1 2400, 2 4800, 3 9600, 4 19200 baud
  std::atomic<uint8_t> SDCDTHRESHOLD{64};
  // The longest I field the port's links send (the AX.25 N1); longer data
  // goes in several I frames.
  std::atomic<int32_t> PACLEN{256};
};

// PACLEN when the port file gives none (or none that a frame can carry),
// and the most an I frame the engine sends carries after a full
// digipeater path (AX25CLASS::kMaxPayload).
constexpr int32_t kDefaultPaclen = 256;
constexpr int32_t kMaxPaclen = 2923;

// The link timers of a port file and the counts the links use. TIMER1,
// TIMER2 and TIMER3 count seconds, tenths and tenths (at the default tick
// of 100 ms); the links count ticks: FRACK = TIMER1 x 100, response time =
// TIMER2 x 10, check time = TIMER3 x 10. A port keeps TIMER1 x
// kPortTimer1Scale as it reads its file, and the engine turns all three
// into ticks once the port is made (portTimersToTicks).
constexpr int32_t kPortTimer1Scale = 10;
inline void portTimersToTicks(LiveParams& p) {
  p.TIMER1 = p.TIMER1 * 10;
  p.TIMER2 = p.TIMER2 * 10;
  p.TIMER3 = p.TIMER3 * 10;
}

// On-air speed classes and their baud rates.
constexpr int kSpeedClasses = 5;
constexpr int kSpeedOfClass[kSpeedClasses] = {1200, 2400, 4800, 9600, 19200};

}  // namespace kvx
