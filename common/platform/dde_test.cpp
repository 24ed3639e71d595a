/*
 * Exercises the DDE layer over real Unix sockets in a temporary directory. A ServerThread runs an
 * Instance on a thread of its own and takes work as posted commands; a Client holds a second
 * Instance on the test's thread, whose queued events are delivered when the test pumps it. Both
 * log their callbacks as Seen records, from which the tests judge what arrived and in what order.
 * Raw sockets and forked processes play the peers and conditions that a proper client cannot
 * produce, such as garbage, silence, another user or a lack of descriptors.
 */
#include "common/platform/dde.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/platform/dde_wire.h"
#include "common/platform/text.h"
#include "tests/support/temp_dir.h"

namespace kvx::dde {
namespace {

constexpr const char* kService = "QQ0KVX Test Service";

// A copy of a transaction that outlives the callback: handles are turned into text and the payload
// into bytes, since the data pointer is good only during the call. hasData tells an empty payload
// from none.
struct Seen {
  Xtyp type;
  Conv conv;
  std::string topic, item;
  std::vector<uint8_t> data;
  bool hasData;
  uint32_t id;
  Xtyp request;
  bool positive, busy;
  Error error = Error::None;
};

// Must run inside the callback, on the thread of the instance that owns the handles. The
// initializer list stops at busy, so the error is set separately.
Seen record(const Instance& inst, const Transaction& t) {
  Seen s{t.type,
         t.conv,
         inst.queryString(t.topic),
         inst.queryString(t.item),
         {},
         t.data != nullptr,
         t.id,
         t.request,
         t.positive,
         t.busy};
  if (t.data) s.data = t.data->bytes();
  s.error = t.error;
  return s;
}

bool is(const std::string& a, const char* b) {
  return text::equalsNoCase(a, b);
}

// An instance on a thread of its own, as the server process runs it.
class ServerThread {
 public:
  using Handler = std::function<Answer(Instance&, const Transaction&)>;
  // Returns only once the service registration has been tried. Waiting on the promise also makes
  // service_ and registered_ readable from the test's thread without a lock.
  ServerThread(const std::string& dir, Handler h, Instance::Limits limits = {})
      : handler_(std::move(h)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    std::promise<void> ready;
    thread_ = std::thread([&] {
      Instance inst([this](const Transaction& t) {
        {
          // The lock covers only the log entry. A handler may post an advise, which calls this
          // callback again on the same thread; with the mutex still held that would deadlock.
          std::lock_guard<std::mutex> g(m_);
          seen_.push_back(record(*inst_, t));
        }
        return handler_ ? handler_(*inst_, t) : Answer{};
      });
      // Set before registration and the loop, because the callback reaches the instance through
      // this pointer.
      inst_ = &inst;
      inst.setDirectory(dir);
      inst.setLimits(limits);
      service_ = inst.createString(kService);
      registered_ = inst.registerService(service_);
      ready.set_value();
      loop();
      inst_ = nullptr;
    });
    ready.get_future().wait();
  }
  ~ServerThread() { stop(); }

  void stop() {
    if (!thread_.joinable()) return;
    // The flag is set by a command, so only the server's thread touches it and it needs no lock. A
    // second stop() finds the thread already joined and does nothing.
    post([this] { quit_ = true; });
    thread_.join();
  }

  // Runs f on the server's thread and waits for its result.
  template <class F>
  auto run(F f) {
    using R = decltype(f(*inst_));
    // std::function needs a copyable target and a packaged_task can only be moved, hence the
    // shared pointer.
    auto task = std::make_shared<std::packaged_task<R()>>([this, f] { return f(*inst_); });
    auto fut = task->get_future();
    post([task] { (*task)(); });
    // Blocks until the loop has run the command. Calling this from a handler, or after stop(),
    // would wait for ever.
    return fut.get();
  }

  // Returns a copy, so callers can walk it while the server goes on logging.
  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> g(m_);
    return seen_;
  }
  size_t count(Xtyp type) const {
    size_t n = 0;
    for (const Seen& s : seen())
      if (s.type == type) ++n;
    return n;
  }
  // Needed because the server logs on its own thread: a test must wait for an event there before
  // it reads the log.
  bool waitCount(Xtyp type, size_t n, int ms = 3000) const {
    return test::waitFor(ms, [&] { return count(type) >= n; });
  }
  // The conversation of the latest event of this type, or 0 when there was none.
  Conv lastConv(Xtyp type) const {
    Conv c = 0;
    for (const Seen& s : seen())
      if (s.type == type) c = s.conv;
    return c;
  }
  Hsz service() const { return service_; }
  bool registered() const { return registered_; }

