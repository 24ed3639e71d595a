// kvxdde as a script uses it, against a real engine on kvxsim's channel
// with the echoing station QQ9SIM: lines piped in before the engine is
// even up all go out and come back, the session ends when everything was
// acknowledged, and the failures a script meets are told apart.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/sim_engines.h"

namespace kvx {
namespace {

using namespace simtest;

// kvxpe with its port 1 on the channel's TNC (and any further ports idle),
// started but not waited for: the clients below must wait for it
// themselves.
struct StartingEngine {
  explicit StartingEngine(const std::string& tnc, int ports = 1) {
    work.write("KVXPE.INI", "[MAIN]\nPORTS=" + std::to_string(ports) + "\n[COMPORTS]\nCOM1=" + tnc +
                                "\n[TNC]\nTIMER=20\n");
    work.write("port0.ini",
               "[TNC]\nTYPE=KISS\nAUTO=0\nTXDELAY=1\nTXTAIL=4\nPERSIST=160\nSLOTIME=2\n"
               "TIMER1=1\nTIMER2=1\nRETRIES=3\n[COMMUNICATION]\nPORT=COM1\n");
    proc = test::startEngine(work.path(), runtime.path());
  }
  std::map<std::string, std::string> env() const { return {{"XDG_RUNTIME_DIR", runtime.path()}}; }
  std::unique_ptr<test::Process> client(const std::vector<std::string>& args) const {
    return std::make_unique<test::Process>("kvxdde", args, work.path(), env());
  }
  test::TempDir work, runtime;
  std::unique_ptr<test::Process> proc;
};

TEST(KvxddeScripted, PipedLinesAllGoOutAndComeBackAndTheExitSaysSo) {
  SimChannel sim(1, {"--bitrate", "9600", "--station", "QQ9SIM", "--welcome", "Welcome"});
  ASSERT_EQ(sim.tncs().size(), 1u) << sim.proc().err();
  StartingEngine engine(sim.tncs()[0]);
  // Both clients start with the engine, and the whole input is there (and
  // ended) before any link exists.
  auto monitor = engine.client({"monitor"});
  auto chat = engine.client({"connect", "--call", "qq1ab", "--quiet", "2", "QQ9SIM"});
  std::string input, echo;
  // More lines than a window: the bursts both ways end in polls.
  for (int i = 0; i < 20; ++i) {
    input += "line " + std::to_string(i) + "\n";
    echo += "line " + std::to_string(i) + "\n";
  }
  // And a line longer than one record of the local interface holds.
  const std::string longLine = std::string(3000, 'x') + "\n";
  input = longLine + input;
  echo = longLine + echo;
  chat->input(input);
  chat->closeInput();

  ASSERT_EQ(chat->wait(60000), 0) << chat->err() << engine.proc->err() << sim.proc().out();
  EXPECT_EQ(chat->out(), "*** CONNECTED With Station QQ9SIM\nWelcome\n" + echo +
                             "*** DISCONNECTED From Station QQ9SIM\n");
  EXPECT_NE(chat->err().find("kvxdde: connecting to QQ9SIM on port 1 as QQ1AB\n"),
            std::string::npos)
      << chat->err();
  // The channel carried the connect, the data, then the disconnect.
  const std::string air = sim.proc().out();
  const size_t sabm = air.find("QQ1AB>QQ9SIM"), data = air.find("line 19"),
               disc = air.rfind("DISC");
  EXPECT_LT(sabm, data) << air;
  EXPECT_LT(data, disc) << air;

  // The monitor shows each frame with one line end: the record's payload
  // ends in CR CR, which is no blank line.
  ASSERT_TRUE(monitor->waitOut("line 19", 10000)) << monitor->err();
  EXPECT_EQ(monitor->out().find("\n\n"), std::string::npos) << monitor->out();
  EXPECT_NE(monitor->out().find(":Fm QQ1AB To QQ9SIM <I"), std::string::npos) << monitor->out();

  // More unproto lines than the port's transmit queue takes at once: the
  // engine refuses them while it is full, kvxdde holds them back, and every
  // one goes out.
  std::string many;
  for (int i = 0; i < 150; ++i) many += "unproto " + std::to_string(i) + "\n";
  auto unproto = engine.client({"unproto", "--from", "QQ1AB"});
  unproto->input(many);
  unproto->closeInput();
  EXPECT_EQ(unproto->wait(60000), 0) << unproto->err();
  EXPECT_TRUE(monitor->waitOut("\nunproto 149\n", 30000)) << monitor->out();
  EXPECT_EQ(monitor->stop(SIGTERM, 5000), 128 + SIGTERM);
}

TEST(KvxddeScripted, TheFailuresAScriptMeetsAreToldApart) {
  test::TempDir empty;
  const std::map<std::string, std::string> noEngine{{"XDG_RUNTIME_DIR", empty.path()}};
  const struct {
    std::vector<std::string> args;
    int exit;
    std::string says;
  } offline[] = {
      {{"ports"}, 1, "kvxdde: no engine is running: there is no " + empty.path() + "/kvx/"},
      {{"connect", "--call", "QQ1ABCD", "QQ9SIM"}, 2, "--call QQ1ABCD is not a callsign"},
      {{"ports", "--port", "0"}, 2, "--port takes a radio port from 1 to 10"},
      {{"monitor", "now"}, 2, "monitor takes no argument now"},
  };
  for (const auto& c : offline) {
    test::Process p("kvxdde", c.args, empty.path(), noEngine);
    EXPECT_EQ(p.wait(10000), c.exit) << c.args[0];
    EXPECT_TRUE(p.waitErr(c.says, 2000)) << p.err();
  }

  SimChannel sim(1, {"--bitrate", "9600", "--station", "QQ9SIM"});
  ASSERT_EQ(sim.tncs().size(), 1u) << sim.proc().err();
  StartingEngine engine(sim.tncs()[0], 2);
  // A station that is not there: the connect requests are repeated, and
  // said to be, while QQ1AB stays registered.
  auto holder = engine.client({"connect", "--call", "QQ1AB", "QQ9NOT"});
  ASSERT_TRUE(holder->waitErr("trying again (attempt 2)", 30000)) << holder->err();
  auto second = engine.client({"connect", "--call", "QQ1AB", "QQ9SIM"});
  EXPECT_EQ(second->wait(10000), 1);
  EXPECT_TRUE(
      second->waitErr("kvxdde: the engine refused the callsign QQ1AB: another client", 2000))
      << second->err();
  // An interrupt ends the attempt at once: nothing was sent, so 1.
  EXPECT_EQ(holder->stop(SIGTERM, 10000), 1) << holder->err();
  EXPECT_TRUE(holder->waitErr("interrupted: no connection was made", 2000)) << holder->err();
  // The port asked for is checked against the engine's, and an idle one
  // is said to be before anything is sent on it.
  auto wrongPort = engine.client({"heard", "--call", "QQ1AB", "--port", "3"});
  EXPECT_EQ(wrongPort->wait(10000), 1);
  EXPECT_TRUE(wrongPort->waitErr("there is no port 3: the engine has 2 radio ports", 2000))
      << wrongPort->err();
  auto idle = engine.client({"unproto", "--from", "QQ1AB", "--port", "2", "hello"});
  EXPECT_EQ(idle->wait(10000), 1);
  EXPECT_TRUE(idle->waitErr("kvxdde: port 2 is idle (Port2 ", 2000)) << idle->err();
}

}  // namespace
}  // namespace kvx
