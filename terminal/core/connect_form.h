// The connect dialog (CONDIAL) as a form: what it offers, and the checks
// of what the operator gives before anything is sent.
//
// It offers the frequently connected callsigns of the CONNECT line
// (settings.h), one entry per radio port (or "No Server Connection !"
// when the engine gave none), and "TCP/IP Socket" last when the terminal
// can open TCP connections. Given back: the callsign upper-cased with its
// trailing blanks removed, the port entry chosen, and the via list (the
// digipeaters, or the TCP port for the socket entry).
#pragma once

#include <string>
#include <vector>

#include "terminal/core/desktop.h"

namespace kvx::term {

constexpr const char* kTcpEntry = "TCP/IP Socket";

struct ConnectForm {
  std::vector<std::string> calls;
  std::vector<std::string> ports;
  int radioPorts = 0;
  bool tcp = false;

  // The offers, from the settings file and the engine link.
  static ConnectForm load(const std::string& settingsPath, const EngineLink& link, bool tcp);

  // Whether the entry chosen is the TCP socket.
  bool isTcp(int portIndex) const { return tcp && portIndex == int(ports.size()) - 1; }
  // Checks the operator's input; an empty text when it may go, else the
  // message to show (and nothing is sent).
  std::string check(const std::string& call, int portIndex, const std::string& via) const;
  // The request for the desktop's connect procedure.
  Desktop::ConnectRequest request(const std::string& call, int portIndex, const std::string& via,
                                  const std::string& script = {}) const;
};

// The callsign as the dialog gives it: upper case, at most 199
// characters, trailing blanks removed.
std::string dialogCall(const std::string& typed);
// An AX.25 callsign: one to six letters or digits, and -SSID from 0 to 15.
bool validCallsign(const std::string& call);

}  // namespace kvx::term
