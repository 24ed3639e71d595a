/*
 * Runs the device layer's Unix-socket path from end to end against a scripted driver, and checks
 * how names turn into devices. In the socket tests a FakeDriver listens on a socket in a temporary
 * directory and plays its script on a thread of its own, while the test thread opens that path
 * through openTarget and makes requests on the device it gets. The two sides meet in the socket's
 * bytes and the release flag, which frees a script waiting in hold(). Whatever a script captures
 * by reference has to be declared before its FakeDriver, whose destructor joins the thread.
 */
#include "common/platform/device_driver.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "common/platform/device_wire.h"
#include "tests/support/temp_dir.h"

namespace kvx::device {
namespace {

using Bytes = std::vector<uint8_t>;
// An upper bound for waits that should end much sooner; it keeps a failing test from hanging.
constexpr int kWaitMs = 10000;

// A driver process stood in for by a thread: it listens on a socket in the
// test's directory, takes one connection and runs the test's script on it.
class FakeDriver {
 public:
  using Script = std::function<void(FakeDriver&)>;
  // The socket is bound and listening before the thread starts, so a test may open the path as
  // soon as the constructor returns; the connection waits in the backlog until accept4 takes it.
  FakeDriver(const std::string& path, Script script) : path_(path) {
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listen_, 4), 0);
    thread_ = std::thread([this, script] {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, kWaitMs) != 1) return;
      conn_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn_ >= 0) script(*this);
    });
  }
  ~FakeDriver() {
    // The flag goes up before the join, or a script still in hold() would sit out its whole limit.
    // The connection is closed only after the join because the script uses it until it returns.
    release = true;
    thread_.join();
    if (conn_ >= 0) ::close(conn_);
    ::close(listen_);
  }

  // The next message from the engine, within ms.
  bool next(wire::Message& m, int ms = kWaitMs) {
    // Parsing comes before receiving because one recv can bring several messages: a frame write
    // and the read after it may arrive together, and the second then waits in in_ for the next
    // call. The time limit applies to each poll, not to the whole call.
    for (;;) {
      size_t used = 0;
      wire::Parse r = wire::parse(in_.data(), in_.size(), m, used);
      if (r == wire::Parse::Message) {
        in_.erase(in_.begin(), in_.begin() + std::ptrdiff_t(used));
        return true;
      }
      if (r == wire::Parse::Bad) return false;
      pollfd p{conn_, POLLIN, 0};
      if (::poll(&p, 1, ms) != 1) return false;
      uint8_t buf[65536];
      ssize_t n = ::recv(conn_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in_.insert(in_.end(), buf, buf + n);
    }
  }
  void send(const Bytes& b) { ::send(conn_, b.data(), b.size(), MSG_NOSIGNAL); }
  void opened(uint8_t result = 0) {
    wire::Message m;
    ASSERT_TRUE(next(m));
    ASSERT_EQ(m.type, wire::Type::Open);
    openedName = m.name;
    Bytes b;
    wire::encodeOpened(b, result);
    send(b);
  }
  // A shutdown ends the connection for the engine at once but keeps the descriptor valid, so the
  // destructor still closes it exactly once.
  void hangUp() { ::shutdown(conn_, SHUT_RDWR); }
  // Waits until the test lets the script go on.
  void hold() {
    // Polls the flag about once a millisecond, so it gives up after roughly kWaitMs.
    for (int i = 0; i < kWaitMs && !release; ++i) ::usleep(1000);
  }

  std::atomic<bool> release{false};
  std::string openedName;

 private:
  std::string path_;
  int listen_ = -1, conn_ = -1;
  Bytes in_;
  std::thread thread_;
};

Bytes complete(uint32_t code, const Bytes& data) {
  Bytes b;
  wire::encodeComplete(b, code, data.data(), data.size());
  return b;
}

