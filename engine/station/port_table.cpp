/*
 * Fills, stops, empties and reports on one fixed array of owned ports; radioCount_ bounds the
 * radio loops, and the two adapter slots lie past it.
 */
#include "engine/station/port_table.h"

#include "engine/ports/serialport.h"

namespace kvx {

PortTable::PortTable() = default;

// Defined here because destroying the owned ports needs the full definition of serialport, which
// the header only declares.
PortTable::~PortTable() {
  clear();
}

void PortTable::setRadio(int n, std::unique_ptr<serialport> p) {
  if (n < 0 || n >= kMaxRadioPorts) return;
  slots_[size_t(n)] = std::move(p);
  // The highest port number set plus one: setting port 3 first gives 4 with slots 0 to 2 empty,
  // hence the null tests in the loops.
  if (n + 1 > radioCount_) radioCount_ = n + 1;
}

void PortTable::setAdapter(int slot, std::unique_ptr<serialport> p) {
  // With another slot number, the port passed in is destroyed on return.
  if (slot == kDialupSlot || slot == kTcpipSlot) slots_[size_t(slot)] = std::move(p);
}

void PortTable::stopAll() {
  for (int n = radioCount_ - 1; n >= 0; --n)
    if (slots_[size_t(n)]) slots_[size_t(n)]->Stop();
  for (int s : {kDialupSlot, kTcpipSlot})
    if (slots_[size_t(s)]) slots_[size_t(s)]->Stop();
}

void PortTable::clear() {
  for (int n = kPortSlots - 1; n >= 0; --n) slots_[size_t(n)].reset();
  radioCount_ = 0;
}

std::vector<PortSnapshot> PortTable::snapshot() const {
  std::vector<PortSnapshot> out;
  for (int n = 0; n < radioCount_; ++n) {
    const serialport* p = slots_[size_t(n)].get();
    // Gaps are skipped, so an entry's index can differ from its port number.
    if (!p) continue;
    PortSnapshot s;
    s.port = n;
    s.active = p->isActive();
    s.description = p->description();
    s.maxFrame = p->params.MAXFRAME;
    s.persist = p->params.PERSIST;
    s.slotTime = p->params.SLOTIME;
    s.txDelay = p->params.TXDELAY;
    s.txTail = p->params.TXTAIL;
    s.onAir = p->params.ONAIR;
    s.frack = p->params.TIMER1;
    s.responseTime = p->params.TIMER2;
    s.check = p->params.TIMER3;
    s.retries = p->params.RETRIES;
    s.automatic = p->params.AUTO != 0;
    s.trafficClass = p->trafficClass;
    s.trafficLevel = p->trafficLevel;
    s.bytesThisPeriod = p->byteCount;
    s.channelGrabs = p->channelGrab;
    s.framesWaiting = p->txQueue.count();
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace kvx
