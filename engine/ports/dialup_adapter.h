// The dial-up adapter (DIALUP): the computer's IP traffic through a TUN
// interface, as UI frames with PID 204 on one radio port.
//
// Datagrams for an AMPRNet address (44.x.x.x) go to the station that has
// that address, once AX.25 ARP has found it; everything else goes to the
// gateway (SERVER). The adapter's ARP table starts with "QST" for
// 44.255.255.255; an address it has not seen is entered and asked for with
// an ARP request to QST, and its datagram is dropped meanwhile. Frames
// heard for MYCALL carrying IP go to the interface; ARP requests for MYIP
// are answered, and replies for MYIP resolve their address.
//
// Plain logic: frames and datagrams in, frames and datagrams out through
// AdapterLinks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/core/monitor_decoders.h"
#include "engine/ports/ip_adapter.h"
#include "engine/ports/ip_frames.h"

namespace kvx {

struct ArpEntry {
  char call[10] = {0};  // callsign text
  uint32_t ip = 0;      // first octet most significant
  int32_t state = 6;    // kResolved, or the countdown of an open request
  uint8_t port = 0;     // radio port it was heard on
  static constexpr int32_t kResolved = -1;
  bool resolved() const { return state == kResolved; }
};

class DIALUP : public IpAdapter {
 public:
  static constexpr size_t kMaxArpEntries = 1000;
  static constexpr int32_t kCountdown = 6;

  DIALUP(const DialupSettings& settings, AdapterLinks& links);

  // One IP datagram from the interface.
  void fromDriver(const uint8_t* datagram, size_t n);
  // A frame heard direct on the dial-up radio port (the bytes from the KISS
  // command byte on).
  void fromRadio(const uint8_t* frame, size_t n);
  // What the ARP decoder found in a packet heard on a radio port (given
  // this adapter's own address, ownIp()).
  void arpHeard(const ArpContext& arp, int port) override;
  // From the received-frame path: the frames of the dial-up radio port.
  void heardDirect(const uint8_t* frame, size_t n, int port) override {
    if (port == s_.port) fromRadio(frame, n);
  }
  uint32_t arpAddress() const override { return s_.myIp; }

  uint32_t ownIp() const { return s_.myIp; }
  int radioPort() const { return s_.port; }
  const std::vector<ArpEntry>& arpTable() const { return table_; }

  struct Counters {
    uint64_t datagramsOut = 0;  // sent on the air
    uint64_t datagramsIn = 0;   // given to the interface
    uint64_t arpRequests = 0, arpReplies = 0;
    uint64_t dropped = 0;  // not IPv4, cut short, too long, no port, waiting for ARP
  };
  const Counters& counters() const { return counters_; }

 private:
  ArpEntry* find(uint32_t ip);
  ArpEntry* add(uint32_t ip);
  void sendArp(uint16_t operation, const ip::Ax25Address& to, const ip::Ax25Address& targetHw,
               uint32_t targetIp, int port);
  bool send(int port, const ip::Ax25Address& to, uint8_t pid, const uint8_t* info, size_t n);

  // The port thread (datagrams from the interface) and the engine's thread
  // (frames from the radio) both use the table.
  std::mutex m_;
  DialupSettings s_;
  AdapterLinks& links_;
  ip::Ax25Address myCall_{}, server_{}, qst_{};
  std::vector<ArpEntry> table_;
  Counters counters_;
  uint8_t frame_[3000];
};

}  // namespace kvx