 private:
  void post(std::function<void()> f) {
    {
      std::lock_guard<std::mutex> g(m_);
      commands_.push_back(std::move(f));
    }
    const uint64_t one = 1;
    ssize_t r = ::write(wake_, &one, sizeof one);
    (void)r;
  }
  void loop() {
    while (!quit_) {
      pollfd p[2] = {{inst_->fd(), POLLIN, 0}, {wake_, POLLIN, 0}};
      ::poll(p, 2, 50);
      inst_->dispatch();
      // The wake counter is cleared before the commands are taken. A command posted after the swap
      // then leaves the counter set and the next poll returns at once.
      uint64_t v;
      ssize_t r = ::read(wake_, &v, sizeof v);
      (void)r;
      std::deque<std::function<void()>> cmds;
      {
        std::lock_guard<std::mutex> g(m_);
        // Taken out under the lock and run without it, because a command may lead to callbacks
        // that lock the same mutex.
        cmds.swap(commands_);
      }
      for (auto& c : cmds) c();
    }
  }

  Handler handler_;
  int wake_;
  std::thread thread_;
  Instance* inst_ = nullptr;
  Hsz service_ = 0;
  bool registered_ = false;
  bool quit_ = false;
  mutable std::mutex m_;
  std::vector<Seen> seen_;
  std::deque<std::function<void()>> commands_;
};

// The client side: an instance on the test's thread with a log.
struct Client {
  explicit Client(const std::string& dir) {
    inst.setDirectory(dir);
    service = inst.createString(kService);
  }
  // The topic handle is freed straight after the connect; an open conversation holds its own
  // reference.
  Conv open(const char* topic) {
    Hsz t = inst.createString(topic);
    Conv c = inst.connect(service, t, 3000);
    inst.freeString(t);
    return c;
  }
  // Runs the client's loop in steps of 5 ms and tests the condition after each, so events reach
  // the log while it waits.
  bool pumpUntil(const std::function<bool()>& pred, int ms = 3000) {
    return test::waitFor(ms, [&] {
      inst.wait(5);
      return pred();
    });
  }
  size_t count(Xtyp type) const {
    size_t n = 0;
    for (const Seen& s : seen)
      if (s.type == type) ++n;
    return n;
  }
  Hsz item(const char* name) { return inst.createString(name); }

  // Declared before the instance, so it exists before the callback that fills it can run and is
  // destroyed after the instance.
  std::vector<Seen> seen;
  Instance inst{[this](const Transaction& t) {
    seen.push_back(record(inst, t));
    return Answer::yes();
  }};
  Hsz service = 0;
};

// The server of most tests: topics DATA and HUMAN, a busy item, a port
// list, advise loops on MONDATA with numbered 3000-byte records.
class DdeLayer : public ::testing::Test {
 protected:
  static Answer serve(std::atomic<int>& advreqs, Instance& inst, const Transaction& t) {
    const std::string item = inst.queryString(t.item);
    switch (t.type) {
      case Xtyp::Connect: {
        const std::string topic = inst.queryString(t.topic);
        return (is(topic, "DATA") || is(topic, "HUMAN")) ? Answer::yes() : Answer::no();
      }
      case Xtyp::Poke:
        // Not accepted but busy: the reply carries only the busy bit, which the client sees as
        // Error::Busy rather than as a plain refusal.
        if (is(item, "BUSY")) return Answer{false, true, std::nullopt, nullptr};
        return Answer::yes();
      case Xtyp::Request:
        if (is(item, "PORTS")) {
          const char text[] = "2;Port1;Port2;";
          // Gives 15 bytes, the text of 14 characters and its terminator, in a handle of 14 + 30 =
          // 44 bytes. The tests check that the full 44 come back.
          return Answer::with(DataHandle(text, sizeof text, sizeof text - 1 + 30));
        }
        return Answer::no();
      case Xtyp::AdvStart:
        return is(item, "MONDATA") || is(item, "SHARED") ? Answer::yes() : Answer::no();
      case Xtyp::AdvReq: {
        if (is(item, "SHARED")) {
          // One handle for every conversation of the post.
          static auto h = std::make_shared<const DataHandle>("\x00Sshared", 8, 3000);
          // Being static, it is the same shared pointer at each call, which lets postAdvise()
          // reuse its encoded frame. The length of 8 is given because the text begins with a zero
          // byte and cannot be measured as a string.
          return Answer::with(h);
        }
        const int n = ++advreqs;
        // Bytes 2 and 3 hold the record's number, low byte first: record 300 has 44 and 1 there.
        // The zero at the end lets the text from byte 4 be read as a string.
        uint8_t rec[8] = {0, 'I', uint8_t(n), uint8_t(n >> 8), 'x', 'y', 'z', 0};
        return Answer::with(DataHandle(rec, sizeof rec, 3000));
      }
      default:
        return Answer::no();
    }
  }
  ServerThread::Handler handler() {
    return [this](Instance& inst, const Transaction& t) { return serve(advreqs_, inst, t); };
  }
  std::string socketPath() const { return dir_.path() + "/" + wire::fileNameOf(kService); }

