// kvxpe as a process: start-up in a working directory, the files it
// writes, one engine per user, the console monitor and shutdown by signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>

#include "common/platform/profile.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/process.h"
#include "tests/support/running_engine.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

using test::Process;
using test::TempDir;

struct EngineProcess : testing::Test {
  TempDir work, runtime;
  std::map<std::string, std::string> env() const {
    return {{"XDG_RUNTIME_DIR", runtime.path()}, {"TZ", "UTC"}, {"LANG", "de_DE.UTF-8"}};
  }
};

TEST_F(EngineProcess, StartsWritesItsSettingsAndStopsOnSigterm) {
  test::RunningEngine engine(work.path(), runtime.path(), {}, env());
  ASSERT_TRUE(engine.ready()) << engine->err();
  Process& p = engine.process();
  EXPECT_EQ(profile::getString("TCPIPINTERCONNECT", "ENABLE", "", 4, work.file("KVXPE.INI")), "0");
  // A second engine of the same user says so and ends at once with 1.
  Process second("kvxpe", {"--headless"}, work.path(), env());
  EXPECT_EQ(second.wait(10000), 1);
  EXPECT_EQ(second.err(), "kvxpe: another engine is already running for this user (lock file " +
                              runtime.file("kvx/kvxpe.lock") + ")\n");
  EXPECT_TRUE(p.running());
  EXPECT_EQ(p.stop(SIGTERM, 10000), 0);
  const std::string ini = work.file("KVXPE.INI");
  EXPECT_EQ(profile::getString("TNC", "GMT", "", 4, ini), "0");
  EXPECT_EQ(profile::getString("TNC", "MONITORFORMAT", "", 4, ini), "0");
  EXPECT_EQ(profile::getString("LANGUAGE", "LANGUAGE", "", 8, ini), "1031");
}

TEST_F(EngineProcess, ThreePortsTakeThreeSeconds) {
  work.write("KVXPE.INI", "[MAIN]\nPORTS=3\n");
  auto start = std::chrono::steady_clock::now();
  test::RunningEngine engine(work.path(), runtime.path(), {}, env());
  ASSERT_TRUE(engine.ready()) << engine->err();
  Process& p = engine.process();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(p.stop(SIGINT, 10000), 0);
}

TEST_F(EngineProcess, MonitorsATncOnTheConsole) {
  test::FakeTnc tnc;
  work.write("KVXPE.INI", "[MAIN]\nPORTS=1\n[COMPORTS]\nCOM1=" + tnc.device() + "\n");
  work.write("port0.ini", "[COMMUNICATION]\nPORT=COM1\n");
  test::RunningEngine engine(work.path(), runtime.path(), {"--monitor"}, env());
  ASSERT_TRUE(engine.ready()) << engine->err();
  Process& p = engine.process();
  // The TNC is woken and set up; then it hears a frame.
  ASSERT_TRUE(test::waitFor(10000, [&] { return tnc.frames().size() >= 6; }));
  EXPECT_EQ(tnc.receivedText().substr(0, 17), "\r\rKISS ON\rRESTART");
  tnc.feed(test::kissFrame(test::uiFrame("QST", "QQ3EF-7", "line one\rline two")));
  ASSERT_TRUE(p.waitOut("line two", 10000)) << p.out() << p.err();
  const std::string out = p.out();
  EXPECT_NE(out.find(" 1:Fm QQ3EF-7 To QST <UI pid=F0 Len=17 >["), std::string::npos) << out;
  EXPECT_NE(out.find("]\nline one\nline two\n\n"), std::string::npos) << out;
  tnc.clearReceived();
  EXPECT_EQ(p.stop(SIGTERM, 10000), 0);
  // The TNC leaves KISS mode when the engine stops.
  ASSERT_TRUE(tnc.waitReceived(4, 5000));
  EXPECT_EQ(tnc.received(), (std::vector<uint8_t>{0xC0, 0xFF, 0xC0, '\r'}));
}

