// One virtual KISS TNC on the simulated channel: the byte stream between a
// host (an engine on a pty or a TCP connection) and a node of the channel.
//
// The TNC starts in KISS mode, as a TNC that was left in KISS: text the
// host writes before its first FEND (the carriage return, "KISS ON" and
// "RESTART" of an engine's start) is passed over. Frames from the host
// are data (command 0, sent on the channel) or parameters (TXDELAY 1,
// PERSIST 2, SLOTTIME 3, TXTAIL 4, FULLDUPLEX 5; SETHARDWARE 6 and the
// software carrier detect switch 7 are taken without effect, others are
// ignored). The exit frame FEND 255 FEND leaves KISS mode; in command
// mode the TNC reads text lines and goes back to KISS after "KISS ON"
// followed by "RESTART" (or "RESET"). Frames heard on the channel go to
// the host in KISS mode only.
//
// The TNC has one radio port: frames for another TNC port (high nibble
// not 0) are ignored. The framing (KISS, XKISS or SMACK) is fixed per TNC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ports/kiss_codec.h"
#include "tools/kvxsim/channel.h"

namespace kvx::sim {

// What may wait for a host that does not read; beyond it heard frames are
// dropped, as a TNC whose buffer is full drops them.
constexpr size_t kMaxHostBacklog = 256 * 1024;
constexpr size_t kMaxCommandLine = 255;

class VirtualTnc {
 public:
  enum class Mode { Command, Kiss };

  struct Counters {
    uint64_t framesFromHost = 0;  // data frames handed to the channel
    uint64_t paramFrames = 0;
    uint64_t ignoredFrames = 0;  // other TNC ports, unknown commands, text between frames
    uint64_t framesToHost = 0;
    uint64_t framesDropped = 0;  // heard while the host backlog was full
    uint64_t commandLines = 0;
    uint64_t largePackets = 0;
  };

  VirtualTnc(Channel& channel, std::string name, kiss::Framing framing = kiss::PLAIN);
  VirtualTnc(const VirtualTnc&) = delete;
  VirtualTnc& operator=(const VirtualTnc&) = delete;

  const std::string& name() const { return name_; }
  int node() const { return node_; }
  Mode mode() const { return mode_; }
  const AccessParams& access() const { return channel_.access(node_); }
  const Counters& counters() const { return counters_; }

  // Bytes the host wrote, taken at the channel's current time.
  void fromHost(const uint8_t* p, size_t n);

  // Bytes waiting for the host. The caller writes what it can and consumes
  // that much.
  const std::vector<uint8_t>& output() const { return out_; }
  void consumeOutput(size_t n);

  // A new host on the line (a TCP client connected): the TNC starts again
  // in KISS mode with nothing half read and nothing left for the old host.
  void hostAttached();

 private:
  void kissByte(uint8_t b);
  void commandByte(uint8_t b);
  void commandLine(std::string line);
  void hostFrame(const uint8_t* f, size_t n);
  void heard(const uint8_t* f, size_t n);
  void enterKiss();

  Channel& channel_;
  std::string name_;
  int node_;
  kiss::Framing framing_;
  kiss::Decoder decoder_;
  kiss::Decoder::Sink sink_;
  Mode mode_ = Mode::Kiss;
  bool sawFend_ = false;      // a FEND since KISS mode began
  uint8_t last_[2] = {0, 0};  // the two raw bytes before this one, for the exit frame
  std::string line_;
  bool lineTooLong_ = false;
  bool kissArmed_ = false;  // "KISS ON" seen, waiting for the restart
  std::vector<uint8_t> out_;
  std::vector<uint8_t> encodeBuf_;
  Counters counters_;
};

}  // namespace kvx::sim