  test::TempDir dir_;
  std::atomic<int> advreqs_{0};
};

TEST_F(DdeLayer, ConversationsAndSynchronousTransactions) {
  ServerThread server(dir_.path(), handler());
  ASSERT_TRUE(server.registered());
  struct stat st;
  ASSERT_EQ(::stat(socketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Client client(dir_.path());
  // Names compare without regard to case, the service's too.
  Hsz lower = client.inst.createString("qq0kvx test SERVICE");
  Hsz topic = client.inst.createString("data");
  const Conv c = client.inst.connect(lower, topic, 3000);
  ASSERT_NE(c, 0u);
  ASSERT_TRUE(server.waitCount(Xtyp::ConnectConfirm, 1));
  // Nothing follows the ConnectConfirm yet, so it is the last entry in the log.
  EXPECT_TRUE(is(server.seen().back().topic, "DATA"));
  EXPECT_EQ(client.inst.query(c)->topic, topic);
  EXPECT_FALSE(client.inst.query(c)->server);

  // The service is there but its handler refuses this topic; the absent service below has no
  // socket at all. Both give the same error.
  EXPECT_EQ(client.open("NOPE"), 0u);
  EXPECT_EQ(client.inst.lastError(), Error::NoConversation);
  Instance other([](const Transaction&) { return Answer{}; });
  other.setDirectory(dir_.path());
  Hsz absent = other.createString("No Such Service"), t2 = other.createString("DATA");
  EXPECT_EQ(other.connect(absent, t2, 500), 0u);
  EXPECT_EQ(other.lastError(), Error::NoConversation);

  // The zero byte in the middle shows that a poke carries its full length and is not cut off like
  // a string.
  const uint8_t bytes[5] = {'Q', 'Q', '1', 0, 'z'};
  Result r = client.inst.poke(c, client.item("INFODATA"), bytes, sizeof bytes, 1000);
  EXPECT_TRUE(r.ok);
  ASSERT_TRUE(server.waitCount(Xtyp::Poke, 1));
  const Seen poke = server.seen().back();
  EXPECT_TRUE(is(poke.item, "INFODATA"));
  EXPECT_EQ(poke.data, std::vector<uint8_t>(bytes, bytes + 5));

  r = client.inst.poke(c, client.item("BUSY"), bytes, 1, 1000);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, Error::Busy);

  r = client.inst.request(c, client.item("PORTS"), 1000);
  ASSERT_TRUE(r.ok);
  ASSERT_TRUE(r.data);
  EXPECT_EQ(r.data->size(), 14u + 30u);
  EXPECT_STREQ(reinterpret_cast<const char*>(r.data->data()), "2;Port1;Port2;");
  // The handler gives no data for this item, so the reply is negative without the busy bit.
  r = client.inst.request(c, client.item("OTHER"), 1000);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, Error::NotProcessed);
  // Client calls on a handle that is not a client conversation.
  EXPECT_EQ(client.inst.request(c + 100, client.item("PORTS"), 100).error, Error::NoConversation);
}

TEST_F(DdeLayer, AdviseReachesEveryAdvisingConversationBeforeThePostReturns) {
  ServerThread server(dir_.path(), handler());
  Client client(dir_.path());
  // The third conversation has the same topic but starts no advise loop, so it must be neither
  // asked about nor sent anything.
  const Conv a = client.open("HUMAN"), b = client.open("HUMAN"), quiet = client.open("HUMAN");
  ASSERT_TRUE(a && b && quiet);
  const Hsz mon = client.item("MONDATA");
  EXPECT_TRUE(client.inst.adviseStart(a, mon, 1000).ok);
  EXPECT_TRUE(client.inst.adviseStart(b, mon, 1000).ok);
  EXPECT_FALSE(client.inst.adviseStart(a, client.item("NOPE"), 1000).ok);

  auto post = [&] {
    return server.run([&](Instance& inst) {
      // Counted on the server's thread around the post, so the difference is exactly the number of
      // AdvReq calls made inside it.
      const int before = advreqs_;
      Hsz topic = inst.createString("HUMAN"), item = inst.createString("MONDATA");
      const bool ok = inst.postAdvise(topic, item);
      inst.freeString(topic);
      inst.freeString(item);
      return std::make_pair(ok, advreqs_ - before);
    });
  };
  auto [ok, asked] = post();
  EXPECT_TRUE(ok);
  EXPECT_EQ(asked, 2);  // both requests ran inside the post
  ASSERT_TRUE(client.pumpUntil([&] { return client.count(Xtyp::AdvData) >= 2; }));
  std::set<Conv> got;
  for (const Seen& s : client.seen) {
    if (s.type != Xtyp::AdvData) continue;
    got.insert(s.conv);
    EXPECT_TRUE(is(s.item, "MONDATA"));
    ASSERT_EQ(s.data.size(), 3000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data.data()) + 4), "xyz");
  }
  // Two records from two different conversations: neither got both.
  EXPECT_EQ(got, (std::set<Conv>{a, b}));

  // A shared handle reaches both conversations whole.
  EXPECT_TRUE(client.inst.adviseStart(a, client.item("SHARED"), 1000).ok);
  EXPECT_TRUE(client.inst.adviseStart(b, client.item("SHARED"), 1000).ok);
  EXPECT_TRUE(server.run([&](Instance& inst) {
    return inst.postAdvise(inst.createString("HUMAN"), inst.createString("SHARED"));
  }));
  ASSERT_TRUE(client.pumpUntil([&] { return client.count(Xtyp::AdvData) >= 4; }));
  // Only the first 8 bytes were given to the shared handle; the rest of its 3000 must arrive as
  // zeros.
  std::vector<uint8_t> want(3000, 0);
  std::memcpy(want.data(), "\x00Sshared", 8);
  // The two latest entries are the shared records, as the MONDATA ones had arrived before.
  for (size_t i = client.seen.size() - 2; i < client.seen.size(); ++i) {
    EXPECT_TRUE(is(client.seen[i].item, "SHARED"));
    EXPECT_EQ(client.seen[i].data, want);
  }
  // Emptied so that the count and the last entry below speak only of the next post.
  client.seen.clear();

  EXPECT_TRUE(client.inst.adviseStop(a, mon, 1000).ok);
  ASSERT_TRUE(server.waitCount(Xtyp::AdvStop, 1));
  std::tie(ok, asked) = post();
  // With the loop on a stopped, only b is left to be asked about MONDATA.
  EXPECT_EQ(asked, 1);
  ASSERT_TRUE(client.pumpUntil([&] { return client.count(Xtyp::AdvData) >= 1; }));
  EXPECT_EQ(client.seen.back().conv, b);
}

