// What the engine tells its operator once it has started: its version,
// where it works and which files it read, each port with its kind, the
// device it uses (the [COMPORTS] name resolved, the sound card's devices,
// a card's I/O address) and whether it is active or idle and why, the TCP
// interface's address or that it is off, and the local interface's
// socket. A headless engine prints these lines on standard error; the
// engine window shows them under its summary.
#pragma once

#include <string>
#include <vector>

#include "engine/ports/port_settings.h"

namespace kvx {

class KISS;
class serialport;

struct StartupFacts {
  std::string version;
  std::string localSocket;   // the local interface's socket; empty when it is not there
  std::string localProblem;  // why it is not there
  bool tcpEnabled = false;
  int tcpPort = 8000;
  std::string tcpAddress;               // the address listened on; empty: every local address
  std::vector<std::string> tcpAllowed;  // the client ranges let in; empty: every address
  bool tcpAllowNobody = false;          // ALLOW named nothing usable: nobody is let in
  bool tcpListening = false;
};

// The summary, one line per fact, without line ends.
std::vector<std::string> startupSummary(const KISS& k, const StartupFacts& facts);

// The device a port's settings name, as an operator looks for it:
// "COM1 = /dev/ttyUSB0", the sound card's input and output and the line
// that keys its transmitter, a card's I/O base and interrupt. Empty for a
// port that names none (PORT=0).
std::string portDeviceText(const PortSettings& s, const std::string& mainSettingsPath);

// Why a port is idle, or "active".
std::string portStateText(const serialport& p);

}  // namespace kvx
