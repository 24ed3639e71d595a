// The console monitor: what it shows of a line, and that a console which
// stops reading never holds up the engine.
#include "engine/host/console_monitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

TEST(ConsoleMonitor, ControlCharactersShowAsPlaceholders) {
  const struct {
    const char* what;
    std::string line, shown;
  } cases[] = {
      {"line ends and a tab", "a\tb\rc\n", "a\tb\nc\n"},
      {"a title and a clear screen", "\x1b]0;owned\x07\x1b[2J", "^[]0;owned^G^[[2J"},
      {"NUL, backspace, DEL", std::string("x\0\b\x7f", 4), "x^@^H^?"},
      {"UTF-8 text stays", "\xc3\xa4\xe2\x82\xac", "\xc3\xa4\xe2\x82\xac"},
      {"8-bit CSI, encoded and as a byte",
       "\xc2\x9b"
       "2J\x9b"
       "2J",
       "M-^[2JM-^[2J"},
      {"other high bytes stay", "\xe4\xfc\xa0", "\xe4\xfc\xa0"},
      {"a sequence cut short", "\xe2\x82", "\xe2M-^B"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConsoleMonitor::consoleText(c.line), c.shown) << c.what;
}

// The lines dropped as the notes in a console's text count them.
size_t droppedIn(const std::string& s) {
  size_t n = 0;
  for (size_t at = s.find("*** "); at != std::string::npos; at = s.find("*** ", at + 1))
    n += std::stoul(s.substr(at + 4));
  return n;
}

// Reads the pipe until the text holds lines lines, shown or counted as
// dropped (or ms pass).
std::string readLines(int fd, size_t lines, int ms) {
  std::string got;
  test::waitFor(ms, [&] {
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    return test::occurrences(got, "line ") + droppedIn(got) >= lines;
  });
  return got;
}

struct ConsolePipe : testing::Test {
  int fds[2] = {-1, -1};
  void SetUp() override {
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  // Publishes lines "line <i>" from first to last on a thread of its own;
  // gives whether that came to an end, i.e. never waited for the console.
  bool publish(ConsoleMonitor& console, int first, int last) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      for (int i = first; i <= last; ++i) {
        const std::string line = "line " + std::to_string(i) + "\r";
        console.monitorPublished(MonitorEvent{0, 'U', "", "", line.data(), line.size()});
      }
      done = true;
    });
    const bool ended = test::waitFor(10000, [&] { return done.load(); });
    if (!ended && fds[0] >= 0) {
      // Stuck in the console: a reader that goes away sets it free.
      ::close(fds[0]);
      fds[0] = -1;
    }
    t.join();
    return ended;
  }
};

TEST_F(ConsolePipe, AStalledConsoleDropsLinesAndSaysHowMany) {
  ConsoleMonitor console(fds[1], 4096);
  // Nobody reads: the pipe and then the buffer fill, the rest is dropped.
  ASSERT_TRUE(publish(console, 1, 20000));
  // The console reads again: the lines that waited, and notes that count
  // every line dropped, each after the lines that waited before it.
  const std::string first = readLines(fds[0], 20000, 10000);
  const size_t dropped = droppedIn(first);
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(test::occurrences(first, "line ") + dropped, 20000u);
  EXPECT_NE(first.find(" monitor lines dropped: the console did not keep up\n"), std::string::npos);
  EXPECT_EQ(first.substr(0, 14), "line 1\nline 2\n");
  // The lines that were shown came in order.
  int last = 0;
  for (size_t at = first.find("line "); at != std::string::npos; at = first.find("line ", at + 1)) {
    const int n = std::stoi(first.substr(at + 5));
    EXPECT_GT(n, last);
    last = n;
  }
  // Later lines follow, complete.
  ASSERT_TRUE(publish(console, 20001, 20002));
  const std::string later = readLines(fds[0], 2, 10000);
  EXPECT_EQ(later, "line 20001\nline 20002\n");
}

TEST_F(ConsolePipe, AConsoleThatStaysStalledOrGoesAwayNeverHoldsUpTheEnd) {
  for (bool closeReader : {false, true}) {
    auto console = std::make_unique<ConsoleMonitor>(fds[1], 4096);
    ASSERT_TRUE(publish(*console, 1, 20000));
    if (closeReader) {
      ::close(fds[0]);
      fds[0] = -1;
      ASSERT_TRUE(publish(*console, 20001, 21000));
    }
    // The end gives the console a little time and then lets go.
    std::atomic<bool> ended{false};
    std::thread t([&] {
      console.reset();
      ended = true;
    });
    EXPECT_TRUE(test::waitFor(15000, [&] { return ended.load(); })) << closeReader;
    t.join();
  }
}

}  // namespace
}  // namespace kvx