TEST_F(DdeLayer, AsynchronousTransactionsCompleteThroughTheCallback) {
  ServerThread server(dir_.path(), handler());
  Client client(dir_.path());
  const Conv c = client.open("DATA");
  ASSERT_NE(c, 0u);
  const uint8_t call[] = "QQ1ABC";
  // With kAsync the call returns at once; ok here only means that the transaction was started, and
  // the id links it to its later XactComplete.
  Result p = client.inst.poke(c, client.item("INFODATA"), call, sizeof call, kAsync);
  Result q = client.inst.request(c, client.item("PORTS"), kAsync);
  Result busy = client.inst.poke(c, client.item("BUSY"), call, 1, kAsync);
  ASSERT_TRUE(p.ok && q.ok && busy.ok);
  EXPECT_TRUE(p.id != q.id && q.id != busy.id);
  ASSERT_TRUE(client.pumpUntil([&] { return client.count(Xtyp::XactComplete) >= 3; }));
  // Keyed by id, so the checks do not depend on the order in which the completions arrive.
  std::map<uint32_t, Seen> done;
  for (const Seen& s : client.seen)
    if (s.type == Xtyp::XactComplete) done.emplace(s.id, s);
  EXPECT_EQ(done.at(p.id).request, Xtyp::Poke);
  EXPECT_TRUE(done.at(p.id).positive);
  EXPECT_EQ(done.at(q.id).request, Xtyp::Request);
  ASSERT_TRUE(done.at(q.id).hasData);
  EXPECT_EQ(done.at(q.id).data.size(), 44u);
  // A busy answer shows up in the completion, although starting the transaction succeeded.
  EXPECT_FALSE(done.at(busy.id).positive);
  EXPECT_TRUE(done.at(busy.id).busy);
}

