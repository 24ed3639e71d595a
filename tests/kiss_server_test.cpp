// The engine's KISS server with programs around it: kvxsim's channel with
// a beaconing station, an engine on one of its TNCs offering its port over
// TCP and on a pty, and KISS clients written here (and, where the package
// is installed, another modem's KISS client).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/ports/kiss_codec.h"
#include "tests/sim_engines.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace kvx {
namespace {

using Bytes = std::vector<uint8_t>;

// A KISS client over a file descriptor (a TCP socket or a pty).
class KissClient {
 public:
  explicit KissClient(int fd) : fd_(fd) { ::fcntl(fd_, F_SETFL, O_NONBLOCK); }
  ~KissClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  static std::unique_ptr<KissClient> tcp(int port) {
    std::unique_ptr<KissClient> c;
    test::waitFor(20000, [&] {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        c = std::make_unique<KissClient>(fd);
        return true;
      }
      ::close(fd);
      return false;
    });
    return c;
  }
  void send(uint8_t command, const Bytes& frame) {
    Bytes in{command};
    in.insert(in.end(), frame.begin(), frame.end());
    Bytes out(kiss::kEncodeSize);
    out.resize(kiss::encode(in.data(), in.size(), kiss::PLAIN, out.data()));
    ASSERT_EQ(::write(fd_, out.data(), out.size()), ssize_t(out.size()));
  }
  // Reads for up to ms; every frame so far (command byte first).
  const std::vector<Bytes>& read(int ms) {
    test::waitFor(ms, [&] {
      uint8_t buf[4096];
      for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
        decoder_.decode(buf, size_t(n),
                        [&](const uint8_t* p, size_t len) { frames_.emplace_back(p, p + len); });
      return false;
    });
    return frames_;
  }
  // Waits until a frame holding text has come.
  bool waitFor(const std::string& text, int ms) {
    return test::waitFor(ms, [&] {
      read(0);
      return has(text);
    });
  }
  bool has(const std::string& text) const {
    for (const Bytes& f : frames_)
      if (std::string(f.begin(), f.end()).find(text) != std::string::npos) return true;
    return false;
  }
  const Bytes* first(const std::string& text) const {
    for (const Bytes& f : frames_)
      if (std::string(f.begin(), f.end()).find(text) != std::string::npos) return &f;
    return nullptr;
  }

 private:
  int fd_;
  kiss::Decoder decoder_;
  std::vector<Bytes> frames_;
};

