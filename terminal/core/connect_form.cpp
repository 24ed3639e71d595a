/*
 * Fills the connect dialog's lists, checks what was entered and builds the request from it. The
 * TCP entry takes a path of its own: its call field is a host name and its via field a port
 * number, where a radio port takes a callsign and digipeaters. Both check and request pass the
 * call through dialogCall, so the text checked is the text sent.
 */
#include "terminal/core/connect_form.h"

#include <cstdlib>

namespace kvx::term {

// Only trailing blanks go; a leading one stays, and check refuses it.
std::string dialogCall(const std::string& typed) {
  std::string c = typed.substr(0, 199);
  for (char& ch : c)
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
  while (!c.empty() && c.back() == ' ') c.pop_back();
  return c;
}

// Accepts "ABC-15" and "abc", refuses "ABC-16", "ABC-" and "A-1-2". Without a dash, find gives
// npos and substr takes the whole text as base.
bool validCallsign(const std::string& call) {
  const size_t dash = call.find('-');
  const std::string base = call.substr(0, dash);
  if (base.empty() || base.size() > 6) return false;
  for (char c : base)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  if (dash == std::string::npos) return true;
  const std::string ssid = call.substr(dash + 1);
  if (ssid.empty() || ssid.size() > 2) return false;
  for (char c : ssid)
    if (c < '0' || c > '9') return false;
  // At most two digits get here, so atoi cannot overflow.
  return std::atoi(ssid.c_str()) <= 15;
}

ConnectForm ConnectForm::load(const std::string& settingsPath, const EngineLink& link, bool tcp) {
  ConnectForm f;
  f.calls = frequentCalls(settingsPath);
  f.radioPorts = link.portCount();
  f.ports = link.portDescriptions();  // "No Server Connection !" alone when there are none
  f.tcp = tcp;
  // Must stay last, because isTcp recognises the entry by its being the final index.
  if (tcp) f.ports.push_back(kTcpEntry);
  return f;
}

std::string ConnectForm::check(const std::string& typed, int portIndex,
                               const std::string& via) const {
  const std::string call = dialogCall(typed);
  if (portIndex < 0 || portIndex >= int(ports.size())) return "Select A RadioPort !";
  if (isTcp(portIndex)) {
    if (call.empty() || call[0] == ' ' || call.find(' ') != std::string::npos)
      return "Invalid Host Name !\nType the host's name or address in the CallSighn box.";
    const std::vector<std::string> p = viaCalls(via);
    if (p.size() > 1) return "Invalid TCPIP Port !\nGive one port number, from 1 to 65535.";
    // With no number given, the port check is passed over.
    if (p.size() == 1) {
      char* end = nullptr;
      const long n = std::strtol(p[0].c_str(), &end, 10);
      // A nonzero *end means text after the number, as in "80x". A number too big for long is
      // clamped by strtol and still fails the upper limit.
      if (*end != 0 || n < 1 || n > 65535)
        return "Invalid TCPIP Port !\nGive one port number, from 1 to 65535.";
    }
    return {};
  }
  if (radioPorts == 0) return {};  // the connect procedure says there is no engine
  if (call.empty() || call[0] == ' ') return "Invalid Call !";
  if (!validCallsign(call))
    return "Invalid Call !\n\"" + call +
           "\" is not a callsign: up to six letters or digits, and -SSID from 0 to 15.";
  // A via text that starts with a blank counts as no digipeaters.
  const std::vector<std::string> digis = viaCalls(via.empty() || via[0] == ' ' ? "" : via);
  if (digis.size() > kMaxVia) return "Invalid Via List !\nAt most 8 digipeaters.";
  for (const std::string& d : digis)
    if (!validCallsign(dialogCall(d)))
      return "Invalid Via List !\n\"" + d + "\" is not a callsign.";
  return {};
}

Desktop::ConnectRequest ConnectForm::request(const std::string& call, int portIndex,
                                             const std::string& via,
                                             const std::string& script) const {
  std::string v = via.substr(0, 99);
  // Digipeater callsigns go out in upper case; the TCP entry's text is kept as typed.
  if (!isTcp(portIndex))
    for (char& c : v)
      if (c >= 'a' && c <= 'z') c = char(c - 32);
  return {dialogCall(call), portIndex, v, script};
}

}  // namespace kvx::term
