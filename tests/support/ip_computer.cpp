/*
 * Sets up the processes of an IP-over-radio test. The channel starts kvxsim and learns its pty
 * paths from a file that it writes; a computer makes its interface inside a namespace, writes the
 * engine's settings and only then starts the engine there. A failure on the way is kept as text
 * and leaves the computer without a process.
 */
#include "tests/support/ip_computer.h"

#include <fstream>

namespace kvx::test {

namespace {

uint32_t numeric(const std::string& dotted) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  std::sscanf(dotted.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
  return a << 24 | b << 16 | c << 8 | d;
}

}  // namespace

TwoTncChannel::TwoTncChannel(int bitRate, int dcdDelayMs) {
  proc_ = std::make_unique<Process>(
      "kvxsim",
      std::vector<std::string>{"--ptys", "2", "--paths", dir_.file("tncs"), "--bitrate",
                               std::to_string(bitRate), "--dcd-delay", std::to_string(dcdDelayMs),
                               "--monitor"},
      dir_.path());
  waitFor(30000, [&] {
    std::ifstream in(dir_.file("tncs"));
    // Each try reads the file afresh, so a half-written list leaves no duplicates behind.
    tncs_.clear();
    for (std::string l; std::getline(in, l);) tncs_.push_back(l);
    return tncs_.size() == 2;
  });
}

IpComputer::IpComputer(const IpComputerConfig& c) : ns_(c.tag) {
  const char* mode = c.ether ? "tap" : "tun";
  std::string out;
  // The chain stops at the first failure, so out holds the output of the command that failed. With
  // no process made, ready() is false and proc() must not be called.
  if (!ns_.made() || !ns_.ipCommand({"tuntap", "add", "dev", "kvx0", "mode", mode}, &out) ||
      !ns_.ipCommand({"addr", "add", c.ip + "/8", "dev", "kvx0"}, &out) ||
      (c.mtu > 0 && !ns_.ipCommand({"link", "set", "kvx0", "mtu", std::to_string(c.mtu)}, &out)) ||
      !ns_.ipCommand({"link", "set", "kvx0", "up"}, &out)) {
    problem_ = "cannot make the interface: " + out;
    return;
  }
  work_.write("KVXPE.INI", std::string("[MAIN]\nPORTS=1\n") +
                               (c.ether ? "TCPIP=1\n" : "DIALUP=1\n") +
                               "[COMPORTS]\nCOM1=" + c.tnc + "\n[TNC]\nTIMER=20\n");
  work_.write("port0.ini", "[TNC]\nTYPE=KISS\n" + c.portKeys + "[COMMUNICATION]\nPORT=COM1\n");
  if (c.ether)
    work_.write("kvxtcpip.ini", "[TNC]\nTYPE=KVXTCPIP\n[ETHER]\nMYCALL=" + c.call +
                                    "\nPORT=1\nPASSALL=0\nINTERFACE=kvx0\n");
  else
    work_.write("kvxDialup.ini", "[TNC]\nTYPE=KVXDIALUP\n[DIALUP]\nMYCALL=" + c.call +
                                     "\nMYIP=" + std::to_string(numeric(c.ip)) +
                                     "\nSERVER=QQ9GW\nPORT=0\nINTERFACE=kvx0\n");
  // The program started is ip itself, which enters the namespace and then runs the engine.
  proc_ = std::make_unique<Process>(
      NetNamespace::ip(), ns_.exec(binDir() + "/kvxpe", {"--headless", "--monitor"}), work_.path(),
      std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", runtime_.path()}});
}

// The constructor's "up" alone is not enough: LOWER_UP needs a carrier, which a TUN or TAP
// interface has only while a program holds it.
bool IpComputer::ready(int ms) {
  return proc_ && waitFor(ms, [&] {
           std::string out;
           return ns_.ipCommand({"link", "show", "kvx0"}, &out) &&
                  out.find("LOWER_UP") != std::string::npos;
         });
}

}  // namespace kvx::test
