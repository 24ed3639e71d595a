// Card ports end to end: kvxpe opens its card drivers by device name
// through [DEVICES], here kvxsim's card drivers on Unix sockets, and the
// ports hear and send on the simulated channel; a driver that refuses its
// configuration leaves its port idle with the family's message; a driver
// that vanishes is reported once.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/running_engine.h"
#include "tests/support/socket_client.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

constexpr int kWaitMs = 30000;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// An engine in a directory of its own with the given port files, its TCP
// interface for the test's client, its monitor on standard output.
class Engine {
 public:
  Engine(const std::string& mainKeys, const std::vector<std::string>& ports,
         const std::map<std::string, std::string>& files = {})
      : port_(test::freeTcpPort()) {
    for (const auto& [name, content] : files) work_.write(name, content);
    work_.write("KVXPE.INI", "[MAIN]\nPORTS=" + std::to_string(ports.size()) + "\n" + mainKeys +
                                 "[TCPIPINTERCONNECT]\nENABLE=1\nPORT=" + std::to_string(port_) +
                                 "\n[TNC]\nTIMER=20\n");
    for (size_t i = 0; i < ports.size(); ++i)
      work_.write("port" + std::to_string(i) + ".ini", ports[i]);
    proc_ = test::startEngine(work_.path(), runtime_.path(), {"--monitor"});
    if (test::engineReady(*proc_) && client_.connect(port_, kWaitMs))
      client_.send(0, 'X', "QQ1AA", "");
  }
  bool up() const { return client_.connected(); }
  std::string portList() {
    client_.send(0, 'G', "QQ1AA", "");
    test::SocketFrame f;
    return client_.readKind('G', f, kWaitMs) ? f.text() : "";
  }
  test::SocketClient& client() { return client_; }
  test::Process& proc() { return *proc_; }
  const test::TempDir& dir() const { return work_; }

 private:
  int port_;
  test::TempDir work_, runtime_;
  std::unique_ptr<test::Process> proc_;
  test::SocketClient client_;
};

const char* kQuick = "TXDELAY=1\nTXTAIL=4\nPERSIST=255\nSLOTIME=1\nAUTO=0\n";

TEST(CardPorts, ADrsiCardsPortsShareItsDriverAndHearAndSendOnTheirChannels) {
  test::TempDir simDir;
  const std::string sock = simDir.file("drsi.sock");
  test::Process sim(
      "kvxsim",
      {"--card", "drsi=" + sock, "--channels", "3", "--station", "QQ9SIM", "--beacon", "2",
       "--beacon-text", "hello", "--bitrate", "100000", "--dcd-delay", "1", "--monitor"},
      simDir.path());
  ASSERT_TRUE(sim.waitOut("DRSI " + sock, kWaitMs)) << sim.err();
  // Port 1: card 1 channel A, its channel B is port 3 (a secondary port);
  // port 2: card 2 channel A.
  Engine e("[DEVICES]\nKVXDRSI.VXD=unix:" + sock + "\n",
           {std::string("[TNC]\nTYPE=DRSI\nKISSID=0\n") + kQuick +
                "[COMMUNICATION]\nCOMBASE=300\nIRQ=7\n[DUALPORT]\nSECONDPORT=2\n",
            std::string("[TNC]\nTYPE=DRSI\nKISSID=32\n") + kQuick +
                "[COMMUNICATION]\nCOMBASE=380\nIRQ=5\nCHANB=9600\n",
            std::string("[TNC]\nTYPE=DRSI\nKISSID=16\n") + kQuick +
                "[DUALPORT]\nSERIALPORT=DISABLE\nMAINPORT=0\n"});
  ASSERT_TRUE(e.up()) << e.proc().err();
  const std::string list = e.portList();
  EXPECT_EQ(list.find("IDLE"), std::string::npos) << list;
  EXPECT_EQ(list.substr(0, 2), "3;") << list;
  // Each card's own configuration; the secondary port sends none.
  EXPECT_TRUE(sim.waitOut("DRSI: configuration 00030700b004b004 answered 1", kWaitMs)) << sim.out();
  EXPECT_TRUE(sim.waitOut("DRSI: configuration 80030500b0048025 answered 1", kWaitMs)) << sim.out();

  // The beacon is heard on all three channels, each on its own port.
  ASSERT_TRUE(test::waitFor(kWaitMs, [&] {
    const std::string m = e.proc().out();
    return m.find(" 1:Fm QQ9SIM To BEACON") != std::string::npos &&
           m.find(" 2:Fm QQ9SIM To BEACON") != std::string::npos &&
           m.find(" 3:Fm QQ9SIM To BEACON") != std::string::npos;
  })) << e.proc().out();

  // What a port sends goes out on its channel: card 2 channel A is the
  // driver's third transmitter, card 1 channel B its second.
  e.client().send(1, 'M', "QQ1AA", "CQ", "card two");
  e.client().send(2, 'M', "QQ1AA", "CQ", "channel B");
  EXPECT_TRUE(sim.waitOut("DRSI.3 QQ1AA>CQ UI", kWaitMs)) << sim.out();
  EXPECT_TRUE(sim.waitOut("DRSI.2 QQ1AA>CQ UI", kWaitMs)) << sim.out();

  // The driver goes away: the engine says so once and carries on.
  ASSERT_EQ(sim.stop(SIGKILL, 10000), 128 + SIGKILL);
  EXPECT_TRUE(e.proc().waitErr("Driver Stopped Working!", kWaitMs)) << e.proc().err();
  // Its three ports go on without it and say nothing more.
  for (int p = 0; p < 3; ++p) e.client().send(uint8_t(p), 'M', "QQ1AA", "CQ", "anybody?");
  EXPECT_EQ(e.portList().substr(0, 2), "3;");
  EXPECT_EQ(count(e.proc().err(), "Driver Stopped Working!"), 1u) << e.proc().err();
  EXPECT_TRUE(e.client().connected());
  EXPECT_EQ(e.portList().substr(0, 2), "3;");
}

