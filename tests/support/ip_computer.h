// What the IP-over-AX.25 tests and benchmarks run: kvxsim with two TNCs,
// and "computers", each a network namespace with the adapter's interface
// (TUN for the dial-up adapter, TAP for the Ethernet adapter) made
// beforehand as an operator makes it, and an engine in it whose port 1 is
// on a kvxsim TNC.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/net_namespace.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace kvx::test {

// kvxsim with two TNCs on ptys (and its monitor on its standard output).
class TwoTncChannel {
 public:
  TwoTncChannel(int bitRate, int dcdDelayMs);
  const std::vector<std::string>& tncs() const { return tncs_; }
  Process& proc() { return *proc_; }

 private:
  TempDir dir_;
  std::unique_ptr<Process> proc_;
  std::vector<std::string> tncs_;
};

struct IpComputerConfig {
  std::string tag;   // the namespace's name part
  std::string tnc;   // the [COMPORTS] value of port 1
  std::string call;  // the adapter's MYCALL
  std::string ip;    // dotted, on a /8
  bool ether = false;
  int mtu = 0;  // the interface's MTU, 0: the kernel's default
  // [TNC] keys of port 1 (the channel access of its transmitter).
  std::string portKeys = "AUTO=0\nTXDELAY=1\nTXTAIL=4\nPERSIST=160\nSLOTIME=2\n";
};

class IpComputer {
 public:
  explicit IpComputer(const IpComputerConfig& c);
  // The engine holds the adapter's interface (it has a carrier then).
  bool ready(int ms = 30000);
  const NetNamespace& ns() const { return ns_; }
  Process& proc() { return *proc_; }
  // What went wrong making it, if anything.
  const std::string& problem() const { return problem_; }

 private:
  NetNamespace ns_;
  std::string problem_;
  TempDir work_, runtime_;
  std::unique_ptr<Process> proc_;
};

}  // namespace kvx::test
