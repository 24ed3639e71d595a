// kvxpe --monitor with a console that stops reading: the engine goes on
// serving its clients, drops console lines and says how many, and stops
// promptly however stuck its console is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/support/fake_tnc.h"
#include "tests/support/process.h"
#include "tests/support/socket_client.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

// The lines dropped as the console's notes count them.
size_t dropped(const std::string& s) {
  size_t n = 0;
  for (size_t at = s.find("*** "); at != std::string::npos; at = s.find("*** ", at + 1))
    n += std::stoul(s.substr(at + 4));
  return n;
}

TEST(EngineConsole, AConsoleThatStopsReadingNeverFreezesTheEngine) {
  test::TempDir work, runtime;
  test::FakeTnc tnc;
  const int port = test::freeTcpPort();
  work.write("KVXPE.INI", "[MAIN]\nPORTS=1\n[COMPORTS]\nCOM1=" + tnc.device() +
                              "\n[TCPIPINTERCONNECT]\nENABLE=1\nPORT=" + std::to_string(port) +
                              "\n");
  work.write("port0.ini", "[COMMUNICATION]\nPORT=COM1\n");
  // The console is a FIFO that the test holds open and reads only when it
  // chooses to.
  const std::string fifo = work.file("console");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int console = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(console, 0);
  test::Process engine("/bin/sh",
                       {"-c", "exec '" + test::binDir() + "/kvxpe' --headless --monitor > console"},
                       work.path(), {{"XDG_RUNTIME_DIR", runtime.path()}});
  ASSERT_TRUE(test::waitFor(15000, [&] { return tnc.frames().size() >= 6; })) << engine.err();
  test::SocketClient client;
  ASSERT_TRUE(client.connect(port));
  // Once the port list comes back, the engine has taken the client in and
  // sends it every monitor line.
  client.send(0, 'G', "", "");
  test::SocketFrame list;
  ASSERT_TRUE(client.readKind('G', list, 10000));

  // Far more than the FIFO and the console's buffer hold, while nobody
  // reads: every line still reaches the TCP client.
  const int kFrames = 1500;
  auto flood = [&](const std::string& tag) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < kFrames; ++i) {
      const auto f = test::kissFrame(
          test::uiFrame("CQ", "QQ1AB", tag + std::to_string(i) + std::string(40, '.')));
      bytes.insert(bytes.end(), f.begin(), f.end());
    }
    tnc.feed(bytes);
    test::SocketFrame f;
    int got = 0;
    while (got < kFrames && client.readKind('U', f, 20000)) ++got;
    return got;
  };
  ASSERT_EQ(flood("first "), kFrames);

  // The console reads again: what waited, and notes that count every line
  // dropped; then the lines after them.
  std::string shown;
  auto readUntil = [&](const std::function<bool()>& done) {
    return test::waitFor(15000, [&] {
      char buf[65536];
      for (ssize_t n; (n = ::read(console, buf, sizeof buf)) > 0;) shown.append(buf, size_t(n));
      return done();
    });
  };
  const auto lines = [&] { return test::occurrences(shown, ":Fm QQ1AB To CQ <UI"); };
  ASSERT_TRUE(readUntil([&] { return lines() + dropped(shown) >= size_t(kFrames); }))
      << lines() << " " << dropped(shown);
  EXPECT_GT(dropped(shown), 0u);
  EXPECT_EQ(lines() + dropped(shown), size_t(kFrames));
  tnc.feed(test::kissFrame(test::uiFrame("CQ", "QQ1AB", "after the stall")));
  ASSERT_TRUE(readUntil([&] { return shown.find("after the stall") != std::string::npos; }));
  EXPECT_GT(shown.find("after the stall"), shown.rfind("monitor lines dropped"));

  // Stalled again, the engine still serves its client and stops at once
  // when told, giving the console a moment and no more.
  ASSERT_EQ(flood("second "), kFrames);
  EXPECT_EQ(engine.stop(SIGTERM, 15000), 0) << engine.err();
  ::close(console);
}

}  // namespace
}  // namespace kvx
