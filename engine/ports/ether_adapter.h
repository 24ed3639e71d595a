// The Ethernet adapter (ETHER): the computer's IP traffic through a TAP
// interface, as if every station on every radio port were a host on one
// Ethernet (ip_frames.h has the mapping between callsigns and Ethernet
// addresses).
//
// From the interface: IP frames become UI frames with PID 204 from and to
// the callsigns of their Ethernet addresses, on the radio port the
// destination address carries; ARP frames become AX.25 ARP (PID 205), a
// request going out on the port routes.bin names for its target address.
// Broadcasts go on the configured port, or on every radio port in
// all-ports mode. From the radio: IP frames (every one with PASSALL, else
// only those for MYCALL) and ARP frames become Ethernet frames for the
// interface, whose own address is the mapping of MYCALL.
//
// Plain logic: frames in, frames out through AdapterLinks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/ports/ip_adapter.h"
#include "engine/ports/ip_frames.h"
#include "engine/ports/route_table.h"

namespace kvx {

class ETHER : public IpAdapter {
 public:
  ETHER(const EtherSettings& settings, std::vector<Route> routes, AdapterLinks& links);

  // One Ethernet frame from the interface (destination, source, type,
  // payload).
  void fromDriver(const uint8_t* frame, size_t n);
  // A frame heard on a radio port (the bytes from the KISS command byte
  // on); only direct IP and ARP frames are taken.
  void fromRadio(const uint8_t* frame, size_t n, int port);
  void heardDirect(const uint8_t* frame, size_t n, int port) override { fromRadio(frame, n, port); }

  // The interface's address: the mapping of MYCALL with the configured port
  // (port 0 in all-ports mode).
  const ip::MacAddress& ownAddress() const { return own_; }

  struct Counters {
    uint64_t framesOut = 0;  // UI frames queued on radio ports (each copy)
    uint64_t framesIn = 0;   // Ethernet frames given to the interface
    uint64_t dropped = 0;    // cut short, lying lengths, unknown type, no such port
  };
  const Counters& counters() const { return counters_; }

 private:
  void toPorts(int targetPort, const ip::Ax25Address& to, const ip::Ax25Address& from, uint8_t pid,
               const uint8_t* info, size_t n);
  void ipToDriver(const ip::RadioFrame& f, int port);
  void arpToDriver(const ip::RadioFrame& f, int port);
  void arpFromDriver(const ip::EtherHeader& h, const uint8_t* p, size_t n);

  std::mutex m_;
  EtherSettings s_;
  std::vector<Route> routes_;
  AdapterLinks& links_;
  ip::Ax25Address myCall_{};
  ip::MacAddress own_{};
  Counters counters_;
  uint8_t frame_[3000];
};

}  // namespace kvx