TEST(DeviceLayer, NamesResolveThroughTheDevicesSection) {
  test::TempDir dir;
  // The entries mix letter case on purpose: kvxdrsi.vxd has to be found when the caller asks for
  // KVXDRSI.VXD.
  dir.write("KVXPE.INI",
            "[DEVICES]\nKVXBAY.VXD=unix:/run/kvx/baycom.sock\nkvxdrsi.vxd=netdev:nosuchif0\n"
            "KVXYAM.VXD=serial:COM1\nKVXMOD.vxd=unix:\n");
  const std::string ini = dir.file("KVXPE.INI");
  struct Case {
    const char* name;
    const char* fallback;
    const char* target;
  } cases[] = {
      {"\\\\.\\KVXBAY.VXD", "", "unix:/run/kvx/baycom.sock"},
      {"KVXBAY.VXD", "", "unix:/run/kvx/baycom.sock"},
      {"\\\\.\\KVXDRSI.VXD", "", "netdev:nosuchif0"},
      {"\\\\.\\KVXUSCC.VXD", "", ""},
      {"\\\\.\\KVXDIAL.VXD", "tun:kvx0", "tun:kvx0"},
      {"\\\\.\\KVXBAY.VXD", "tun:kvx0", "unix:/run/kvx/baycom.sock"},
      {"\\\\.\\", "", ""},
  };
  // The rows also fix the precedence: with both an entry and a fallback, as in the second
  // KVXBAY.VXD row, the entry wins.
  for (const Case& c : cases) EXPECT_EQ(resolveDevice(c.name, ini, c.fallback), c.target) << c.name;

  struct Open {
    const char* name;
    Opened::Status status;
    const char* reason;
  } opens[] = {
      {"\\\\.\\KVXUSCC.VXD", Opened::Status::NotInstalled, ""},
      {"\\\\.\\KVXDRSI.VXD", Opened::Status::Failed, "no network interface \"nosuchif0\""},
      {"\\\\.\\KVXYAM.VXD", Opened::Status::Failed, "not a device the engine knows"},
      {"\\\\.\\KVXMOD.vxd", Opened::Status::Failed, "names no socket"},
      {"\\\\.\\KVXBAY.VXD", Opened::Status::Failed, "unix:/run/kvx/baycom.sock: "},
  };
  // A failed open must hand out neither kind of device, whichever stage refused it: the form of
  // the target, an empty path, a missing interface or the connection itself.
  for (const Open& o : opens) {
    Opened d = openDevice(o.name, ini);
    EXPECT_EQ(d.status, o.status) << o.name;
    EXPECT_NE(d.reason.find(o.reason), std::string::npos) << o.name << ": " << d.reason;
    EXPECT_FALSE(d.requests || d.packets) << o.name;
  }
}

TEST(DeviceLayer, TheThreeRequestsReachTheDriverAsTheyWereMade) {
  test::TempDir dir;
  const std::string sock = dir.file("baycom.sock");
  const Bytes config = {3, 0xF8, 0x02, 0xB0, 0x04};
  // The frame holds the KISS escape pair 0xDB 0xDC. It must reach the driver unchanged, so the
  // comparison at the end fails if the layer decodes KISS on the way.
  const Bytes frame = {0xC0, 0x00, 0xDB, 0xDC, 0x86, 0xC0};
  // The two pieces form one KISS frame cut in the middle: a read returns a stretch of the byte
  // stream, not a whole frame.
  const Bytes heard1 = {0xC0, 0x00, 0x82, 0x84};
  const Bytes heard2 = {0x86, 0xC0};
  wire::Message seenConfig, seenWrite, seenRead;
  FakeDriver driver(sock, [&](FakeDriver& d) {
    d.opened();
    ASSERT_TRUE(d.next(seenConfig));
    // The first and last of the ten bytes differ from the zeros in out, so checking both ends
    // shows that the full answer was copied.
    d.send(complete(kConfigure, {3, 0, 0, 0, 0, 0, 0, 0, 0, 9}));
    ASSERT_TRUE(d.next(seenWrite));
    ASSERT_TRUE(d.next(seenRead));
    d.hold();  // the first read stays outstanding until the test has seen so
    d.send(complete(kRead, heard1));
    wire::Message again;
    ASSERT_TRUE(d.next(again));
    d.send(complete(kRead, heard2));
  });
  Opened o = openTarget("\\\\.\\KVXBAY.VXD", "unix:" + sock);
  ASSERT_EQ(o.status, Opened::Status::Open) << o.reason;
  ASSERT_TRUE(o.requests);
  EXPECT_EQ(o.target, "unix:" + sock);
  RequestDevice& dev = *o.requests;

  uint8_t out[kConfigOutput] = {0};
  size_t returned = 0;
  ASSERT_TRUE(dev.control(kConfigure, config.data(), config.size(), out, sizeof out, returned));
  EXPECT_EQ(returned, 10u);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[9], 9);
  EXPECT_TRUE(dev.control(kWriteFrame, frame.data(), frame.size(), nullptr, 0, returned));

  uint8_t buf[1802];
  size_t got = 0;
  // The script is in hold(), so the read cannot complete yet. The short wait that follows must
  // report false and leave the read outstanding, for the later waitRead to finish.
  ASSERT_EQ(dev.startRead(buf, 1100, got), Io::Pending);
  EXPECT_FALSE(dev.waitRead(5));
  driver.release = true;
  ASSERT_TRUE(dev.waitRead(kWaitMs));
  ASSERT_EQ(dev.readResult(), heard1.size());
  EXPECT_EQ(Bytes(buf, buf + heard1.size()), heard1);
  // Either result is right here: the driver may answer before startRead looks at the socket or
  // after. Only when it is Pending does the length come from readResult().
  Io r = dev.startRead(buf, 1100, got);
  if (r == Io::Pending) {
    ASSERT_TRUE(dev.waitRead(kWaitMs));
    got = dev.readResult();
  }
  ASSERT_NE(r, Io::Error);
  EXPECT_EQ(Bytes(buf, buf + got), heard2);

  // These can be read without a lock: the script stored them before it sent the first read's
  // answer, which this thread has already received.
  EXPECT_EQ(driver.openedName, "KVXBAY.VXD");
  EXPECT_EQ(seenConfig.code, kConfigure);
  EXPECT_EQ(seenConfig.size, 10);
  EXPECT_EQ(seenConfig.data, config);
  EXPECT_EQ(seenWrite.code, kWriteFrame);
  EXPECT_EQ(seenWrite.data, frame);
  EXPECT_EQ(seenRead.code, kRead);
  // The size on the wire is the 1100 bytes asked for, not the 1802 of the buffer.
  EXPECT_EQ(seenRead.size, 1100);
  EXPECT_FALSE(dev.broken());
}

