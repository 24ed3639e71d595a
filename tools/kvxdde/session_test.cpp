// The words kvxdde finds for an engine it cannot use, each naming the
// socket it tried, against stand-ins for every case: nothing there, a
// socket left over, a socket nobody answers on, a full engine, an engine
// still starting, another user's socket, and a callsign already taken.
#include "tools/kvxdde/session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "tests/support/temp_dir.h"
#include "tools/kvxdde/engine_probe.h"

namespace kvx::kvxdde {
namespace {

const std::string kService = "QQ0KVX Packet Engine Server";

// A stand-in engine on a thread: it takes every conversation unless told
// to refuse them (all, or the data conversations of a table that is full
// once the monitor conversation is in), and refuses every callsign poked
// on a data topic (and every record, when told to).
enum class Refuse { Nothing, Everything, DataConversations, Records };
class FakeEngine {
 public:
  FakeEngine(const std::string& dir, Refuse refuse) {
    std::atomic<bool> ready{false};
    thread_ = std::thread([&, dir, refuse] {
      dde::Instance* self = nullptr;
      dde::Instance inst([&](const dde::Transaction& t) {
        switch (t.type) {
          case dde::Xtyp::Connect: {
            const bool monitor = self->queryString(t.topic) == "QQ0KVX HUMAN";
            return refuse == Refuse::Everything || (refuse == Refuse::DataConversations && !monitor)
                       ? dde::Answer::no()
                       : dde::Answer::yes();
          }
          case dde::Xtyp::AdvStart:
            return dde::Answer::yes();
          case dde::Xtyp::Poke:
            return self->queryString(t.topic) == "QQ0KVX HUMAN" && refuse != Refuse::Records
                       ? dde::Answer::yes()
                       : dde::Answer::no();
          default:
            return dde::Answer{};
        }
      });
      self = &inst;
      inst.setDirectory(dir);
      inst.registerService(inst.createString(kService));
      ready = true;
      while (!stop_) inst.wait(20);
    });
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeEngine() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A socket at the service's path: bound and closed (left over), or
// listening with nobody to answer.
int socketAt(const std::string& path, bool listening) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  if (listening) {
    ::listen(fd, 5);
    return fd;
  }
  ::close(fd);
  return -1;
}

struct Attempt {
  bool ok;
  std::string error;
  std::vector<std::string> notes;
};

Attempt openIn(const std::string& dir, int answerMs, int startMs, const std::string& call = "") {
  Session s(nullptr);
  Attempt a;
  s.setDirectory(dir);
  s.setTimeouts(answerMs, startMs);
  s.setNote([&](const std::string& n) { a.notes.push_back(n); });
  a.ok = s.openMonitor(false, false) && (call.empty() || s.registerCall(call));
  a.error = s.error();
  return a;
}

TEST(KvxddeReach, EachFailureHasItsOwnWordsAndNamesThePath) {
  test::TempDir dir;
  const std::string path = dir.file(kService);

  Attempt a = openIn(dir.path(), 300, 200);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "no engine is running: there is no " + path + " (start kvxpe first)");

  socketAt(path, false);
  a = openIn(dir.path(), 300, 200);
  EXPECT_EQ(a.error, "no engine is running: " + path +
                         " is left over from an engine that ended (nothing listens on it; the "
                         "next kvxpe replaces it)");
  ::unlink(path.c_str());

  const int hung = socketAt(path, true);
  a = openIn(dir.path(), 300, 200);
  EXPECT_EQ(a.error,
            "the engine at " + path + " does not answer (waited 0.3 s; is it stopped or stuck?)");
  ::close(hung);
  ::unlink(path.c_str());

  {
    FakeEngine full(dir.path(), Refuse::Everything);
    a = openIn(dir.path(), 2000, 200);
    EXPECT_EQ(a.error, "the engine at " + path +
                           " refused the conversation: it already serves as many clients as it "
                           "can (100)");
  }
  {
    // The monitor conversation took the last place in the table.
    FakeEngine full(dir.path(), Refuse::DataConversations);
    a = openIn(dir.path(), 2000, 200, "QQ1AB");
    EXPECT_EQ(a.error, "no data conversation: the engine at " + path +
                           " already serves as many clients (100) or topics (50) as it can");
  }
  {
    FakeEngine engine(dir.path(), Refuse::Nothing);
    a = openIn(dir.path(), 2000, 200, "QQ1AB");
    EXPECT_EQ(a.error,
              "the engine refused the callsign QQ1AB: another client of the engine uses it "
              "(choose another SSID, e.g. QQ1AB-1)");
  }
  {
    // A record the engine will not carry out (its port idle, its queue
    // full) is answered negatively; the engine says why on its own screen.
    FakeEngine engine(dir.path(), Refuse::Records);
    Session s(nullptr);
    s.setDirectory(dir.path());
    s.setTimeouts(2000, 200);
    ASSERT_TRUE(s.openMonitor(false, false)) << s.error();
    EXPECT_FALSE(s.send('M', 0, "QQ1AB", "CQ", {'h', 'i', '\r'}));
    EXPECT_EQ(s.error(),
              "the unproto frame: the engine refused it (kvxpe says why in its window or on its "
              "standard error)");
  }
  EXPECT_TRUE(a.notes.empty());
}

TEST(KvxddeReach, AnEngineThatIsStartingIsWaitedFor) {
  test::TempDir dir;
  // The engine's instance lock, held as a starting engine holds it.
  const int lock = ::open(dir.file("kvxpe.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(engineLockHeld(dir.path()));

  Attempt a = openIn(dir.path(), 300, 300);
  EXPECT_EQ(a.error, "an engine holds " + dir.path() + "/kvxpe.lock but did not begin to serve " +
                         dir.file(kService) + " within 0.3 s");
  EXPECT_EQ(a.notes,
            std::vector<std::string>{"the engine is starting; waiting for " + dir.file(kService)});

  // It begins to serve while we wait.
  std::unique_ptr<FakeEngine> engine;
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    engine = std::make_unique<FakeEngine>(dir.path(), Refuse::Nothing);
  });
  a = openIn(dir.path(), 2000, 10000);
  later.join();
  EXPECT_TRUE(a.ok) << a.error;
  ::close(lock);
  EXPECT_FALSE(engineLockHeld(dir.path()));
}

TEST(KvxddeReach, AnotherUsersSocketIsSaidToBeTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a socket to another user needs root";
  test::TempDir dir;
  const std::string path = dir.file(kService);
  const int fd = socketAt(path, true);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  const Attempt a = openIn(dir.path(), 300, 200);
  EXPECT_EQ(a.error, path +
                         " belongs to another user (uid 65534): an engine serves only programs "
                         "of its own user");
  ::close(fd);
}

}  // namespace
}  // namespace kvx::kvxdde
