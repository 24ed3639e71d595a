// The command line of kvxsim.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/ports/kiss_codec.h"
#include "tools/kvxsim/channel.h"

namespace kvx::sim {

struct TncOptions {
  enum Kind { Pty, Tcp } kind = Pty;
  int tcpPort = 0;  // 0: any free port
};

// Link and channel parameters of a simulated station, in the units and
// with the defaults of a port settings file's [TNC] section.
struct StationParams {
  int TXDELAY = 25, PERSIST = 128, SLOTIME = 15, TXTAIL = 4, FULLDUPLEX = 0;
  int MAXFRAME = 6, RETRIES = 10, TIMER1 = 12, TIMER2 = 12, TIMER3 = 180, AUTO = 1, ONAIR = 0;
  // The longest I field an independent station takes or sends (N1).
  int PACLEN = 256;
  // Sets one by its key (either case; SLOTTIME also names SLOTIME). False
  // for an unknown key or a value out of its range.
  bool set(const std::string& key, long value);
};

struct StationOptions {
  // Which AX.25 code runs the station's connections: the engine's own link
  // class, or kvxsim's independent implementation (independent_link.h).
  enum class Kind { Engine, Independent } kind = Kind::Engine;
  std::string call;
  bool echo = true;
  std::string welcome;  // empty: none
  int beaconSeconds = 0;
  std::string beaconText;
  std::string beaconTo = "BEACON";
  StationParams params;
};

// A card family's driver that engines reach as [DEVICES] NAME=unix:PATH.
struct CardOptions {
  std::string family;  // the command-line name ("baycom")
  std::string socket;
  int status = -1;   // the answer to every configuration; -1: the family's success
  int channels = 1;  // channels with a radio on the simulated channel
};

struct SimOptions {
  ChannelConfig channel;
  SimTime tick = 100 * kMillis;
  std::vector<TncOptions> tncs;
  std::string bind = "127.0.0.1";
  kiss::Framing framing = kiss::PLAIN;
  std::string pathsFile;
  std::vector<StationOptions> stations;
  std::vector<CardOptions> cards;
  bool monitor = false;
  bool commands = false;  // read commands for the stations from standard input
  bool help = false;
};

// Reads the arguments (without the program name). False with a message
// in error for anything it cannot take.
bool parseOptions(const std::vector<std::string>& args, SimOptions& out, std::string& error);

// The text of --help.
std::string helpText();

// A callsign as the channel knows one: one to six letters or digits, then
// optionally "-" and an SSID of 0 to 15.
bool validCallsign(const std::string& call);

std::string defaultWelcome(const std::string& call);

}  // namespace kvx::sim