// A kvxsim channel with a beaconing station and an engine whose port 1 is
// on its TNC, with the KISS server on.
struct Station {
  simtest::SimChannel sim{
      1, {"--station", "QQ9SIM", "--beacon", "2", "--beacon-text", "beacon of the channel"}};
  test::TempDir work, runtime;
  int kissPort = test::freeTcpPort();
  std::unique_ptr<test::Process> engine;
  Station() {
    work.write("KVXPE.INI", "[MAIN]\nPORTS=1\n[COMPORTS]\nCOM1=" + sim.tncs().at(0) +
                                "\n[KISSSERVER]\nENABLE=1\nPORT=" + std::to_string(kissPort) +
                                "\nPTY=1\nPATHS=kissptys.txt\n");
    work.write("port0.ini",
               "[TNC]\nTYPE=KISS\nTXDELAY=1\nPERSIST=255\n[COMMUNICATION]\nPORT=COM1\n");
    engine = std::make_unique<test::Process>(
        "kvxpe", std::vector<std::string>{"--headless", "--monitor"}, work.path(),
        std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", runtime.path()}});
  }
  std::string ptyPath() {
    std::string path;
    test::waitFor(20000, [&] {
      std::ifstream in(work.file("kissptys.txt"));
      return bool(std::getline(in, path)) && !path.empty();
    });
    return path;
  }
};

// A UI frame from -> to with text: the AX.25 frame alone, without the
// KISS command byte the test helper puts in front.
Bytes uiFrame(const std::string& to, const std::string& from, const std::string& text) {
  Bytes f = test::uiFrame(to, from, text);
  f.erase(f.begin());
  return f;
}

TEST(KissServer, ClientsSendOnTheChannelAndHearItOnTcpAndOnThePty) {
  Station st;
  ASSERT_TRUE(st.sim.tncs().size() == 1);
  auto tcp = KissClient::tcp(st.kissPort);
  ASSERT_TRUE(tcp) << st.engine->err();
  const std::string ptyPath = st.ptyPath();
  ASSERT_FALSE(ptyPath.empty()) << st.engine->err();
  // The server writes the paths file before it says its lines on stderr:
  // the line may still be on its way when the file is there.
  EXPECT_TRUE(st.engine->waitErr("KISS server: Port1 on " + ptyPath, 20000)) << st.engine->err();
  const int ptyFd = ::open(ptyPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(ptyFd, 0);
  KissClient pty(ptyFd);

  // A frame heard on the channel reaches both, as KISS port 0 (Port1).
  ASSERT_TRUE(tcp->waitFor("beacon of the channel", 20000)) << st.engine->err();
  ASSERT_TRUE(pty.waitFor("beacon of the channel", 20000));
  EXPECT_EQ((*tcp->first("beacon of the channel"))[0], 0x00);
  EXPECT_EQ((*pty.first("beacon of the channel"))[0], 0x00);

  // A frame a client sends goes on the air through the engine, its echo in
  // the engine's monitor; its sender does not get it back, the others do
  // not either (the engine's own transmissions are not heard).
  tcp->send(0x00, uiFrame("CQ", "QQ1KS", "sent by a KISS client"));
  ASSERT_TRUE(st.sim.proc().waitOut("sent by a KISS client", 20000)) << st.engine->err();
  EXPECT_TRUE(st.sim.proc().waitOut("QQ1KS>CQ UI", 1000)) << st.sim.proc().out();
  ASSERT_TRUE(st.engine->waitOut("sent by a KISS client", 20000));
  pty.send(0x00, uiFrame("CQ", "QQ2KS", "sent on the pty"));
  ASSERT_TRUE(st.sim.proc().waitOut("sent on the pty", 20000)) << st.engine->err();
  // The next beacon proves both clients were read past the sends.
  const size_t beacons = st.sim.count("beacon of the channel");
  ASSERT_TRUE(
      test::waitFor(20000, [&] { return st.sim.count("beacon of the channel") > int(beacons); }));
  tcp->read(500);
  pty.read(500);
  EXPECT_FALSE(tcp->has("sent by a KISS client"));
  EXPECT_FALSE(tcp->has("sent on the pty"));
  EXPECT_FALSE(pty.has("sent by a KISS client"));

  // Parameter commands are taken and said once; frames for a port the
  // engine does not have are refused and said.
  tcp->send(0x01, {50});
  tcp->send(0x02, {63});
  tcp->send(0x30, uiFrame("CQ", "QQ1KS", "for a port that is not there"));
  ASSERT_TRUE(st.engine->waitErr("Port4 was not sent (no such radio port)", 10000))
      << st.engine->err();
  EXPECT_EQ(test::occurrences(st.engine->err(), "parameter commands are ignored"), 1u);
  EXPECT_EQ(st.sim.count("for a port that is not there"), 0);
  EXPECT_EQ(st.engine->stop(SIGTERM, 15000), 0) << st.engine->err();
}

TEST(KissServer, AnotherModemsKissClientSendsAndReceives) {
  if (::access("/usr/bin/kissutil", X_OK) != 0)
    GTEST_SKIP() << "kissutil is not installed (Debian package direwolf)";
  Station st;
  ASSERT_FALSE(st.ptyPath().empty()) << st.engine->err();
  test::TempDir out;
  test::Process kissutil("/usr/bin/kissutil",
                         {"-h", "127.0.0.1", "-p", std::to_string(st.kissPort), "-o", out.path()},
                         out.path());
  ASSERT_TRUE(kissutil.waitOut("beacon of the channel", 30000))
      << kissutil.out() << kissutil.err() << st.engine->err();
  kissutil.input("QQ3KU>CQ:from another modem client\n");
  ASSERT_TRUE(st.sim.proc().waitOut("QQ3KU>CQ UI", 20000)) << kissutil.out() << st.engine->err();
  EXPECT_TRUE(st.sim.proc().waitOut("from another modem client", 1000));
  ASSERT_TRUE(st.engine->waitOut("from another modem client", 20000));
  kissutil.stop(SIGTERM, 5000);
  EXPECT_EQ(st.engine->stop(SIGTERM, 15000), 0) << st.engine->err();
}

}  // namespace
}  // namespace kvx
