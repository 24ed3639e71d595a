// What a headless engine tells its operator at start, and the words of a
// port whose device cannot be opened: one that is not there, and one the
// engine's user may not use (the engine run as another user for it).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/platform/profile.h"
#include "common/platform/version.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

using test::Process;
using test::TempDir;

TEST(EngineStartup, HeadlessSaysWhatItReadWhichDevicesAndWhereItListens) {
  TempDir work, runtime;
  test::FakeTnc tnc;
  const int tcp = test::freeTcpPort();
  work.write("KVXPE.INI", "[MAIN]\nPORTS=3\n[COMPORTS]\nCOM1=" + tnc.device() +
                              "\nCOM2=/dev/no-such-tnc\n[TCPIPINTERCONNECT]\nENABLE=1\nPORT=" +
                              std::to_string(tcp) +
                              "\nBIND=127.0.0.1\nALLOW=127.0.0.1, 10.0.0.0/8\n");
  work.write("port0.ini", "[TNC]\nTYPE=KPC3\n[COMMUNICATION]\nPORT=COM1\nBAUD=19200\n");
  work.write("port1.ini", "[COMMUNICATION]\nPORT=COM2\n");
  // port2.ini is not there.
  Process p("kvxpe", {"--headless"}, work.path(), {{"XDG_RUNTIME_DIR", runtime.path()}});
  ASSERT_TRUE(p.waitErr("kvxpe: ready\n", 20000)) << p.err();
  const std::string err = p.err();
  const std::string summary = err.substr(err.find("kvxpe: kvxpe "));
  EXPECT_EQ(summary,
            "kvxpe: kvxpe " + std::string(kProgramVersion) + " working in " + work.path() +
                "\n"
                "kvxpe: settings KVXPE.INI, port0.ini, port1.ini (not there, so their defaults: "
                "port2.ini)\n"
                "kvxpe: port 1: serial KISS TNC (TYPE=KPC3) on COM1 = " +
                tnc.device() +
                " at 19200 baud: active\n"
                "kvxpe: port 2: serial KISS TNC on COM2 = /dev/no-such-tnc at 9600 baud: idle: its "
                "device could not be opened (said above)\n"
                "kvxpe: port 3: serial KISS TNC: idle: [COMMUNICATION] PORT is 0 in port2.ini\n"
                "kvxpe: TCP interface on port " +
                std::to_string(tcp) +
                " of 127.0.0.1, for clients from 127.0.0.1/32, 10.0.0.0/8 only\n"
                "kvxpe: local interface at " +
                runtime.path() + "/kvx/QQ0KVX Packet Engine Server\nkvxpe: ready\n");
  // The box keeps its text; the detail follows on a line of its own, and
  // the box that asks says what a headless engine answered.
  EXPECT_NE(err.find("COM2:: Can't Open Serial Port\n Tnc Will Be IDLE!!\nCOM2 is /dev/no-such-tnc "
                     "([COMPORTS] COM2 of KVXPE.INI): No such file or directory. Is the TNC "
                     "plugged in and switched on?"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("OpenComm: (no window to ask in: answered No, the default)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(p.stop(SIGTERM, 10000), 0);

  // The first lines an operator types.
  Process version("kvxpe", {"--version"}, work.path());
  EXPECT_EQ(version.wait(5000), 0);
  EXPECT_TRUE(version.waitOut("kvxpe " + std::string(kProgramVersion) + " ", 2000));
  Process noDir("kvxpe", {"--headless", "--dir"}, work.path());
  EXPECT_EQ(noDir.wait(5000), 2);
  EXPECT_TRUE(noDir.waitErr("kvxpe: --dir needs the directory to work in (see --help)\n", 2000));
}

TEST(EngineStartup, ADeviceTheUserMayNotUseIsSaidWithTheGroupThatMay) {
  if (::geteuid() != 0) GTEST_SKIP() << "running the engine as another user (nobody) needs root";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  const std::vector<std::string> asNobody{"--reuid=65534", "--regid=65534", "--clear-groups"};
  // A build below a directory only its owner may enter cannot be run as
  // another user at all.
  std::vector<std::string> probe = asNobody;
  for (const char* a : {"/usr/bin/test", "-x"}) probe.push_back(a);
  probe.push_back(test::binDir() + "/kvxpe");
  if (Process("/usr/bin/setpriv", probe, "/").wait(10000) != 0)
    GTEST_SKIP() << "the user nobody cannot run " << test::binDir() << "/kvxpe";
  TempDir work, runtime;
  // A device of root and the group dialout (gid 20 on Debian), which the
  // engine's user nobody is not in.
  const std::string device = work.file("ttyTNC");
  work.write("ttyTNC", "");
  ASSERT_EQ(::chown(device.c_str(), 0, 20), 0);
  ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
  work.write("KVXPE.INI", "[MAIN]\nPORTS=1\n[COMPORTS]\nCOM1=" + device + "\n");
  work.write("port0.ini", "[COMMUNICATION]\nPORT=COM1\n");
  for (const std::string& path :
       {work.path(), work.file("KVXPE.INI"), work.file("port0.ini"), runtime.path()})
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << path;
  std::vector<std::string> args = asNobody;
  for (const std::string& a : {test::binDir() + "/kvxpe", std::string("--headless")})
    args.push_back(a);
  Process p("/usr/bin/setpriv", args, work.path(), {{"XDG_RUNTIME_DIR", runtime.path()}});
  ASSERT_TRUE(p.waitErr("kvxpe: ready\n", 20000)) << p.err();
  const std::string err = p.err();
  EXPECT_NE(err.find("COM1:: Can't Open Serial Port\n Tnc Will Be IDLE!!\nCOM1 is " + device +
                     " ([COMPORTS] COM1 of KVXPE.INI): Permission denied. The user nobody may "
                     "not use it: add the user to the group dialout (sudo usermod -aG dialout "
                     "nobody) and log in again.\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("port 1: serial KISS TNC on COM1 = " + device +
                     " at 9600 baud: idle: its device could not be opened"),
            std::string::npos)
      << err;
  EXPECT_EQ(p.stop(SIGTERM, 10000), 0);
}

// The annotated examples of docs/examples start an engine as they stand,
// with only their device (and the TCP port) pointed at this test's.
TEST(EngineStartup, TheDocumentedExamplesStartAnEngine) {
  namespace fs = std::filesystem;
  test::FakeTnc tnc;
  TempDir simDir;
  const int simPort = test::freeTcpPort();
  Process sim("kvxsim", {"--tcp", std::to_string(simPort)}, simDir.path());
  ASSERT_TRUE(sim.waitOut("TNC1 ", 10000)) << sim.err();
  const struct {
    const char* example;
    std::string device;
    std::string says;
  } cases[] = {
      {"serial-tnc", tnc.device(),
       "port 1: serial KISS TNC (TYPE=KPC3) on COM1 = " + tnc.device() + " at 9600 baud: active"},
      {"simulator", "tcp:127.0.0.1:" + std::to_string(simPort),
       "port 1: serial KISS TNC (TYPE=KISS) on COM1 = tcp:127.0.0.1:" + std::to_string(simPort) +
           " at 9600 baud: active"},
      // No sound card here: the port's devices are said, whether or not
      // they open.
      {"sound-card", tnc.device(),
       "port 1: sound card modem on input alsa:plughw:1, output alsa:plughw:1, transmitter keyed "
       "by RTS of COM1 = " +
           tnc.device() + ": "},
  };
  for (const auto& c : cases) {
    TempDir work, runtime;
    for (const auto& e :
         fs::directory_iterator(fs::path(KVX_SOURCE_DIR) / "docs/examples" / c.example))
      fs::copy_file(e.path(), fs::path(work.path()) / e.path().filename());
    const std::string ini = work.file("KVXPE.INI");
    profile::writeString("COMPORTS", "COM1", c.device, ini);
    profile::writeString("TCPIPINTERCONNECT", "PORT", std::to_string(test::freeTcpPort()), ini);
    Process p("kvxpe", {"--headless"}, work.path(), {{"XDG_RUNTIME_DIR", runtime.path()}});
    ASSERT_TRUE(p.waitErr("kvxpe: ready\n", 30000)) << c.example << ": " << p.err();
    EXPECT_NE(p.err().find("kvxpe: " + c.says), std::string::npos) << c.example << ": " << p.err();
    EXPECT_EQ(p.stop(SIGTERM, 10000), 0) << c.example;
  }
}

}  // namespace
}  // namespace kvx
