/*
 * Loads, checks and stores the settings for IP over radio, for the dial-up wizard and the TCP/IP
 * setup dialog. Values go from an INI file into a form's public fields, the caller edits them, and
 * next() or apply() writes them back through a SettingsWriter. Both dial-up paths share the same
 * load, check and write helpers, so they agree on the stored format. Address and callsign checks
 * run before the first write, so a refused form leaves its files as they were. In TCP/IP mode
 * apply() also hands the hardware address and packet length to the network interface once the
 * settings are stored.
 */
#include "engine/setup/ip_forms.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/platform/profile.h"
#include "engine/core/ax25_codec.h"
#include "engine/ports/ip_frames.h"

namespace kvx::setup {

namespace {

// Six call characters, the dash and two SSID digits make 9, so cutting to this length leaves a
// call that passed validCall whole.
constexpr size_t kCallChars = 9;

// A callsign as the engine puts it on the air: one to six letters or
// digits, then "-" and an SSID from 0 to 15 when there is one.
bool validCall(const std::string& c) {
  size_t dash = c.find('-');
  // Without a dash, find gives npos and substr(0, npos) takes the whole string as the call.
  std::string call = c.substr(0, dash);
  if (call.empty() || call.size() > 6) return false;
  // The loop variable is unsigned because std::isalnum is undefined for the negative values a
  // plain char can hold.
  for (unsigned char ch : call)
    if (!std::isalnum(ch)) return false;
  if (dash == std::string::npos) return true;
  std::string ssid = c.substr(dash + 1);
  // An empty SSID needs its own test because parseUnsigned accepts an empty string; without it
  // "QQ0KVX-" would pass. The length limit also refuses padded forms such as "QQ0KVX-008".
  if (ssid.empty() || ssid.size() > 2) return false;
  auto n = parseUnsigned(ssid, 15);
  return n.has_value();
}

Outcome callRefusal(const char* label, int id) {
  return Outcome::refuse(std::string(label) + ": enter a callsign such as QQ0KVX-8.", id);
}

Outcome octetRefusal(const char* label, int id) {
  return Outcome::refuse(std::string(label) + ": each part of the address is a number.", id);
}

// Checks a callsign field and two address fields.
Outcome checkCalls(const std::string& my, int myId, const std::string& server, int serverId,
                   const Octets& myIp, const std::array<int, 4>& myIds, const Octets& serverIp,
                   const std::array<int, 4>& serverIds) {
  if (!validCall(my)) return callRefusal("MyCall", myId);
  if (!validCall(server)) return callRefusal("ServerCall", serverId);
  // The two addresses are checked in step, part by part, and the first bad part names the control
  // to return to. An empty part passes and counts as 0, and 300 passes too, since addressOf keeps
  // the low 8 bits.
  for (size_t i = 0; i < 4; ++i) {
    if (!parseUnsigned(myIp[i])) return octetRefusal("MyIp", myIds[i]);
    if (!parseUnsigned(serverIp[i])) return octetRefusal("ServerIp", serverIds[i]);
  }
  return Outcome::success();
}

void loadDialupValues(const std::string& f, std::string& my, std::string& server, Octets& myIp,
                      Octets& serverIp) {
  server = profile::getString("DIALUP", "SERVER", "QQ1SRV-8", kCallChars + 1, f);
  my = profile::getString("DIALUP", "MYCALL", "QQ0KVX-8", kCallChars + 1, f);
  myIp = octetsOf(uint32_t(profile::getInt("DIALUP", "MYIP", 0, f)));
  serverIp = octetsOf(uint32_t(profile::getInt("DIALUP", "SERVERIP", 0, f)));
}

// Needs addresses that checkCalls has accepted: addressOf gives nothing for a part that is not a
// number, and its result is dereferenced here without a test.
void writeDialupValues(SettingsWriter& w, const std::string& f, const std::string& my,
                       const std::string& server, const Octets& myIp, const Octets& serverIp) {
  w.write("DIALUP", "SERVER", cut(server, kCallChars), f);
  w.write("DIALUP", "MYCALL", cut(my, kCallChars), f);
  w.writeInt("DIALUP", "MYIP", *addressOf(myIp), f);
  w.writeInt("DIALUP", "SERVERIP", *addressOf(serverIp), f);
}

}  // namespace

Octets octetsOf(uint32_t a) {
  // Address 0 means not set and shows as blank fields; addressOf turns four blanks back into 0, so
  // the round trip holds.
  if (a == 0) return {};
  return {std::to_string(a >> 24), std::to_string((a >> 16) & 255), std::to_string((a >> 8) & 255),
          std::to_string(a & 255)};
}

std::optional<uint32_t> addressOf(const Octets& o) {
  uint32_t a = 0;
  for (const std::string& s : o) {
    auto v = parseUnsigned(s);
    if (!v) return std::nullopt;
    // Each part moves the earlier ones up a byte: 44, 154, 128, 130 build 748322946. The mask
    // keeps a large part out of its neighbours' bytes, so 300 becomes 44.
    a = (a << 8) | (*v & 255);
  }
  return a;
}

// Idle ports get a line too, so a line's index equals the zero-based port number and the forms can
// store the selection directly.
std::vector<std::string> runningPortLines(const std::string& workDir, const RunningPorts& running) {
  std::vector<std::string> out;
  for (int i = 0; i < running.count; ++i)
    out.push_back(runningPortLine(workDir, i, running.isActive(i)));
  return out;
}

// The first checked box wins when several are set: {false, true, true, false} gives 2.
int wizardChoice(const std::array<bool, 4>& checked) {
  for (size_t i = 0; i < 4; ++i)
    if (checked[i]) return int(i) + 1;
  return kNothingChosen;
}

void WizardAddressPage::load() {
  loadDialupValues(files_.dialupFile(), myCall, serverCall, myIp, serverIp);
}

Outcome WizardAddressPage::next() {
  if (Outcome v = checkCalls(myCall, kMyCall, serverCall, kServerCall, myIp, kMyIpIds, serverIp,
                             kServerIpIds);
      !v)
    return v;
  // The writer comes after the check, which both protects the dereferences in writeDialupValues
  // and keeps a refused page from touching the file.
  SettingsWriter w;
  writeDialupValues(w, files_.dialupFile(), myCall, serverCall, myIp, serverIp);
  return w.outcome();
}

void WizardPortPage::load() {
  ports = runningPortLines(files_.workDir, running_);
  int stored = profile::getInt("DIALUP", "PORT", 0, files_.dialupFile());
  // A stored port that is no longer running leaves the list without a selection instead of an
  // index past its end.
  selected = (stored >= 0 && stored < int(ports.size())) ? stored : -1;
}

Outcome WizardPortPage::next() {
  const std::string f = files_.dialupFile();
  SettingsWriter w;
  // With nothing selected, port 0 is stored, which is the first radio port.
  w.writeInt("DIALUP", "PORT", selected >= 0 ? selected : 0, f);
  w.write("TNC", "TYPE", "KVXDIALUP", f);
  w.write("TNC", "KISSSUBTYPE", "KISS", f);
  w.write("TNC", "FREQUENCY", "KVX DIALUP", f);
  return w.outcome();
}

// The earlier pages write to the dial-up file alone; the main settings change here, so leaving the
// wizard before this step keeps the engine's current mode.
Outcome wizardFinish(const DialupFiles& files) {
  SettingsWriter w;
  w.write("MAIN", "TCPIP", "0", files.mainSettingsPath);
  w.write("MAIN", "DIALUP", "1", files.mainSettingsPath);
  return w.outcome();
}

// ---- the adapter's network interface ----

NetInterfaceEntry::NetInterfaceEntry(std::string name, std::string sysRoot)
    : name_(std::move(name)), sysRoot_(std::move(sysRoot)) {}

bool NetInterfaceEntry::installed() {
  // IFNAMSIZ counts the terminating zero, so a name must be shorter than it. A slash is refused
  // because the name becomes one component of the path below.
  if (name_.empty() || name_.size() >= IFNAMSIZ || name_.find('/') != std::string::npos)
    return false;
  return ::access((sysRoot_ + "/class/net/" + name_).c_str(), F_OK) == 0;
}

std::string NetInterfaceEntry::set(const std::array<uint8_t, 6>& hw, uint32_t packetLength) {
  // The datagram socket carries no traffic; it is the handle that the interface ioctls need.
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::string("Cannot reach the network interfaces: ") + std::strerror(errno);
  struct ifreq req;
  std::memset(&req, 0, sizeof req);
  // Copying at most IFNAMSIZ - 1 bytes into the zeroed request keeps the name terminated.
  std::strncpy(req.ifr_name, name_.c_str(), IFNAMSIZ - 1);
  req.ifr_hwaddr.sa_family = 1;  // ARPHRD_ETHER
  std::memcpy(req.ifr_hwaddr.sa_data, hw.data(), 6);
  std::string error;
  if (::ioctl(s, SIOCSIFHWADDR, &req) != 0)
    error = "Cannot set the hardware address of " + name_ + ": " + std::strerror(errno);
  // The hardware address and the MTU share one union in ifreq, so the address bytes are cleared
  // before the MTU goes in. The interface name lies outside that union and stays.
  std::memset(&req.ifr_ifru, 0, sizeof req.ifr_ifru);
  req.ifr_mtu = int(packetLength);
  // The packet length is tried only after the address was accepted, so the first error is the one
  // reported. If this second call fails, the new address stays set.
  if (error.empty() && ::ioctl(s, SIOCSIFMTU, &req) != 0)
    error = "Cannot set the packet length of " + name_ + ": " + std::strerror(errno);
  ::close(s);
  return error;
}

// The port counts from 0, and all-ports mode also passes 0, so it yields the same address as the
// first radio port.
std::array<uint8_t, 6> adapterHardwareAddress(const std::string& myCall, int port) {
  ip::Ax25Address a;
  ax25::encodeCall(myCall, a.data());
  return ip::macOf(a, port);
}

// ---- the TCP/IP setup dialog ----

TcpipSetupForm::TcpipSetupForm(DialupFiles files, RunningPorts running, AdapterEntry* adapter)
    : files_(std::move(files)), running_(std::move(running)), adapter_(adapter) {}

void TcpipSetupForm::load() {
  ports = runningPortLines(files_.workDir, running_);
  selected = -1;
  // DIALUP is tested first and wins when both flags are set.
  if (profile::getInt("MAIN", "DIALUP", 0, files_.mainSettingsPath) != 0)
    choose(Mode::Dialup);
  else if (profile::getInt("MAIN", "TCPIP", 0, files_.mainSettingsPath) != 0)
    choose(Mode::Tcpip);
  else
    choose(Mode::None);
}

// Keeps the rule that the "All Ports Use" line is last in the list in Tcpip mode and absent
// otherwise. The list is adjusted before the values load, because both loaders check the stored
// port against its size. Choosing Dialup or Tcpip replaces edited fields with stored values.
void TcpipSetupForm::choose(Mode m) {
  mode = m;
  bool hasAll = !ports.empty() && ports.back() == kAllPorts;
  if (m == Mode::Tcpip && !hasAll) ports.push_back(kAllPorts);
  if (m != Mode::Tcpip && hasAll) {
    ports.pop_back();
    if (selected >= int(ports.size())) selected = -1;
  }
  if (m == Mode::Dialup) loadDialup();
  if (m == Mode::Tcpip) loadTcpip();
}

void TcpipSetupForm::loadDialup() {
  const std::string f = files_.dialupFile();
  loadDialupValues(f, myCall, serverCall, myIp, serverIp);
  int p = profile::getInt("DIALUP", "PORT", 0, f);
  selected = (p >= 0 && p < int(ports.size())) ? p : -1;
}

void TcpipSetupForm::loadTcpip() {
  const std::string f = tcpipFile();
  passAll = profile::getInt("ETHER", "PASSALL", 1, f) != 0;
  // Deviation: [ETHER] PORT holds what the adapter reads - 0 for all radio
  // ports, n for radio port n-1 - so the list shows "All Ports Use" for 0
  // and the port otherwise (a stored port the engine does not run selects
  // port 1, as the adapter falls back to it).
  int p = profile::getInt("ETHER", "PORT", 0, f);
  // Index of the "All Ports Use" line, which choose() has already appended. With two radio ports
  // it is 2: stored 0 selects 2, stored 2 selects 1, and stored 5 falls back to 0.
  int all = int(ports.size()) - 1;
  if (p <= 0)
    selected = all;
  else
    selected = (p - 1 < all) ? p - 1 : (all > 0 ? 0 : all);
  myCall = profile::getString("ETHER", "MYCALL", "QQ0KVX", 20, f);
  pacLen = profile::getString("ETHER", "PACLEN", "1514", 20, f);
}

bool TcpipSetupForm::enabled(int id) const {
  auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  // The range 103 to 115 covers both dial-up callsigns, both addresses and their labels; 126 to
  // 129 below includes the packet length and the routes.
  bool dialupPart = id == kPort || id == kPortLabel || id == kMyCallLabel || in(id, 103, 115);
  bool tcpipPart = id == kPort || id == kPortLabel || id == kMyCallLabel || id == kMyCall ||
                   in(id, 126, 129) || id == kPassAll;
  switch (mode) {
    case Mode::Dialup:
      return dialupPart;
    case Mode::Tcpip:
      return tcpipPart;
    case Mode::None:
      return !(dialupPart || tcpipPart);
  }
  return false;
}

// Checks just the fields that the current mode stores, so a bad packet length does not block a
// switch to Dialup or None.
Outcome TcpipSetupForm::validate() const {
  if (mode == Mode::Dialup)
    return checkCalls(myCall, kMyCall, serverCall, kServerCall, myIp, kMyIpIds, serverIp,
                      kServerIpIds);
  if (mode == Mode::Tcpip) {
    if (!validCall(myCall)) return callRefusal("MyCall", kMyCall);
    if (!numberField(pacLen, 64, 65535)) return numberRefusal("PacLen", 64, 65535, kPacLen);
  }
  return Outcome::success();
}

TcpipSetupForm::Result TcpipSetupForm::apply() {
  Result r;
  if (Outcome v = validate(); !v) {
    r.outcome = v;
    return r;
  }
  const std::string& mainIni = files_.mainSettingsPath;
  SettingsWriter w;
  if (mode == Mode::Dialup) {
    // The other mode's flag is cleared before this one is set, as in the Tcpip branch.
    w.write("MAIN", "TCPIP", "0", mainIni);
    w.write("MAIN", "DIALUP", "1", mainIni);
    const std::string f = files_.dialupFile();
    writeDialupValues(w, f, myCall, serverCall, myIp, serverIp);
    w.writeInt("DIALUP", "PORT", selected >= 0 ? selected : 0, f);
    w.write("TNC", "TYPE", "KVXDIALUP", f);
    w.write("TNC", "KISSSUBTYPE", "KISS", f);
    w.write("TNC", "FREQUENCY", "KVX DIALUP", f);
    r.restartNotice = w.ok();
  } else if (mode == Mode::Tcpip) {
    w.write("MAIN", "DIALUP", "0", mainIni);
    w.write("MAIN", "TCPIP", "1", mainIni);
    const std::string f = tcpipFile();
    w.write("ETHER", "MYCALL", cut(myCall, 19), f);
    w.write("ETHER", "PACLEN", cut(pacLen, 9), f);
    int all = int(ports.size()) - 1;
    bool allPorts = selected < 0 || selected >= all;
    // The file counts ports from 1 and keeps 0 for all ports, while the hardware address uses the
    // zero-based index. Selecting the second port stores 2 but maps the address with 1.
    int stored = allPorts ? 0 : selected + 1;
    w.writeInt("ETHER", "PORT", stored, f);
    std::array<uint8_t, 6> hw = adapterHardwareAddress(myCall, allPorts ? 0 : selected);
    // Deviation: the address is stored as text ("c0:a4:..."); its raw bytes
    // may hold a zero or a line break, which a settings file cannot keep.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", hw[0], hw[1], hw[2], hw[3],
                  hw[4], hw[5]);
    w.write("ETHER", "MYHARD", text, f);
    w.write("ETHER", "PASSALL", passAll ? "1" : "0", f);
    w.write("TNC", "TYPE", "KVXTCPIP", f);
    w.write("TNC", "KISSSUBTYPE", "KISS", f);
    w.write("TNC", "FREQUENCY", "KVX TCPIP", f);
    // The interface is touched only after every write succeeded. A missing adapter or a failed
    // set() is reported in adapterMessage and leaves the outcome a success, since the settings are
    // stored.
    if (w.ok() && adapter_) {
      // The length is read back from the file, so the interface gets the number that was stored.
      uint32_t len = uint32_t(profile::getInt("ETHER", "PACLEN", 1514, f));
      if (!adapter_->installed())
        r.adapterMessage = "You Have to Install first QQ0KVX TCPIP Adapter!";
      else
        r.adapterMessage = adapter_->set(hw, len);
    }
    r.restartNotice = w.ok();
  } else {
    w.write("MAIN", "DIALUP", "0", mainIni);
    w.write("MAIN", "TCPIP", "0", mainIni);
  }
  r.outcome = w.outcome();
  return r;
}

}  // namespace kvx::setup
