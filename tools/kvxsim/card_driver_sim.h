// A card family's driver on the simulated channel: what an engine reaches
// through [DEVICES] NAME=unix:PATH (common/platform/device_wire.h has the
// format), standing in for the card or modem and its driver.
//
// Each connection is one open of the device. It answers the configuration
// request with the status byte chosen on the command line (the family's
// success by default), so that every message of the family's status table
// can be seen; it carries the frames the engine writes onto the channel
// and gives the engine the frames heard there, with the family's channel
// numbering: the high nibble of the KISS command byte is the channel
// (DRSI 8: two channels on each of four cards; BayCom 2 modems; USCC and
// OptoSCC 4; PetSCC 2; the others one per open), and each channel with a
// radio is a transmitter of its own on the simulated channel, hearing
// every other one there. A family whose ports share one
// driver takes one open at a time, as its device does; the others take
// one open per modem. KISS parameter frames set the channel's TX delay,
// persistence, slot time, TX tail and duplex.
//
// Plain logic on the channel's clock: the program's event loop
// (app/driver_socket.h) carries the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/platform/device_wire.h"
#include "engine/ports/card_family.h"
#include "engine/ports/kiss_codec.h"
#include "tools/kvxsim/channel.h"

namespace kvx::sim {

class SimCardDriver {
 public:
  // status: the byte every configuration is answered with; -1 for the
  // family's success. onAir: how many of an open's channels have a radio
  // (at most the family's; the others take frames and send nothing).
  SimCardDriver(Channel& channel, const CardFamily& family, int status,
                kiss::Framing framing = kiss::PLAIN, int onAir = 1);
  SimCardDriver(const SimCardDriver&) = delete;
  SimCardDriver& operator=(const SimCardDriver&) = delete;

  const CardFamily& family() const { return family_; }
  int channelsOnAir() const { return onAir_; }
  uint8_t status() const { return status_; }

  // A new connection from an engine; gives its number.
  int attach();
  void detach(int connection);
  // Bytes from the engine on a connection. False when they broke the
  // format: the connection is to be closed.
  bool fromEngine(int connection, const uint8_t* p, size_t n);
  // Bytes for the engine; the caller writes what it can and consumes it.
  const std::vector<uint8_t>& output(int connection) const;
  void consume(int connection, size_t n);

  // The channel node of a connection's channel (-1 when it has none yet).
  int node(int connection, int channel) const;

  // What happens, for the program's standard output.
  std::function<void(const std::string&)> log;

  struct Counters {
    uint64_t framesToAir = 0, framesToEngine = 0, parameters = 0, ignored = 0, dropped = 0;
    uint64_t configurations = 0;
  };
  const Counters& counters() const { return counters_; }

 private:
  struct Connection {
    int id = 0;
    bool opened = false;
    std::vector<int> nodes;  // by channel
    kiss::Decoder decoder;
    std::vector<uint8_t> in, out, stream;
    uint16_t readWant = 0;  // an outstanding read, 0 when none
  };
  struct Node {
    int node;
    int owner = -1;  // connection, -1 when free
  };

  void handle(Connection& c, const device::wire::Message& m);
  void open(Connection& c, const std::string& name);
  void fromHost(Connection& c, const uint8_t* f, size_t n);
  void heard(int nodeIndex, const uint8_t* f, size_t n);
  void serveRead(Connection& c);
  void say(const std::string& text);

  Channel& channel_;
  const CardFamily& family_;
  uint8_t status_;
  kiss::Framing framing_;
  int onAir_;
  std::map<int, std::unique_ptr<Connection>> connections_;
  std::vector<Node> nodes_;  // every node made so far, reused when free
  int next_ = 1;
  Counters counters_;
  std::vector<uint8_t> encodeBuf_;
  const std::vector<uint8_t> none_;
};

// The family a command-line name stands for ("drsi", "baycom", ...), or
// null.
const CardFamily* cardFamilyNamed(const std::string& name);
// The names, for --help and messages.
std::string cardFamilyNames();

}  // namespace kvx::sim