TEST_F(DdeLayer, EitherSideEndingTheConversationTellsTheOther) {
  auto server = std::make_unique<ServerThread>(dir_.path(), handler());
  Client client(dir_.path());
  const Conv a = client.open("DATA"), b = client.open("DATA"), c = client.open("DATA");
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(server->waitCount(Xtyp::ConnectConfirm, 3));
  // The two instances number their conversations separately, so the server's numbers are taken
  // from its log. Each open() waits for its answer before the next one starts, hence entries 0, 1
  // and 2 belong to a, b and c.
  std::vector<Conv> serverSide;
  for (const Seen& s : server->seen())
    if (s.type == Xtyp::ConnectConfirm) serverSide.push_back(s.conv);

  EXPECT_TRUE(client.inst.disconnect(a));
  ASSERT_TRUE(server->waitCount(Xtyp::Disconnect, 1));
  EXPECT_EQ(server->lastConv(Xtyp::Disconnect), serverSide[0]);

  EXPECT_TRUE(server->run([&](Instance& inst) { return inst.disconnect(serverSide[1]); }));
  ASSERT_TRUE(client.pumpUntil([&] { return client.count(Xtyp::Disconnect) >= 1; }));
  EXPECT_EQ(client.seen.back().conv, b);
  // The Disconnect has been delivered, so the number is no longer known and the call fails without
  // waiting for its timeout.
  EXPECT_EQ(client.inst.poke(b, client.item("X"), "1", 1, 100).error, Error::NoConversation);

  // The server goes away: its socket goes with it, a waiting transaction
  // fails at once, the conversation ends at the next dispatch.
  server.reset();
  EXPECT_FALSE(dir_.exists(wire::fileNameOf(kService)));
  EXPECT_EQ(client.inst.request(c, client.item("PORTS"), 3000).error, Error::PartnerDied);
  ASSERT_TRUE(client.pumpUntil([&] { return client.count(Xtyp::Disconnect) >= 2; }));
  EXPECT_EQ(client.seen.back().conv, c);
  EXPECT_EQ(client.inst.conversationCount(), 0u);
  EXPECT_EQ(client.count(Xtyp::Disconnect), 2u);  // never for a's own disconnect
}

// Connects without the client side of the layer, so a test can send what it likes. Returns a
// blocking socket, or -1. The address starts zeroed and the copy leaves out the last byte, so the
// path stays terminated.
int rawConnect(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the peer closed within ms (whatever it sent before).
bool closedWithin(int fd, int ms) {
  char buf[256];
  return test::waitFor(ms, [&] {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) return false;
    // Only a result of 0 is the end. Bytes still in the socket are read and thrown away, and the
    // wait goes on.
    return ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) == 0;
  });
}

// Reads frames from a raw connection until its end (or ms without a byte).
std::vector<wire::Frame> framesUntilEnd(int fd, int ms) {
  std::vector<uint8_t> in;
  std::vector<wire::Frame> out;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) break;
    uint8_t buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.insert(in.end(), buf, buf + n);
  }
  // Parsing starts once reading is over, so frames split between two reads are whole again. It
  // stops at the first bytes that do not make a complete frame.
  size_t at = 0, used = 0;
  wire::Frame f;
  while (wire::parse(in.data() + at, in.size() - at, f, used) == wire::Parse::Frame) {
    out.push_back(f);
    at += used;
  }
  return out;
}