TEST_F(EngineProcess, HeadlessBoxesGoToStderr) {
  work.write("KVXPE.INI", "[MAIN]\nPORTS=1\n[COMPORTS]\nCOM1=/dev/no-such-tnc\n");
  work.write("port0.ini", "[COMMUNICATION]\nPORT=COM1\n");
  Process p("kvxpe", {"--headless"}, work.path(), env());
  ASSERT_TRUE(p.waitErr("OpenComm: Delete All Ports ?", 10000)) << p.err();
  EXPECT_NE(p.err().find("COM1:: Can't Open Serial Port\n Tnc Will Be IDLE!!"), std::string::npos);
  // The console answers No: the ports stay, the engine runs on.
  EXPECT_TRUE(p.running());
  EXPECT_EQ(p.stop(SIGTERM, 10000), 0);
  EXPECT_EQ(profile::getInt("MAIN", "PORTS", 0, work.file("KVXPE.INI")), 1);
}

// The engine reads a settings file with a byte order mark and lone CRs as
// line ends and writes it back in that form; a read-only one, or a FIFO in
// its place, it reads (or not), says so once and leaves as it is.
TEST_F(EngineProcess, SettingsFilesKeepTheirFormAndAreNeverForced) {
  const std::string ini = work.file("KVXPE.INI");
  work.write("KVXPE.INI", "\xEF\xBB\xBF[TNC]\rMONITORFORMAT=2\rGMT=1\r");
  {
    test::RunningEngine engine(work.path(), runtime.path(), {}, env());
    ASSERT_TRUE(engine.ready()) << engine->err();
    Process& p = engine.process();
    EXPECT_EQ(p.stop(SIGTERM, 10000), 0);
    const std::string text = work.read("KVXPE.INI");
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(profile::getInt("TNC", "MONITORFORMAT", 0, ini), 2);
    EXPECT_EQ(profile::getInt("TNC", "GMT", 0, ini), 1);
    // Nothing said about the file (the start-up summary names it only).
    EXPECT_EQ(p.err().find(ini), std::string::npos) << p.err();
    EXPECT_NE(p.err().find("kvxpe: ready\n"), std::string::npos) << p.err();
  }
  const std::string kept = "[MAIN]\nPORTS=0\n";
  struct Row {
    const char* name;
    std::function<void()> make;
    const char* said;
  } rows[] = {
      {"read-only",
       [&] {
         work.write("KVXPE.INI", kept);
         ::chmod(ini.c_str(), 0444);
       },
       " is read-only"},
      {"a FIFO",
       [&] {
         ::unlink(ini.c_str());
         ::mkfifo(ini.c_str(), 0644);
       },
       " cannot be read (it is not a regular file)"},
  };
  for (const Row& r : rows) {
    ::unlink(ini.c_str());
    r.make();
    struct stat before {};
    ::stat(ini.c_str(), &before);
    Process p("kvxpe", {"--headless"}, work.path(), env());
    ASSERT_TRUE(p.waitErr(ini + r.said, 10000)) << r.name << ": " << p.err();
    EXPECT_EQ(p.stop(SIGTERM, 10000), 0) << r.name;
    EXPECT_EQ(test::occurrences(p.err(), "KVXPE.INI: The settings file"), 1u)
        << r.name << ": " << p.err();
    struct stat after {};
    ::stat(ini.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino) << r.name;
    EXPECT_EQ(after.st_mode, before.st_mode) << r.name;
  }
  ::chmod(work.file("KVXPE.INI").c_str(), 0644);
}

