/*
 * Turns the state of a started engine into the lines of text that tell an operator what is running
 * and why something is not. The summary walks the port table and, for each port present, joins the
 * driver's name, a text for its device and a text for its state. The interface lines come from the
 * facts the caller passes in. Nothing is printed or changed here, and the text reflects the moment
 * of the call.
 */
#include "engine/station/startup_summary.h"

#include <unistd.h>

#include <cstdio>

#include "common/platform/profile.h"
#include "common/platform/serial_line.h"
#include "engine/ports/port_driver.h"
#include "engine/ports/serialport.h"
#include "engine/station/engine.h"

namespace kvx {

namespace {

bool exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

// Only the first four characters of the setting are looked up, so "COM1:" is resolved as "COM1".
// The device is added only when the lookup gives something other than the name itself.
std::string lineText(const std::string& port, const std::string& mainIni) {
  const std::string name = port.substr(0, 4);
  const std::string device = SerialLine::resolve(name, mainIni);
  return device == name ? device : name + " = " + device;
}

std::string fileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// An empty result means there is no device to name, and the summary then leaves out its " on "
// part. A port setting counts as no line when it is empty or its first character is '0'.
std::string portDeviceText(const PortSettings& s, const std::string& mainIni) {
  const PortDriver& d = portDriver(s.kind);
  if (s.kind == PortKind::SoundCard) {
    auto device = [&](const char* key) {
      const std::string v = profile::getString("SOUNDCARD", key, "", 260, mainIni);
      return v.empty() ? std::string("the ALSA default device") : v;
    };
    std::string t = "input " + device("INPUT") + ", output " + device("OUTPUT");
    if (s.port.empty() || s.port[0] == '0') return t + ", no keying line";
    return t + ", transmitter keyed by RTS of " + lineText(s.port, mainIni);
  }
  // The driver's open function picks the wording, so kinds that share one are described alike.
  if (d.open == openCardPort || d.open == openAdapterPort) {
    if (!d.comBase[0]) return s.port.empty() || s.port[0] == '0' ? "" : s.port;
    // A base address from the settings goes before the driver's own.
    return "I/O " + (s.comBase.empty() ? std::string(d.comBase) : s.comBase) + ", IRQ " +
           std::to_string(s.irq);
  }
  // Port indexes count from 0 but are shown from 1: mainPort 0 reads "port 1".
  if (!s.owner()) return "the line of port " + std::to_string(s.mainPort + 1);
  if (s.port.empty() || s.port[0] == '0') return "";
  return lineText(s.port, mainIni) + " at " + std::to_string(SerialLine::allowedBaud(s.baud)) +
         " baud";
}

// The first matching reason wins, so the order matters: a lost line is reported before the
// settings are looked at, and the last text is what remains when no earlier test explains the idle
// port.
std::string portStateText(const serialport& p) {
  if (p.isActive()) return "active";
  const PortSettings& s = p.settings();
  if (p.lineDown()) return "idle: its line went away and is opened again every few seconds";
  if (s.owner() && (s.port.empty() || s.port[0] == '0') && s.kind != PortKind::SoundCard &&
      portDriver(s.kind).open == openSerialTnc)
    return "idle: [COMMUNICATION] PORT is 0 in " + fileName(p.portFile());
  if (s.kind == PortKind::SoundCard && (s.port.empty() || s.port[0] == '0'))
    return "idle: [COMMUNICATION] PORT names no line to key the transmitter in " +
           fileName(p.portFile());
  if (!s.owner()) return "idle: the port whose line it shares is idle";
  return "idle: its device could not be opened (said above)";
}

std::vector<std::string> startupSummary(const KISS& k, const StartupFacts& f) {
  std::vector<std::string> out;
  out.push_back("kvxpe " + f.version + " working in " + k.workDir());
  std::string read = "settings " + fileName(k.mainSettingsPath());
  std::string missing;
  // With port0.ini present and port1.ini absent, the line ends "port0.ini (not there, so their
  // defaults: port1.ini)".
  for (int n = 0; n < k.portTable().radioCount(); ++n) {
    const serialport* p = k.portTable().radio(n);
    if (!p) continue;
    const std::string name = fileName(p->portFile());
    if (exists(p->portFile()))
      read += ", " + name;
    else
      missing += (missing.empty() ? "" : ", ") + name;
  }
  if (!missing.empty()) read += " (not there, so their defaults: " + missing + ")";
  out.push_back(read);
  if (k.portTable().radioCount() == 0)
    out.push_back("no radio ports ([MAIN] PORTS is 0): clients can register no callsign");
  for (int n = 0; n < k.portTable().radioCount(); ++n) {
    const serialport* p = k.portTable().radio(n);
    if (!p) continue;
    const PortSettings& s = p->settings();
    std::string line = "port " + std::to_string(n + 1) + ": " + portDriver(s.kind).name;
    if (s.kind == PortKind::SerialTnc && s.type != "0") line += " (TYPE=" + s.type + ")";
    const std::string device = portDeviceText(s, k.mainSettingsPath());
    if (!device.empty()) line += " on " + device;
    out.push_back(line + ": " + portStateText(*p));
  }
  // These slots lie outside the radio count, so the loop above does not reach them.
  for (int slot : {kDialupSlot, kTcpipSlot}) {
    const serialport* p = k.portTable().slot(slot);
    if (p)
      out.push_back(std::string("adapter port: ") + portDriver(p->settings().kind).name + " (" +
                    fileName(p->portFile()) + "): " + portStateText(*p));
  }
  if (!f.tcpEnabled)
    out.push_back("TCP interface off ([TCPIPINTERCONNECT] ENABLE=1 turns it on)");
  else if (f.tcpListening) {
    std::string line = "TCP interface on port " + std::to_string(f.tcpPort) +
                       (f.tcpAddress.empty() ? " of every local address" : " of " + f.tcpAddress);
    // Tested before the list, because an empty list alone adds no restriction to the line.
    if (f.tcpAllowNobody) {
      line += ", for no client ([TCPIPINTERCONNECT] ALLOW names no address)";
    } else if (!f.tcpAllowed.empty()) {
      line += ", for clients from ";
      for (size_t i = 0; i < f.tcpAllowed.size(); ++i) line += (i ? ", " : "") + f.tcpAllowed[i];
      line += " only";
    }
    out.push_back(line);
  } else
    out.push_back("TCP interface not listening: port " + std::to_string(f.tcpPort) +
                  " could not be had (said above)");
  if (!f.localSocket.empty())
    out.push_back("local interface at " + f.localSocket);
  else
    out.push_back("no local interface" + (f.localProblem.empty() ? "" : ": " + f.localProblem));
  return out;
}

}  // namespace kvx