TEST(CardPorts, ADriverThatRefusesItsConfigurationLeavesThePortIdleWithTheFamilysMessage) {
  test::TempDir simDir;
  struct Row {
    const char* family;  // kvxsim's name
    const char* type;    // the port file's TYPE
    const char* device;
    int status;           // -1: the family's success
    const char* message;  // the message's first line; null where the table below says
  } rows[] = {
      {"baycom", "BayCom", "KVXBAY.VXD", 4, "Baycom Driver Not Installed!"},
      {"drsi", "DRSI", "KVXDRSI.VXD", 0, "DRSI Driver Not Installed!"},
      {"yam", "YAM", "KVXYAM.VXD", 7, "KVXYAM Driver Not Installed!"},
      {"petscc", "PetSCC", "KVXPTSCC.VXD", 2, "PetSCC Card Not Found!"},
      {"picpar", "PICPAR", "kvxpicpr.vxd", 3, "PICPAR/BP96 Driver Not Installed!"},
      {"psa", "PSA", "KVXPSA.VXD", -1, nullptr},  // its firmware file is missing
      {"qq5mod", "QQ5MOD", "KVXMOD.vxd", -1, nullptr},
  };
  std::vector<std::string> args = {"--monitor"}, ports;
  std::string devices = "[DEVICES]\n";
  for (const Row& r : rows) {
    const std::string sock = simDir.file(std::string(r.family) + ".sock");
    args.insert(args.end(), {"--card", std::string(r.family) + "=" + sock});
    if (r.status >= 0) args.insert(args.end(), {"--status", std::to_string(r.status)});
    devices += std::string(r.device) + "=unix:" + sock + "\n";
    ports.push_back(std::string("[TNC]\nTYPE=") + r.type + "\n[COMMUNICATION]\nBAUD=9600\n");
  }
  // A family without an entry: its driver is not installed.
  ports.push_back("[TNC]\nTYPE=USCC\n");
  test::Process sim("kvxsim", args, simDir.path());
  ASSERT_TRUE(sim.waitOut("QQ5MOD " + simDir.file("qq5mod.sock"), kWaitMs)) << sim.err();
  Engine e(devices, ports, {{"YAM1111.MCS", ":0400000001020304F2\n:00000001FF\n"}});
  ASSERT_TRUE(e.up()) << e.proc().err();
  const std::string list = e.portList();
  const std::string err = e.proc().err();
  for (const char* want :
       {"KVX Packet Engine: Baycom Driver Not Installed!\n Port Trap Failed!!",
        "KVX Packet Engine: DRSI Driver Not Installed!\n Tnc Will Be IDLE!!",
        "KVX Packet Engine: KVXYAM Driver Not Installed!\n Yam did not Initialize (DONE Low)!!",
        "KVX Packet Engine: PetSCC Card Not Found!\n Tnc Will Be IDLE!!",
        "KVX Packet Engine: PICPAR/BP96 Driver Not Installed!\n Timer ini Failed!!",
        "KVX Packet Engine: FIRM9600.DSP\nNot Found.Tnc will be IDLE!!",
        "KVX Packet Engine: KvxUSCC.vxd Not Found!\n Tnc Will Be IDLE!!"})
    EXPECT_EQ(count(err, want), 1u) << want << "\n" << err;
  for (int n = 1; n <= 8; ++n) {
    const bool idle = list.find("Port" + std::to_string(n) + " ") != std::string::npos &&
                      list.find("Port" + std::to_string(n) + " with") == std::string::npos;
    EXPECT_EQ(idle, n != 7) << n << ": " << list;  // QQ5MOD opens
  }
  // The YAM modem's configuration carried the file's image; the PSA card's
  // was never sent.
  EXPECT_TRUE(sim.waitOut("YAM: configuration 03f80203000102030400", kWaitMs)) << sim.out();
  EXPECT_TRUE(sim.waitOut("(20003 bytes) answered 7", kWaitMs)) << sim.out();
  EXPECT_EQ(sim.out().find("PSA: configuration"), std::string::npos) << sim.out();
}

}  // namespace
}  // namespace kvx
