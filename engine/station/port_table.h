// The port table: the engine's radio ports in slots 0 to 9 by port number,
// and the adapter ports in slot 10 (dial-up) and 11 (TCP/IP), each empty
// when absent. The engine object fills it at start-up and empties it at
// shutdown; between the two it only changes through the ports themselves.
//
// snapshot() is a copy of what a status window shows of each radio port.
// The figures it reads are single words the port threads and the
// two-minute pass write; taking it never waits for a port thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvx {

class serialport;

constexpr int kMaxRadioPorts = 10;
constexpr int kPortSlots = 12;
constexpr int kDialupSlot = 10;
constexpr int kTcpipSlot = 11;
constexpr int kAdapterPortNumber = 255;

struct PortSnapshot {
  int port = 0;  // 0 based
  bool active = false;
  std::string description;
  // Live parameters.
  int32_t maxFrame = 0, persist = 0, slotTime = 0, txDelay = 0, txTail = 0, onAir = 0;
  int32_t frack = 0, responseTime = 0, check = 0, retries = 0;  // in ticks
  bool automatic = false;
  // Traffic: the traffic class (0 to 8) last chosen, the bytes of the last
  // two-minute period (1 when there were none) and of the current one.
  int32_t trafficClass = 0;
  uint32_t trafficLevel = 0, bytesThisPeriod = 0;
  int32_t channelGrabs = 0;  // DAMA links on the port
  size_t framesWaiting = 0;  // in the port transmit queue
};

class PortTable {
 public:
  PortTable();
  ~PortTable();
  PortTable(const PortTable&) = delete;
  PortTable& operator=(const PortTable&) = delete;

  // The radio ports made (0 to 10) and radio port p, or null.
  int radioCount() const { return radioCount_; }
  serialport* radio(int p) const {
    return (p >= 0 && p < radioCount_) ? slots_[size_t(p)].get() : nullptr;
  }
  // Any slot, 0 to 11, or null.
  serialport* slot(int s) const {
    return (s >= 0 && s < kPortSlots) ? slots_[size_t(s)].get() : nullptr;
  }
  // Radio port n, counted from now on (the count becomes n + 1).
  void setRadio(int n, std::unique_ptr<serialport> p);
  void setAdapter(int slot, std::unique_ptr<serialport> p);

  // Stops every port (engine shutdown): the radio ports last first, then
  // the adapter ports.
  void stopAll();
  // Destroys every port, last slot first.
  void clear();

  std::vector<PortSnapshot> snapshot() const;

 private:
  std::array<std::unique_ptr<serialport>, kPortSlots> slots_;
  int radioCount_ = 0;
};

}  // namespace kvx
