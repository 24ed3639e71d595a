// The decoders of higher protocols carried in monitored frames: X.25
// (PID 0x01), IP (0xCC), ARP (0xCD), FlexNet (0xCE) and NET/ROM (0xCF).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/monitor_line.h"

namespace kvx {

// What the ARP decoder says about a packet aimed at this station.
enum class ArpAnswer : uint8_t {
  None = 0,     // not for this station (or no IP address to compare with)
  Request = 1,  // a request (or any operation but a reply) for this station's address
  Reply = 2,    // a reply for this station's address
};

// What the ARP decoder needs to know of this station: the IP address of
// the dial-up adapter (0 when there is none; the first dotted octet in the
// most significant byte). On a match it gives the sender so that the
// adapter can answer the request or note the reply.
struct ArpContext {
  uint32_t ownIp = 0;
  ArpAnswer answer = ArpAnswer::None;  // set by the decoder
  char senderCall[10] = {0};           // sender's AX.25 address text
  uint8_t senderIp[4] = {0};           // as received
};

class MonitorDecoders {
 public:
  virtual ~MonitorDecoders() = default;
  // Appends the decoded text of the payload (the bytes after the PID) to
  // the line and gives true, when pid is one of the decoded protocols;
  // otherwise leaves the line alone and gives false. arp learns what an
  // ARP packet asks of this station.
  virtual bool decode(uint8_t pid, const uint8_t* p, size_t n, MonitorLine& line, int format,
                      ArpContext& arp) = 0;
};

}  // namespace kvx
