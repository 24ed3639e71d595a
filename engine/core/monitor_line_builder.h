// The monitor line of a frame, as a pure function of the frame, its port,
// whether this engine sent it, the time and the monitor format: address
// part, frame description, markers, length, time stamp and payload (given
// to the protocol decoders where one decodes its PID).
//
//   " 1:Fm QQ1AB To QQ2CD Via DIGI1,DIGI2* <I P R3 S2 pid=F0 Len=5 >[12:34:56]\r"
//   "hello\r"
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "engine/core/monitor_line.h"

namespace kvx {

class MonitorDecoders;
struct ArpContext;

// What the received-frame path reads of a frame's address field.
struct FrameAddress {
  char toCall[10] = {0};
  char fromCall[10] = {0};
  // The digipeaters as "A,B*,C": only the last one that has repeated the
  // frame carries its "*".
  std::string via;
  size_t digipeaters = 0;
  // The field ends (end bit) within the frame and within 8 digipeaters.
  bool complete = false;
  // The last digipeater has repeated the frame.
  bool lastRepeated = false;
  // Bit 5 of the last address's SSID byte is clear: under a DAMA master.
  bool dama = false;
};

// frame: from its KISS id byte on, at least 16 bytes.
FrameAddress readFrameAddress(const uint8_t* frame, size_t len);

// Builds the line (cleared first) of a frame of at least 16 bytes whose
// address field was read into a; gives its kind: 'I', 'S', 'U', or 'T'
// for a frame this engine sent (the decoded protocols keep the kind of
// their control field). decoders may be null: every payload is then shown
// in the monitor format. arp is what an ARP packet is compared with; it
// learns what the packet asks of this station.
char buildMonitorLine(const uint8_t* frame, size_t len, int port, bool echo, const FrameAddress& a,
                      const std::tm& time, int format, MonitorDecoders* decoders, ArpContext& arp,
                      MonitorLine& line);

}  // namespace kvx
