// The monitor decoders of the higher protocols carried in AX.25 frames:
// X.25 packet layer (PID 0x01), IP and what it carries (0xCC), ARP (0xCD),
// FlexNet (0xCE) and NET/ROM (0xCF).
//
// Each entry point takes the information field after the PID and appends a
// readable account to the monitor line; dumps use the monitor format
// ([TNC] MONITORFORMAT). None of them reads a byte past n: a packet cut
// short shows the fields it holds and ends with a short-packet note.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/monitor_decoders.h"
#include "engine/core/monitor_line.h"

namespace kvx::net {

void decodeX25(const uint8_t* p, size_t n, MonitorLine& line, int format);
void decodeIp(const uint8_t* p, size_t n, MonitorLine& line, int format);
// Fills arp's answer, and for a packet aimed at arp.ownIp the sender's
// callsign and IP address.
void decodeArp(const uint8_t* p, size_t n, MonitorLine& line, ArpContext& arp);
void decodeFlexNet(const uint8_t* p, size_t n, MonitorLine& line);
void decodeNetRom(const uint8_t* p, size_t n, MonitorLine& line, int format);

// The decoders by PID, as the received-frame path uses them: one table
// (protocol_decoders.cpp) names every decoded PID once.
class ProtocolDecoders : public MonitorDecoders {
 public:
  bool decode(uint8_t pid, const uint8_t* p, size_t n, MonitorLine& line, int format,
              ArpContext& arp) override;
};

}  // namespace kvx::net