// What the port does with a device: configure, write a frame, read.
// Returns the error that stopped it ("" when everything worked).
std::string exercise(RequestDevice& dev) {
  // Which call reports a fault depends on timing, since bad bytes may arrive together with the
  // configuration's answer or during a later write or read. Each call's failure is therefore
  // returned the same way.
  uint8_t out[kConfigOutput];
  size_t returned = 0;
  const uint8_t cfg[5] = {3, 0xF8, 0x02, 0xB0, 0x04};
  if (!dev.control(kConfigure, cfg, sizeof cfg, out, sizeof out, returned)) return dev.error();
  const uint8_t frame[4] = {0xC0, 0x00, 0x01, 0xC0};
  if (!dev.control(kWriteFrame, frame, sizeof frame, nullptr, 0, returned)) return dev.error();
  uint8_t buf[1100];
  size_t got = 0;
  for (int i = 0; i < 3; ++i) {
    Io r = dev.startRead(buf, sizeof buf, got);
    if (r == Io::Error) return dev.error();
    // A wait that runs out on a working device gives "stalled", which matches none of the expected
    // errors and so fails the case.
    if (r == Io::Pending && !dev.waitRead(2000)) return dev.broken() ? dev.error() : "stalled";
  }
  return "";
}

TEST(DeviceLayer, ADriverThatMisbehavesBreaksTheDeviceForGood) {
  using Step = std::function<void(FakeDriver&)>;
  // Builds a script that gets through the open and one configuration, then runs the given step.
  // The step is captured by value because the returned script outlives this call.
  auto afterConfig = [](Step then) {
    return [then](FakeDriver& d) {
      d.opened();
      wire::Message m;
      if (!d.next(m)) return;
      d.send(complete(kConfigure, Bytes(10, 0)));
      then(d);
    };
  };
  auto afterRead = [afterConfig](Step then) {
    return afterConfig([then](FakeDriver& d) {
      wire::Message m;
      // Skips the frame write that exercise sends before its first read.
      while (d.next(m) && m.code != kRead) {
      }
      then(d);
    });
  };
  struct Case {
    const char* what;
    Step script;
    const char* error;
  } cases[] = {
      {"hangs up after the open",
       [](FakeDriver& d) {
         // The open must still succeed, because the handshake accepts an answer of 0 even if the
         // connection has closed since. The first request then reports the closing.
         d.opened();
         d.hangUp();
       },
       "the driver closed the connection"},
      {"never answers the configuration",
       [](FakeDriver& d) {
         d.opened();
         d.hold();
       },
       "did not answer the configuration within 300 ms"},
      {"sends garbage", afterConfig([](FakeDriver& d) { d.send(Bytes(12, 0xFF)); }),
       "the driver sent bytes that are not a message"},
      {"answers a read with more than was asked",
       afterRead([](FakeDriver& d) { d.send(complete(kRead, Bytes(1101, 0xC0))); }),
       "answered a read with too many bytes"},
      {"answers a configuration twice",
       afterConfig([](FakeDriver& d) { d.send(complete(kConfigure, {0})); }),
       "answered a configuration nobody asked for"},
      {"fails a read", afterRead([](FakeDriver& d) {
         // A failed read breaks the device, whereas a failed configuration only makes that one
         // request fail.
         Bytes b;
         wire::encodeFailed(b, kRead, EIO);
         d.send(b);
       }),
       "the driver failed a read"},
      {"sends a request of its own", afterConfig([](FakeDriver& d) {
         // This is a well-formed message going the wrong way: the parser accepts it, and the
         // device refuses it by its type.
         Bytes b;
         wire::encodeRead(b, 10);
         d.send(b);
       }),
       "the driver sent a request of its own"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::string sock = dir.file("d.sock");
    FakeDriver driver(sock, c.script);
    OpenOptions opt;
    // Keeps the silent driver's case short. The limit also shows in the message: 300 is printed as
    // "300 ms", while a whole number of seconds such as 5000 would read "5 s".
    opt.answerMs = 300;
    Opened o = openTarget("KVXBAY.VXD", "unix:" + sock, opt);
    ASSERT_EQ(o.status, Opened::Status::Open) << c.what << ": " << o.reason;
    const std::string err = exercise(*o.requests);
    EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
    EXPECT_TRUE(o.requests->broken()) << c.what;
    // Broken for good: nothing goes through any more, and it says why.
    size_t returned = 0;
    const uint8_t frame[3] = {0xC0, 0x00, 0xC0};
    EXPECT_FALSE(o.requests->control(kWriteFrame, frame, 3, nullptr, 0, returned)) << c.what;
    uint8_t buf[16];
    size_t got = 0;
    EXPECT_EQ(o.requests->startRead(buf, sizeof buf, got), Io::Error) << c.what;
    EXPECT_NE(o.requests->error().find("unix:" + sock), std::string::npos) << c.what;
  }
}

TEST(DeviceLayer, AnOpenThatTheDriverRefusesOrLeavesUnansweredFails) {
  struct Case {
    const char* what;
    FakeDriver::Script script;
    const char* reason;
  } cases[] = {
      {"refuses", [](FakeDriver& d) { d.opened(2); }, "the driver refused the device (result 2)"},
      {"says nothing", [](FakeDriver& d) { d.hold(); }, "did not answer the open within 300 ms"},
      {"answers garbage",
       [](FakeDriver& d) {
         // A length of 1 followed by type 99: the type byte alone is enough to refuse it, so the
         // open fails without waiting for the answer time.
         d.send({1, 0, 0, 0, 99});
       },
       "not a message"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    FakeDriver driver(dir.file("d.sock"), c.script);
    OpenOptions opt;
    opt.answerMs = 300;
    Opened o = openTarget("KVXBAY.VXD", "unix:" + dir.file("d.sock"), opt);
    EXPECT_EQ(o.status, Opened::Status::Failed) << c.what;
    EXPECT_NE(o.reason.find(c.reason), std::string::npos) << c.what << ": " << o.reason;
  }
  // With no socket at the path, connect fails at once and the reason carries the system's own
  // error text.
  test::TempDir dir;
  Opened none = openTarget("KVXBAY.VXD", "unix:" + dir.file("nobody.sock"));
  EXPECT_EQ(none.status, Opened::Status::Failed);
  EXPECT_NE(none.reason.find("No such file"), std::string::npos) << none.reason;
}

TEST(DeviceLayer, ADriverThatTakesNoFramesStallsAndBreaksTheDevice) {
  test::TempDir dir;
  FakeDriver driver(dir.file("d.sock"), [](FakeDriver& d) {
    d.opened();
    d.hold();  // reads nothing more
  });
  Opened o = openTarget("KVXBAY.VXD", "unix:" + dir.file("d.sock"));
  ASSERT_EQ(o.status, Opened::Status::Open) << o.reason;
  // Each frame takes 6009 bytes in the queue: 4 of length, 1 of type, 4 of request code and the
  // 6000 here. Once the kernel's socket buffer is full, about 44 more frames pass the limit of
  // 262144 bytes. The bound of 1000 ends the loop if the stall is never noticed.
  const Bytes frame(6000, 0x41);
  size_t returned = 0;
  int written = 0;
  while (written < 1000 &&
         o.requests->control(kWriteFrame, frame.data(), frame.size(), nullptr, 0, returned))
    ++written;
  EXPECT_LT(written, 1000);
  EXPECT_TRUE(o.requests->broken());
  EXPECT_NE(o.requests->error().find("takes no more frames"), std::string::npos)
      << o.requests->error();
}

}  // namespace
}  // namespace kvx::device