TEST_F(DdeLayer, EveryConnectIsAnsweredAndAHalfCloseGetsItsReplies) {
  Instance::Limits limits;
  // Small limits against 60 connects: 8 may wait for their Connect at a time, and 40 may be open.
  limits.maxConversations = 40;
  limits.maxPending = 8;
  ServerThread server(dir_.path(), handler(), limits);
  // A burst far beyond the pending connections the server takes at once,
  // and beyond its conversations: each connect gets its reply, the last
  // ones a refusal, and none is dropped unanswered.
  std::vector<int> fds;
  // The sockets connect before any of them sends a frame, so the pending limit is reached and the
  // rest wait in the backlog, with the listener paused.
  for (int i = 0; i < 60; ++i) fds.push_back(rawConnect(socketPath()));
  std::vector<uint8_t> connect;
  // The first name is the topic, the second the service; handleServer() compares the second with
  // the service of the listener.
  wire::encode(connect, wire::FrameType::Connect, 0, 0, 1, "DATA", kService, false, nullptr, 0);
  for (int fd : fds)
    ASSERT_EQ(::write(fd, connect.data(), connect.size()), ssize_t(connect.size()));
  int accepted = 0, refused = 0;
  for (int fd : fds) {
    uint8_t buf[64];
    ASSERT_TRUE(test::waitFor(5000, [&] {
      pollfd p{fd, POLLIN, 0};
      return ::poll(&p, 1, 10) > 0;
    }));
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    wire::Frame f;
    size_t used = 0;
    ASSERT_EQ(wire::parse(buf, size_t(n > 0 ? n : 0), f, used), wire::Parse::Frame);
    EXPECT_EQ(f.type, wire::FrameType::ConnectReply);
    (f.positive() ? accepted : refused)++;
  }
  EXPECT_EQ(accepted, 40);
  // 60 connects less 40 open conversations. The refused ones have no conversation, so only 40
  // Disconnects are awaited below.
  EXPECT_EQ(refused, 20);
  for (int fd : fds) ::close(fd);
  // The limit of 40 is used up until these conversations have ended, and the connect that follows
  // needs room.
  ASSERT_TRUE(server.waitCount(Xtyp::Disconnect, 40));

  // A client that sends its requests and half-closes still gets every
  // answer before the end.
  const int fd = rawConnect(socketPath());
  std::vector<uint8_t> out = connect;
  // Four requests, with ids 2 to 5, go out in the same write as the Connect with id 1.
  for (uint32_t id = 2; id < 6; ++id)
    wire::encode(out, wire::FrameType::Request, 0, 1, id, "PORTS", "", false, nullptr, 0);
  ASSERT_EQ(::write(fd, out.data(), out.size()), ssize_t(out.size()));
  ::shutdown(fd, SHUT_WR);
  const std::vector<wire::Frame> got = framesUntilEnd(fd, 3000);
  // One ConnectReply and four replies. The reply at index i carries id i + 1, which shows that
  // they come in the order of the requests.
  ASSERT_EQ(got.size(), 5u);
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(got[i].type, wire::FrameType::Reply);
    EXPECT_EQ(got[i].id, uint32_t(i + 1));
    EXPECT_TRUE(got[i].hasData());
  }
  ::close(fd);
}

TEST_F(DdeLayer, GarbageOversizeAndSilentPeersAreDroppedAndTheServerCarriesOn) {
  Instance::Limits limits;
  // Short, so that the silent peer below is dropped well within the 3 seconds the test waits.
  limits.connectWindowMs = 100;
  ServerThread server(dir_.path(), handler(), limits);
  Client client(dir_.path());
  const Conv good = client.open("DATA");
  ASSERT_NE(good, 0u);

  const std::string garbage = "GET / HTTP/1.0\r\n\r\n";
  int g = rawConnect(socketPath());
  ASSERT_GE(g, 0);
  ASSERT_EQ(::write(g, garbage.data(), garbage.size()), ssize_t(garbage.size()));
  EXPECT_TRUE(closedWithin(g, 3000));
  ::close(g);

  // An oversize frame is refused from its announcement.
  int big = rawConnect(socketPath());
  // Nothing but this prefix is sent; no content follows it.
  const uint8_t prefix[4] = {0x00, 0x00, 0x10, 0x00};
  ASSERT_EQ(::write(big, prefix, 4), 4);
  EXPECT_TRUE(closedWithin(big, 3000));
  ::close(big);

  // A peer that never says which topic it wants.
  int silent = rawConnect(socketPath());
  EXPECT_TRUE(closedWithin(silent, 3000));
  ::close(silent);

  // A proper conversation that then sends a server's frame.
  int rogue = rawConnect(socketPath());
  // Both frames go in one write: the Connect opens the conversation, and the AdvData, which a
  // server does not take, ends it. The ConnectReply that may come first is skipped by
  // closedWithin().
  std::vector<uint8_t> out;
  wire::encode(out, wire::FrameType::Connect, 0, 0, 1, "DATA", kService, false, nullptr, 0);
  wire::encode(out, wire::FrameType::AdvData, 0, 1, 0, "MONDATA", "", true,
               reinterpret_cast<const uint8_t*>("x"), 1);
  ASSERT_EQ(::write(rogue, out.data(), out.size()), ssize_t(out.size()));
  EXPECT_TRUE(closedWithin(rogue, 3000));
  ::close(rogue);
  ASSERT_TRUE(server.waitCount(Xtyp::Disconnect, 1));
  // The proper client and the last raw peer; the three others never opened a conversation.
  EXPECT_EQ(server.count(Xtyp::ConnectConfirm), 2u);

  // The conversation opened before the bad peers still works.
  EXPECT_TRUE(client.inst.poke(good, client.item("INFODATA"), "ok", 2, 1000).ok);
  EXPECT_EQ(client.count(Xtyp::Disconnect), 0u);
}

