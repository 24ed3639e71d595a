// The forms that set up IP over radio: the wizard selection, the dial-up
// wizard's pages, the TCP/IP setup dialog, and the helpers they share
// (IPv4 addresses as four octet fields, the ports' list lines).
//
// Addresses are stored as one unsigned 32-bit number in decimal, the first
// dotted octet most significant: 44.154.128.130 is 748322946. An octet
// field is read as a decimal number of which only the low 8 bits count.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/setup/port_list_form.h"
#include "engine/setup/settings_writer.h"

namespace kvx::setup {

using Octets = std::array<std::string, 4>;
// Four decimal octets, most significant first; all empty for 0.
Octets octetsOf(uint32_t address);
// The address of four octet fields (each read as a number, low 8 bits);
// nothing when a field is not a number.
std::optional<uint32_t> addressOf(const Octets& octets);

// The lines of the running ports, for the IP lists.
std::vector<std::string> runningPortLines(const std::string& workDir, const RunningPorts& running);

// ---- the wizard selection ("Wizzard Selection (KVXPE)") ----
// Result of the four choices in order (1 to 4), or kNothingChosen.
int wizardChoice(const std::array<bool, 4>& checked);

// ---- the dial-up wizard ----
struct DialupFiles {
  std::string workDir, mainSettingsPath;
  std::string dialupFile() const { return joinPath(workDir, "KVXDIALUP.INI"); }
};

// Page 3: callsigns and addresses.
class WizardAddressPage {
 public:
  explicit WizardAddressPage(DialupFiles files) : files_(std::move(files)) {}
  enum Id { kMyCall = 105, kServerCall = 120 };
  static constexpr std::array<int, 4> kMyIpIds = {116, 117, 118, 119};
  static constexpr std::array<int, 4> kServerIpIds = {121, 122, 123, 124};
  void load();
  Outcome next();  // stores; a refusal keeps the page
  std::string myCall, serverCall;
  Octets myIp, serverIp;

 private:
  DialupFiles files_;
};

// Page 4: the radio port.
class WizardPortPage {
 public:
  WizardPortPage(DialupFiles files, RunningPorts running)
      : files_(std::move(files)), running_(std::move(running)) {}
  enum Id { kPort = 201 };
  void load();
  Outcome next();
  std::vector<std::string> ports;
  int selected = -1;

 private:
  DialupFiles files_;
  RunningPorts running_;
};

// Page 5: Finish switches the engine to the dial-up adapter.
Outcome wizardFinish(const DialupFiles& files);

// ---- the TCP/IP setup dialog ----

// Where the TCP/IP adapter's network interface takes its hardware address
// and packet length (the stand-in for the adapter's system entry).
class AdapterEntry {
 public:
  virtual ~AdapterEntry() = default;
  // False when the adapter is not installed.
  virtual bool installed() = 0;
  // Sets the address and packet length; an error text on failure.
  virtual std::string set(const std::array<uint8_t, 6>& hardware, uint32_t packetLength) = 0;
};

// The adapter's Linux network interface (a TAP interface, named by
// [ETHER] INTERFACE of KVXTCPIP.INI, default kvx0).
class NetInterfaceEntry : public AdapterEntry {
 public:
  explicit NetInterfaceEntry(std::string name, std::string sysRoot = "/sys");
  bool installed() override;
  std::string set(const std::array<uint8_t, 6>& hardware, uint32_t packetLength) override;

 private:
  std::string name_, sysRoot_;
};

// The TCP/IP adapter's own Ethernet address: MYCALL as an AX.25 address,
// mapped with the adapter's port (0 in all-ports mode).
std::array<uint8_t, 6> adapterHardwareAddress(const std::string& myCall, int port);

class TcpipSetupForm {
 public:
  enum class Mode { Dialup, Tcpip, None };
  enum Id {
    kTcpip = 101,
    kDialup = 117,
    kNone = 118,
    kPort = 120,
    kPortLabel = 121,
    kMyCallLabel = 130,
    kMyCall = 104,
    kServerCall = 105,
    kServerCallLabel = 103,
    kMyIpLabel = 106,
    kServerIpLabel = 107,
    kPassAll = 131,
    kPacLen = 128,
    kRoutes = 129,
  };
  static constexpr std::array<int, 4> kMyIpIds = {108, 109, 110, 111};
  static constexpr std::array<int, 4> kServerIpIds = {112, 113, 114, 115};
  static constexpr const char* kAllPorts = "All Ports Use";

  TcpipSetupForm(DialupFiles files, RunningPorts running, AdapterEntry* adapter);

  void load();
  // A click on a mode's radio button: its control state and its values.
  void choose(Mode m);
  bool enabled(int id) const;
  Outcome validate() const;
  // OK. restartNotice tells whether the operator is to be told to
  // restart; adapterMessage what the adapter entry said (empty: fine).
  struct Result {
    Outcome outcome;
    bool restartNotice = false;
    std::string adapterMessage;
  };
  Result apply();

  std::string tcpipFile() const { return joinPath(files_.workDir, "KVXTCPIP.INI"); }

  Mode mode = Mode::None;
  std::vector<std::string> ports;  // list 120
  int selected = -1;
  std::string myCall, serverCall, pacLen;
  Octets myIp, serverIp;
  bool passAll = true;

 private:
  void loadDialup();
  void loadTcpip();

  DialupFiles files_;
  RunningPorts running_;
  AdapterEntry* adapter_;
};

}  // namespace kvx::setup
