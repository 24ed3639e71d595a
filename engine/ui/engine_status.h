// What the status windows read of the running engine: a snapshot of its
// radio ports and of its AX.25 links, taken in one place and at one moment
// (EngineStatusSource), and the cell texts of the two windows made from it.
//
// The windows never touch the engine's fields themselves. The one adapter
// over today's engine object is engine_status_adapter.cpp, so that the
// windows move to other read-only views of the engine with one edit there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvx {
class KISS;
}

namespace kvx::ui {

// One radio port the engine runs, as the "TNCs Status" window shows it.
struct PortStatus {
  int port = 0;  // 0-based
  int maxFrame = 0;
  int onAir = 0;  // speed class 0..4
  int persist = 0;
  int slotTime = 0;
  int trafficClass = 0;       // what the last two-minute pass chose (0..8)
  uint32_t trafficLevel = 1;  // bytes of the last two-minute period, 1 when none
};

// One AX.25 link, as the "AX25 Links" window shows it.
struct LinkStatus {
  uint32_t id = 0;  // stays the link's while the table moves
  std::string own, remote;
  int maxFrame = 0;
  uint32_t sent = 0;       // bytes the other station acknowledged
  uint32_t received = 0;   // bytes received in sequence
  int32_t frackOne = 0;    // retry timer for a burst of one frame, ticks
  int32_t frackSeven = 0;  // ... and of seven frames
};

class EngineStatusSource {
 public:
  virtual ~EngineStatusSource() = default;
  // Every radio port the engine runs, in port order.
  virtual std::vector<PortStatus> ports() = 0;
  // Every link in the link table, in table order.
  virtual std::vector<LinkStatus> links() = 0;
};

// The source over the engine object (engine_status_adapter.cpp): the
// snapshots of its port table (single words, read without a lock) and of
// its link table (which lives on this thread), so a snapshot never stalls
// a port.
std::unique_ptr<EngineStatusSource> makeEngineStatus(KISS& engine);

// ---- the cells ----

// "1200Bauds" .. "19200Bauds"; a class outside 0..4 gives "?".
std::string speedText(int onAir);
// "MaxFrame", "Speed", "Persist", "Slottime", "Traffic Level", "Bytes/2Min".
std::vector<std::string> portCells(const PortStatus& p);
// "%s<>%s" of own and remote callsign.
std::string linkName(const LinkStatus& l);
// "MaxFrame", "Sent", "Rcvd", "Min<Frack>Max".
std::vector<std::string> linkCells(const LinkStatus& l);

}  // namespace kvx::ui