TEST_F(DdeLayer, AStuckClientIsDroppedInsteadOfGrowingTheServer) {
  Instance::Limits limits;
  // 131072 bytes: at 3000 bytes of payload each, 44 unsent records are enough to pass the limit.
  limits.sendQueueBytes = 128 * 1024;
  // Records that do not shrink on the wire: every byte set.
  ServerThread server(
      dir_.path(),
      [this](Instance& inst, const Transaction& t) {
        if (t.type != Xtyp::AdvReq) return serve(advreqs_, inst, t);
        const int n = ++advreqs_;
        std::vector<uint8_t> rec(3000, 0x55);
        // The first two bytes number the record, low byte first, so the client can check the order
        // further down.
        rec[0] = uint8_t(n);
        rec[1] = uint8_t(n >> 8);
        return Answer::with(DataHandle(std::move(rec)));
      },
      limits);
  Client client(dir_.path());
  const Conv c = client.open("HUMAN");
  ASSERT_TRUE(client.inst.adviseStart(c, client.item("MONDATA"), 1000).ok);

  // The client does not read; the server posts until a post fails.
  const int delivered = server.run([](Instance& inst) {
    Hsz topic = inst.createString("HUMAN"), item = inst.createString("MONDATA");
    // The loop ends at the first post that fails; the bound keeps a server that never drops the
    // client from looping for ever.
    int n = 0;
    while (n < 100000 && inst.postAdvise(topic, item)) ++n;
    return n;
  });
  // More than a few records must be taken before the client is given up, but the bound must not be
  // reached.
  EXPECT_GT(delivered, 10);
  EXPECT_LT(delivered, 100000);
  // The server's side hears that it dropped the stuck client, as a
  // Disconnect that says why; the client sees its conversation end.
  ASSERT_TRUE(server.waitCount(Xtyp::Disconnect, 1));
  bool busy = false;
  for (const Seen& s : server.seen())
    if (s.type == Xtyp::Disconnect) busy = s.error == Error::Busy;
  EXPECT_TRUE(busy);
  ASSERT_TRUE(client.pumpUntil([&] { return client.count(Xtyp::Disconnect) == 1; }, 10000));
  // What reached the client before the end came whole and in order.
  int expect = 1;
  // Numbers start at 1 and must rise without a gap. Only 16 bits travel in the record, so the
  // expected number is cut to match.
  for (const Seen& s : client.seen) {
    if (s.type != Xtyp::AdvData) continue;
    ASSERT_EQ(s.data.size(), 3000u);
    EXPECT_EQ(s.data[0] | (s.data[1] << 8), expect & 0xffff);
    ++expect;
  }
  // Records still queued at the server when it dropped the conversation may be lost, so fewer than
  // were posted can arrive.
  EXPECT_LE(expect - 1, delivered);
  // Nothing of it stays with the server.
  EXPECT_TRUE(server.run([](Instance& inst) { return inst.conversationCount() == 0; }));
}

TEST_F(DdeLayer, AdvisesThatComeDuringASynchronousWaitFollowInOrder) {
  ServerThread server(dir_.path(), [this](Instance& inst, const Transaction& t) {
    if (t.type == Xtyp::Request) {
      // Post an advise before answering: it reaches the client first.
      Hsz topic = inst.createString("HUMAN"), item = inst.createString("MONDATA");
      // Runs inside the Request callback, before the reply is queued, so both records stand ahead
      // of the reply on the same connection.
      inst.postAdvise(topic, item);
      inst.postAdvise(topic, item);
    }
    return serve(advreqs_, inst, t);
  });
  Client client(dir_.path());
  const Conv c = client.open("HUMAN");
  ASSERT_TRUE(client.inst.adviseStart(c, client.item("MONDATA"), 1000).ok);
  Result r = client.inst.request(c, client.item("PORTS"), 3000);
  ASSERT_TRUE(r.ok);
  // The waiting request met the two records first and kept them; they reach the callback only when
  // the client next dispatches.
  EXPECT_EQ(client.count(Xtyp::AdvData), 0u);
  ASSERT_TRUE(client.pumpUntil([&] { return client.count(Xtyp::AdvData) >= 2; }));
  // Byte 2 is the low byte of the record's number: 1, then 2.
  EXPECT_EQ(client.seen[0].data[2], 1);
  EXPECT_EQ(client.seen[1].data[2], 2);
}