// A start that fails says what failed, with the path and the reason, and
// ends with status 1.
TEST_F(EngineProcess, StartFailuresAreSaidAndEndWithOne) {
  const std::string kvx = runtime.file("kvx");
  runtime.write("file", "x");
  ::mkdir(runtime.file("foreign").c_str(), 0700);
  ::mkdir(runtime.file("foreign/kvx").c_str(), 0700);
  ::chown(runtime.file("foreign/kvx").c_str(), 65534, 65534);
  // A socket path in a directory this deep passes what a socket can name.
  std::string deep = runtime.path();
  while (deep.size() < 110) {
    deep += "/deeper";
    ::mkdir(deep.c_str(), 0700);
  }
  ::mkdir(kvx.c_str(), 0700);
  struct Row {
    std::string xdg, said;
    bool blockSocket = false;
  } rows[] = {
      {runtime.file("missing"), "kvxpe: cannot start: XDG_RUNTIME_DIR " + runtime.file("missing") +
                                    ": No such file or directory\n"},
      {runtime.file("file"),
       "kvxpe: cannot start: XDG_RUNTIME_DIR " + runtime.file("file") + " is not a directory\n"},
      {runtime.file("foreign"), "kvxpe: cannot start: " + runtime.file("foreign/kvx") +
                                    " belongs to user 65534, not to this one\n"},
      {deep, "kvxpe: the local client interface is not available: the runtime directory " + deep +
                 "/kvx is too long for the sockets in it"},
      {runtime.path(),
       "kvxpe: the local client interface is not available: " + kvx +
           "/QQ0KVX Packet Engine Server: a file that is not a socket is there\n",
       true},
  };
  for (const Row& r : rows) {
    if (r.xdg == runtime.file("foreign") && ::geteuid() != 0) continue;  // root gives it away
    if (r.blockSocket) runtime.write("kvx/QQ0KVX Packet Engine Server", "not a socket");
    auto e = env();
    e["XDG_RUNTIME_DIR"] = r.xdg;
    Process p("kvxpe", {"--headless"}, work.path(), e);
    EXPECT_EQ(p.wait(15000), 1) << r.xdg << ": " << p.err();
    EXPECT_NE(p.err().find(r.said), std::string::npos) << p.err();
  }
  EXPECT_EQ(runtime.read("kvx/QQ0KVX Packet Engine Server"), "not a socket");
}

// SIGINT, SIGTERM and SIGHUP end the engine in its shut-down order, also in
// the middle of start-up (about two seconds a serial port): the TNC set up
// so far gets its exit frame, the service socket goes, status 0.
TEST_F(EngineProcess, StopSignalsEndStartUpPromptly) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    std::vector<std::unique_ptr<test::FakeTnc>> tncs;
    std::string ini = "[MAIN]\nPORTS=5\n[COMPORTS]\n";
    for (int n = 0; n < 5; ++n) {
      tncs.push_back(std::make_unique<test::FakeTnc>());
      ini += "COM" + std::to_string(n + 1) + "=" + tncs.back()->device() + "\n";
      work.write("port" + std::to_string(n) + ".ini",
                 "[COMMUNICATION]\nPORT=COM" + std::to_string(n + 1) + "\n");
    }
    work.write("KVXPE.INI", ini);
    Process p("kvxpe", {"--headless"}, work.path(), env());
    // The first TNC is being set up; four more would take some eight
    // seconds.
    ASSERT_TRUE(tncs[0]->waitReceived(3, 10000)) << p.err();
    tncs[0]->clearReceived();
    EXPECT_EQ(p.stop(sig, 4000), 0) << sig << ": " << p.err();
    ASSERT_TRUE(tncs[0]->waitReceived(4, 5000)) << sig;
    const auto r = tncs[0]->received();
    EXPECT_EQ(std::vector<uint8_t>(r.end() - 4, r.end()),
              (std::vector<uint8_t>{0xC0, 0xFF, 0xC0, '\r'}))
        << sig;
    EXPECT_TRUE(tncs[4]->received().empty()) << sig;

    // Once running, the same: the service socket goes with the engine.
    work.write("KVXPE.INI", "[MAIN]\nPORTS=0\n");
    test::RunningEngine started(work.path(), runtime.path(), {}, env());
    ASSERT_TRUE(started.ready()) << started->err();
    Process& running = started.process();
    EXPECT_TRUE(runtime.exists("kvx/QQ0KVX Packet Engine Server"));
    EXPECT_EQ(running.stop(sig, 4000), 0) << sig << ": " << running.err();
    EXPECT_FALSE(runtime.exists("kvx/QQ0KVX Packet Engine Server")) << sig;
  }
}

TEST_F(EngineProcess, HelpAndBadOptions) {
  Process help("kvxpe", {"--help"}, work.path(), env());
  EXPECT_EQ(help.wait(5000), 0);
  EXPECT_NE(help.out().find("--headless"), std::string::npos);
  Process bad("kvxpe", {"--frobnicate"}, work.path(), env());
  EXPECT_EQ(bad.wait(5000), 2);
  EXPECT_NE(bad.err().find("unknown option"), std::string::npos);
}

}  // namespace
}  // namespace kvx