TEST_F(DdeLayer, AStaleSocketIsTakenOverALiveOneIsNot) {
  // What a server that died leaves behind.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, socketPath().c_str(), sizeof a.sun_path - 1);
    // Binding creates the socket file and closing does not remove it. No process listens there, so
    // the probe in registerService() is refused and the file replaced.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  ServerThread server(dir_.path(), handler());
  EXPECT_TRUE(server.registered());
  Instance second([](const Transaction&) { return Answer{}; });
  second.setDirectory(dir_.path());
  // Here the probe gets through to the running server, so the name is reported as in use.
  EXPECT_FALSE(second.registerService(second.createString(kService)));
  EXPECT_EQ(second.lastError(), Error::ServiceInUse);
  Client client(dir_.path());
  // The first server still takes conversations after being probed.
  EXPECT_NE(client.open("DATA"), 0u);
}

TEST_F(DdeLayer, OutOfDescriptorsTheWaitingPeersAreDroppedAndOneErrorRaised) {
  // One pipe tells the parent that the child has used up its descriptors, the other tells the
  // child to finish.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const std::string dir = dir_.path();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The server, in a process of its own whose descriptors run out.
    int errors = 0;
    Instance inst([&](const Transaction& t) {
      if (t.type == Xtyp::Error && t.error == Error::NoResources) ++errors;
      return Answer{};
    });
    inst.setDirectory(dir);
    if (!inst.registerService(inst.createString(kService))) ::_exit(2);
    // A low limit lets the loop below use up the descriptors quickly. It is set after the service
    // is registered, when the instance already has those it needs.
    rlimit lim{64, 64};
    ::setrlimit(RLIMIT_NOFILE, &lim);
    // Opens until it fails, so accept() can take a peer only by giving up its spare descriptor.
    while (::open("/dev/null", O_RDONLY) >= 0) {
    }
    char c = 1;
    if (::write(ready[1], &c, 1) != 1) ::_exit(3);
    // The child serves until the parent writes to the second pipe or 5 seconds pass without an
    // event. Its exit code is 0 only if exactly one error was raised.
    pollfd p[2] = {{inst.fd(), POLLIN, 0}, {done[0], POLLIN, 0}};
    while (::poll(p, 2, 5000) > 0 && !(p[1].revents & POLLIN)) inst.dispatch();
    ::_exit(errors == 1 ? 0 : 1);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // Each peer is taken with the spare descriptor and closed at once.
  for (int i = 0; i < 3; ++i) {
    // The connect succeeds even though the server has no descriptor left, because the kernel puts
    // the peer in the backlog.
    int fd = rawConnect(socketPath());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closedWithin(fd, 3000)) << i;
    ::close(fd);
  }
  ASSERT_EQ(::write(done[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);  // one critical error for the three
}

TEST_F(DdeLayer, AnotherUserIsTurnedAwayEvenWhenTheFilesLetHimIn) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ServerThread server(dir_.path(), handler());
  // Open the directory and socket to everybody: the peer check still holds.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(socketPath().c_str(), 0666), 0);
  const std::string path = socketPath();
  std::vector<uint8_t> out;  // made before the fork: the child must not allocate
  wire::encode(out, wire::FrameType::Connect, 0, 0, 1, "DATA", kService, false, nullptr, 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group is changed first: once the user is changed, the process no longer has the right to
    // do it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = rawConnect(path);
    if (fd < 0) ::_exit(4);
    // The server may close before this write. MSG_NOSIGNAL turns that into an error instead of a
    // SIGPIPE, which would kill the child and fail the check for a normal exit.
    if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) ::_exit(0);  // already closed
    char buf[64];
    const ssize_t r = ::read(fd, buf, sizeof buf);
    ::_exit(r <= 0 ? 0 : 1);  // 1: the server answered a stranger
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit codes 3 and 4 mean that the child could not change its user or could not connect, so a
  // setup problem is not mistaken for a refusal.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The peer was closed in accept(), before any of its frames was read, so the handler was never
  // asked.
  EXPECT_EQ(server.count(Xtyp::Connect), 0u);
}

}  // namespace
}  // namespace kvx::dde
