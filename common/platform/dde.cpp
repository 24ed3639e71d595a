#include "common/platform/dde.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "common/platform/dde_wire.h"
#include "common/platform/runtime.h"
#include "common/platform/text.h"

namespace kvx::dde {

using wire::Frame;
using wire::FrameType;

const char* errorText(Error e) {
  switch (e) {
    case Error::None:
      return "no error";
    case Error::NotInitialised:
      return "the interface could not be set up";
    case Error::InvalidParameter:
      return "invalid parameter";
    case Error::NoConversation:
      return "no conversation: the service does not answer or refused the topic";
    case Error::Timeout:
      return "no answer in time";
    case Error::NotProcessed:
      return "the partner did not process the transaction";
    case Error::Busy:
      return "the partner is busy";
    case Error::PartnerDied:
      return "the conversation broke off";
    case Error::NoResources:
      return "out of memory or descriptors";
    case Error::ServiceInUse:
      return "another server holds the service name";
  }
  return "unknown error";
}

DataHandle::DataHandle(const void* p, size_t n, size_t size)
    : bytes_(std::max(n, size), 0), used_(n) {
  if (n) std::memcpy(bytes_.data(), p, n);
}

size_t DataHandle::getData(void* dst, size_t max, size_t offset) const {
  if (offset >= bytes_.size()) return 0;
  const size_t n = std::min(max, bytes_.size() - offset);
  if (n) std::memcpy(dst, bytes_.data() + offset, n);
  return n;
}

namespace {

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string folded(std::string_view s) {
  std::string k(s);
  for (char& c : k) c = text::upper(c);
  return k;
}

bool fillAddress(sockaddr_un& a, const std::string& path) {
  if (path.size() >= sizeof a.sun_path) return false;
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool peerIsUs(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

FrameType frameOf(Xtyp t) {
  switch (t) {
    case Xtyp::Poke:
      return FrameType::Poke;
    case Xtyp::Request:
      return FrameType::Request;
    case Xtyp::AdvStart:
      return FrameType::AdvStart;
    default:
      return FrameType::AdvStop;
  }
}

constexpr size_t kReadChunk = 65536;
// Frames wait in a connection's send queue until the loop next comes
// round, so a burst of advises goes out in few writes; a queue this long
// is written at once.
constexpr size_t kFlushAt = 65536;
constexpr int kReadRounds = 16;  // per connection and dispatch, for fairness
constexpr int kErrorReportMs = 10000;

}  // namespace

struct AdviseLoop {
  Hsz item;
  uint16_t format;
};

struct PendingTx {
  Xtyp type;
  Hsz item;
  uint16_t format;
};

enum class ConnState { AwaitConnect, Open, Dead };

struct Conn {
  int fd = -1;
  Conv id = 0;
  bool server = false;
  ConnState state = ConnState::AwaitConnect;
  Hsz service = 0;  // held
  Hsz topic = 0;    // held once open
  std::vector<uint8_t> in;
  size_t inPos = 0;
  std::vector<uint8_t> out;
  size_t outPos = 0;
  std::deque<Frame> deferred;
  std::vector<AdviseLoop> loops;                    // items held
  std::unordered_map<uint32_t, PendingTx> pending;  // items held
  uint32_t nextId = 1;
  uint32_t events = 0;
  int64_t acceptedAt = 0;
  bool paused = false;
  bool dirty = false;  // frames queued, not yet written
  bool eof = false;    // the peer closed; frames before that are still handled

  size_t outPending() const { return out.size() - outPos; }
};
using ConnPtr = std::shared_ptr<Conn>;

struct Listener {
  Hsz service;
  int fd;
  std::string path;
  dev_t dev;
  ino_t ino;
};

struct ClosedConv {
  Conv conv;
  Hsz service, topic;  // held until delivered
  bool server;
};

class Instance::Impl {
 public:
  explicit Impl(Callback cb);
  ~Impl();

  bool ok() const { return ep_ >= 0 && wake_ >= 0 && timer_ >= 0; }
  int fd() const { return ep_; }

  // strings
  Hsz createString(std::string_view t);
  void keepString(Hsz h);
  void freeString(Hsz h);
  std::string queryString(Hsz h) const;

  void dispatch();
  bool wait(int ms);

  bool registerService(Hsz service);
  bool unregisterService(Hsz service);
  bool postAdvise(Hsz topic, Hsz item);

  Conv connect(Hsz service, Hsz topic, int timeoutMs);
  Result transact(Conv conv, Xtyp type, Hsz item, uint16_t format, const void* data, size_t size,
                  int timeoutMs);
  bool disconnect(Conv conv);
  std::optional<ConvInfo> query(Conv conv) const;

  Callback cb_;
  Error last_ = Error::None;
  std::string dir_;
  Limits limits_;
  std::map<Conv, ConnPtr> byConv_;

 private:
  struct Str {
    std::string text, key;
    uint32_t refs;
  };

  Answer call(Transaction t) { return cb_ ? cb_(t) : Answer{}; }
  Error fail(Error e) {
    last_ = e;
    return e;
  }
  std::string dir() const { return dir_.empty() ? runtimeDir() : dir_; }

  void watch(const ConnPtr& c);
  void updateInterest(Conn& c);
  void signalWork();
  void markWork(const ConnPtr& c);
  void close(const ConnPtr& c, bool notify);
  void deliverClosed();
  bool flush(const ConnPtr& c);
  void flushDirty();
  // Queued frames go out at the next dispatch, or now when asked or when
  // the queue is long; false when the connection broke off.
  bool queued(const ConnPtr& c, bool now);
  bool sendFrame(const ConnPtr& c, FrameType type, uint8_t status, uint16_t format, uint32_t id,
                 std::string_view n1, std::string_view n2, const DataHandle* data,
                 bool now = false);
  void readAvailable(const ConnPtr& c);
  bool readOnce(const ConnPtr& c);  // false: the connection ended
  void processFrames(const ConnPtr& c);
  void handleServer(const ConnPtr& c, Frame& f);
  void handleClient(const ConnPtr& c, Frame& f);
  void accept(Listener& l);
  void armTimer();
  void expirePending();
  void reportError(Error e);
  // Waits on one connection for the frame that match() takes; frames that
  // come first are kept for dispatch.
  std::optional<Frame> waitFor(const ConnPtr& c, int64_t deadline,
                               const std::function<bool(const Frame&)>& match);
  std::string findServicePath(const std::string& name) const;
  size_t pendingCount() const;

  int ep_ = -1, wake_ = -1, timer_ = -1, reserve_ = -1;
  std::unordered_map<Hsz, Str> strs_;
  std::unordered_map<std::string, Hsz> byKey_;
  Hsz nextHsz_ = 1;
  std::vector<Listener> listeners_;
  std::unordered_map<int, ConnPtr> byFd_;
  Conv nextConv_ = 1;
  std::deque<ClosedConv> closed_;
  std::vector<ConnPtr> work_;
  std::vector<ConnPtr> dirty_;
  std::unique_ptr<uint8_t[]> readBuf_{new uint8_t[kReadChunk]};
  bool dispatching_ = false;
  int64_t lastErrorReport_ = -kErrorReportMs;
  unsigned tmpCounter_ = 0;
};

// ---------------------------------------------------------------- set-up

Instance::Impl::Impl(Callback cb) : cb_(std::move(cb)) {
  ep_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  reserve_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (!ok()) {
    last_ = Error::NotInitialised;
    return;
  }
  for (int fd : {wake_, timer_}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
  }
}

Instance::Impl::~Impl() {
  std::vector<ConnPtr> all;
  for (auto& [fd, c] : byFd_) all.push_back(c);
  for (auto& c : all) {
    if (c->state != ConnState::Dead) flush(c);  // what was queued still goes out
    close(c, false);
  }
  while (!listeners_.empty()) unregisterService(listeners_.back().service);
  for (ClosedConv& cc : closed_) {
    freeString(cc.service);
    freeString(cc.topic);
  }
  for (int fd : {ep_, wake_, timer_, reserve_})
    if (fd >= 0) ::close(fd);
}

// ---------------------------------------------------------------- strings

Hsz Instance::Impl::createString(std::string_view t) {
  if (t.empty() || t.size() > wire::kMaxName || t.find('\0') != std::string_view::npos) {
    last_ = Error::InvalidParameter;
    return 0;
  }
  std::string key = folded(t);
  auto it = byKey_.find(key);
  if (it != byKey_.end()) {
    ++strs_[it->second].refs;
    return it->second;
  }
  while (nextHsz_ == 0 || strs_.count(nextHsz_)) ++nextHsz_;
  const Hsz h = nextHsz_++;
  strs_.emplace(h, Str{std::string(t), key, 1});
  byKey_.emplace(std::move(key), h);
  return h;
}

void Instance::Impl::keepString(Hsz h) {
  auto it = strs_.find(h);
  if (it != strs_.end()) ++it->second.refs;
}

void Instance::Impl::freeString(Hsz h) {
  auto it = strs_.find(h);
  if (it == strs_.end()) return;
  if (--it->second.refs == 0) {
    byKey_.erase(it->second.key);
    strs_.erase(it);
  }
}

std::string Instance::Impl::queryString(Hsz h) const {
  auto it = strs_.find(h);
  return it == strs_.end() ? std::string() : it->second.text;
}

// ---------------------------------------------------------------- plumbing

void Instance::Impl::watch(const ConnPtr& c) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = c->fd;
  ::epoll_ctl(ep_, EPOLL_CTL_ADD, c->fd, &ev);
  c->events = EPOLLIN;
  byFd_[c->fd] = c;
}

void Instance::Impl::updateInterest(Conn& c) {
  if (c.state == ConnState::Dead) return;
  // A server stops reading requests from a client whose answers pile up
  // unread, so one stuck client cannot make the engine hoard memory.
  c.paused = c.server && c.outPending() >= limits_.sendQueueBytes;
  const uint32_t want = (c.paused ? 0u : uint32_t(EPOLLIN)) | (c.outPending() ? EPOLLOUT : 0u);
  if (want == c.events) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.fd = c.fd;
  ::epoll_ctl(ep_, EPOLL_CTL_MOD, c.fd, &ev);
  c.events = want;
}

void Instance::Impl::signalWork() {
  const uint64_t one = 1;
  ssize_t r = ::write(wake_, &one, sizeof one);
  (void)r;
}

void Instance::Impl::markWork(const ConnPtr& c) {
  if (std::find(work_.begin(), work_.end(), c) == work_.end()) work_.push_back(c);
  signalWork();
}

void Instance::Impl::close(const ConnPtr& c, bool notify) {
  if (c->state == ConnState::Dead) return;
  const bool wasOpen = c->state == ConnState::Open;
  c->state = ConnState::Dead;
  ::epoll_ctl(ep_, EPOLL_CTL_DEL, c->fd, nullptr);
  ::close(c->fd);
  byFd_.erase(c->fd);
  c->fd = -1;
  if (c->id) byConv_.erase(c->id);
  for (AdviseLoop& l : c->loops) freeString(l.item);
  c->loops.clear();
  for (auto& [id, p] : c->pending) freeString(p.item);
  c->pending.clear();
  c->deferred.clear();
  if (notify && wasOpen) {
    // Delivered from dispatch, never from inside another call: a caller
    // in the middle of posting advises must not see its tables change.
    closed_.push_back({c->id, c->service, c->topic, c->server});
    c->service = c->topic = 0;
    signalWork();
  } else {
    freeString(c->service);
    freeString(c->topic);
    c->service = c->topic = 0;
  }
}

void Instance::Impl::deliverClosed() {
  while (!closed_.empty()) {
    ClosedConv cc = closed_.front();
    closed_.pop_front();
    Transaction t;
    t.type = Xtyp::Disconnect;
    t.conv = cc.conv;
    t.service = cc.service;
    t.topic = cc.topic;
    call(t);
    freeString(cc.service);
    freeString(cc.topic);
  }
}

bool Instance::Impl::flush(const ConnPtr& c) {
  while (c->outPending()) {
    const ssize_t w =
        ::send(c->fd, c->out.data() + c->outPos, c->outPending(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      c->outPos += size_t(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    close(c, true);
    return false;
  }
  if (!c->outPending()) {
    c->out.clear();
    c->outPos = 0;
  } else if (c->outPos > 65536 && c->outPos * 2 > c->out.size()) {
    c->out.erase(c->out.begin(), c->out.begin() + std::ptrdiff_t(c->outPos));
    c->outPos = 0;
  }
  const bool wasPaused = c->paused;
  updateInterest(*c);
  // Input held back while the answers piled up is taken up again.
  if (wasPaused && !c->paused && c->inPos < c->in.size()) markWork(c);
  return true;
}

bool Instance::Impl::queued(const ConnPtr& c, bool now) {
  if (now || c->outPending() >= kFlushAt) return flush(c);
  if (!c->dirty) {
    c->dirty = true;
    if (dirty_.empty()) signalWork();
    dirty_.push_back(c);
  }
  return true;
}

void Instance::Impl::flushDirty() {
  std::vector<ConnPtr> d;
  d.swap(dirty_);
  for (ConnPtr& c : d) {
    c->dirty = false;
    if (c->state != ConnState::Dead) flush(c);
  }
}

bool Instance::Impl::sendFrame(const ConnPtr& c, FrameType type, uint8_t status, uint16_t format,
                               uint32_t id, std::string_view n1, std::string_view n2,
                               const DataHandle* data, bool now) {
  if (c->state == ConnState::Dead) return false;
  wire::encode(c->out, type, status, format, id, n1, n2, data != nullptr,
               data ? data->data() : nullptr, data ? data->used() : 0, data ? data->size() : 0);
  return queued(c, now);
}

// ---------------------------------------------------------------- the loop

void Instance::Impl::dispatch() {
  if (dispatching_ || !ok()) return;
  dispatching_ = true;
  flushDirty();
  deliverClosed();
  // Connections with input already read (during a synchronous wait, or
  // held back while paused).
  std::vector<ConnPtr> work;
  work.swap(work_);
  for (ConnPtr& c : work) {
    if (c->state == ConnState::Dead || c->paused) continue;
    processFrames(c);
    deliverClosed();
  }
  epoll_event evs[64];
  const int n = ::epoll_wait(ep_, evs, 64, 0);
  for (int i = 0; i < n; ++i) {
    const int fd = evs[i].data.fd;
    const uint32_t e = evs[i].events;
    if (fd == wake_) {
      uint64_t v;
      ssize_t r = ::read(wake_, &v, sizeof v);
      (void)r;
      // Work that came in after the swap above waits for the next round.
      if (!work_.empty()) signalWork();
      continue;
    }
    if (fd == timer_) {
      uint64_t v;
      ssize_t r = ::read(timer_, &v, sizeof v);
      (void)r;
      expirePending();
      continue;
    }
    auto lit = std::find_if(listeners_.begin(), listeners_.end(),
                            [fd](const Listener& l) { return l.fd == fd; });
    if (lit != listeners_.end()) {
      accept(*lit);
      continue;
    }
    auto it = byFd_.find(fd);
    if (it == byFd_.end()) continue;
    ConnPtr c = it->second;
    if (e & EPOLLOUT) flush(c);
    if (c->state != ConnState::Dead && (e & (EPOLLIN | EPOLLHUP | EPOLLERR))) readAvailable(c);
    deliverClosed();
  }
  flushDirty();
  deliverClosed();
  dispatching_ = false;
}

bool Instance::Impl::wait(int ms) {
  if (!ok()) return false;
  pollfd p{ep_, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  dispatch();
  return true;
}

bool Instance::Impl::readOnce(const ConnPtr& c) {
  ssize_t r;
  do {
    r = ::read(c->fd, readBuf_.get(), kReadChunk);
  } while (r < 0 && errno == EINTR);
  if (r > 0) {
    c->in.insert(c->in.end(), readBuf_.get(), readBuf_.get() + r);
    return true;
  }
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    errno = EAGAIN;
    return true;
  }
  return false;
}

void Instance::Impl::readAvailable(const ConnPtr& c) {
  for (int round = 0; round < kReadRounds; ++round) {
    if (c->state == ConnState::Dead || c->paused) return;
    const size_t before = c->in.size();
    if (!readOnce(c)) {
      c->eof = true;
      processFrames(c);  // what came before the end still counts, then it closes
      return;
    }
    if (c->in.size() == before) return;  // nothing more for now
    processFrames(c);
  }
}

void Instance::Impl::processFrames(const ConnPtr& c) {
  while (c->state != ConnState::Dead && (!c->paused || c->eof)) {
    Frame f;
    if (!c->deferred.empty()) {
      f = std::move(c->deferred.front());
      c->deferred.pop_front();
    } else {
      size_t used = 0;
      const wire::Parse p = wire::parse(c->in.data() + c->inPos, c->in.size() - c->inPos, f, used);
      if (p == wire::Parse::Bad) {
        close(c, true);
        return;
      }
      if (p == wire::Parse::NeedMore) {
        if (c->eof) {
          close(c, true);
          return;
        }
        if (c->inPos) {
          c->in.erase(c->in.begin(), c->in.begin() + std::ptrdiff_t(c->inPos));
          c->inPos = 0;
        }
        return;
      }
      c->inPos += used;
    }
    if (c->server)
      handleServer(c, f);
    else
      handleClient(c, f);
  }
}

// ---------------------------------------------------------------- server

void Instance::Impl::accept(Listener& l) {
  for (int i = 0; i < 64; ++i) {
    const int fd = ::accept4(l.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: take the waiting connection with the spare
        // descriptor and drop it, or the listener stays ready for ever.
        if (reserve_ >= 0) {
          ::close(reserve_);
          const int drop = ::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
          if (drop >= 0) ::close(drop);
          reserve_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        reportError(Error::NoResources);
      }
      return;
    }
    if (!peerIsUs(fd) || byFd_.size() >= limits_.maxConversations ||
        pendingCount() >= limits_.maxPending) {
      ::close(fd);
      continue;
    }
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    c->server = true;
    c->service = l.service;
    keepString(l.service);
    c->acceptedAt = nowMs();
    watch(c);
    armTimer();
  }
}

size_t Instance::Impl::pendingCount() const {
  size_t n = 0;
  for (auto& [fd, c] : byFd_)
    if (c->server && c->state == ConnState::AwaitConnect) ++n;
  return n;
}

void Instance::Impl::armTimer() {
  int64_t first = -1;
  for (auto& [fd, c] : byFd_)
    if (c->server && c->state == ConnState::AwaitConnect)
      if (first < 0 || c->acceptedAt < first) first = c->acceptedAt;
  itimerspec its{};
  if (first >= 0) {
    int64_t in = first + limits_.connectWindowMs - nowMs();
    if (in < 1) in = 1;
    its.it_value.tv_sec = time_t(in / 1000);
    its.it_value.tv_nsec = long(in % 1000) * 1000000L;
  }
  ::timerfd_settime(timer_, 0, &its, nullptr);
}

void Instance::Impl::expirePending() {
  const int64_t now = nowMs();
  std::vector<ConnPtr> late;
  for (auto& [fd, c] : byFd_)
    if (c->server && c->state == ConnState::AwaitConnect &&
        now - c->acceptedAt >= limits_.connectWindowMs)
      late.push_back(c);
  for (ConnPtr& c : late) close(c, false);
  armTimer();
}

void Instance::Impl::reportError(Error e) {
  const int64_t now = nowMs();
  if (now - lastErrorReport_ < kErrorReportMs) return;
  lastErrorReport_ = now;
  last_ = e;
  Transaction t;
  t.type = Xtyp::Error;
  t.error = e;
  call(t);
}

void Instance::Impl::handleServer(const ConnPtr& c, Frame& f) {
  if (c->state == ConnState::AwaitConnect) {
    if (f.type != FrameType::Connect) {
      close(c, false);
      return;
    }
    const bool served = std::any_of(listeners_.begin(), listeners_.end(),
                                    [&](const Listener& l) { return l.service == c->service; });
    const Hsz asked = createString(f.name2);
    Hsz topic = createString(f.name1);
    bool accepted = false;
    if (served && asked == c->service && topic && byConv_.size() < limits_.maxConversations) {
      Transaction t;
      t.type = Xtyp::Connect;
      t.topic = topic;
      t.service = c->service;
      accepted = call(t).accepted;
    }
    freeString(asked);
    if (c->state == ConnState::Dead) {
      freeString(topic);
      return;
    }
    if (!accepted) {
      freeString(topic);
      sendFrame(c, FrameType::ConnectReply, 0, 0, f.id, {}, {}, nullptr, true);
      // The refusal goes out before the close: a connection this young has
      // an empty send queue, so the write above went through.
      close(c, false);
      armTimer();
      return;
    }
    while (nextConv_ == 0 || byConv_.count(nextConv_)) ++nextConv_;
    c->id = nextConv_++;
    c->topic = topic;
    c->state = ConnState::Open;
    byConv_[c->id] = c;
    armTimer();
    if (!sendFrame(c, FrameType::ConnectReply, wire::kPositive, 0, f.id, {}, {}, nullptr)) return;
    Transaction t;
    t.type = Xtyp::ConnectConfirm;
    t.conv = c->id;
    t.topic = c->topic;
    t.service = c->service;
    call(t);
    return;
  }

  Transaction t;
  t.conv = c->id;
  t.topic = c->topic;
  t.format = f.format;
  uint8_t status = 0;
  std::optional<DataHandle> reply;
  switch (f.type) {
    case FrameType::Poke: {
      const Hsz item = createString(f.name1);
      DataHandle d(std::move(f.data));
      t.type = Xtyp::Poke;
      t.item = item;
      t.data = &d;
      const Answer a = call(t);
      freeString(item);
      status = uint8_t((a.accepted ? wire::kPositive : 0) | (a.busy ? wire::kBusy : 0));
      break;
    }
    case FrameType::Request: {
      const Hsz item = createString(f.name1);
      t.type = Xtyp::Request;
      t.item = item;
      Answer a = call(t);
      freeString(item);
      if (a.handle() && a.handle()->size() <= wire::kMaxData) {
        reply = a.data ? std::move(*a.data) : *a.shared;
        status = wire::kPositive;
      }
      break;
    }
    case FrameType::AdvStart: {
      const Hsz item = createString(f.name1);
      const bool running = std::any_of(c->loops.begin(), c->loops.end(), [&](const AdviseLoop& l) {
        return l.item == item && l.format == f.format;
      });
      if (running) {
        status = wire::kPositive;
      } else if (c->loops.size() < limits_.maxAdviseLoops) {
        t.type = Xtyp::AdvStart;
        t.item = item;
        if (call(t).accepted && c->state == ConnState::Open) {
          keepString(item);
          c->loops.push_back({item, f.format});
          status = wire::kPositive;
        }
      }
      freeString(item);
      break;
    }
    case FrameType::AdvStop: {
      const Hsz item = createString(f.name1);
      auto it = std::find_if(c->loops.begin(), c->loops.end(), [&](const AdviseLoop& l) {
        return l.item == item && l.format == f.format;
      });
      if (it != c->loops.end()) {
        freeString(it->item);
        c->loops.erase(it);
        t.type = Xtyp::AdvStop;
        t.item = item;
        call(t);
        status = wire::kPositive;
      }
      freeString(item);
      break;
    }
    default:
      close(c, true);
      return;
  }
  sendFrame(c, FrameType::Reply, status, f.format, f.id, {}, {}, reply ? &*reply : nullptr);
}

bool Instance::Impl::registerService(Hsz service) {
  const std::string name = queryString(service);
  if (name.empty()) return fail(Error::InvalidParameter), false;
  for (const Listener& l : listeners_)
    if (l.service == service) return true;
  const std::string d = dir();
  if (d.empty()) return fail(Error::NoResources), false;
  const std::string path = d + "/" + wire::fileNameOf(name);
  const std::string tmp =
      d + "/.new-" + std::to_string(::getpid()) + "-" + std::to_string(++tmpCounter_);
  sockaddr_un a, ta;
  if (!fillAddress(a, path) || !fillAddress(ta, tmp)) return fail(Error::InvalidParameter), false;

  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail(Error::ServiceInUse), false;
    // A socket left by a server that died is taken over; a live one is not.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) return fail(Error::NoResources), false;
    const int r = ::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int err = errno;
    ::close(probe);
    if (r == 0 || err == EAGAIN) return fail(Error::ServiceInUse), false;
    ::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(Error::NoResources), false;
  ::unlink(tmp.c_str());
  // Bound under a private name, made 0600, then put in place: nobody ever
  // sees the socket with wider rights.
  bool good = ::bind(fd, reinterpret_cast<sockaddr*>(&ta), sizeof ta) == 0 &&
              ::chmod(tmp.c_str(), 0600) == 0 && ::listen(fd, SOMAXCONN) == 0;
  if (good && ::link(tmp.c_str(), path.c_str()) != 0) {
    good = false;
    last_ = errno == EEXIST ? Error::ServiceInUse : Error::NoResources;
  } else if (!good) {
    last_ = Error::NoResources;
  }
  ::unlink(tmp.c_str());
  if (!good || ::lstat(path.c_str(), &st) != 0) {
    ::close(fd);
    return false;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
  keepString(service);
  listeners_.push_back({service, fd, path, st.st_dev, st.st_ino});
  return true;
}

bool Instance::Impl::unregisterService(Hsz service) {
  auto it = std::find_if(listeners_.begin(), listeners_.end(),
                         [&](const Listener& l) { return l.service == service; });
  if (it == listeners_.end()) return fail(Error::InvalidParameter), false;
  ::epoll_ctl(ep_, EPOLL_CTL_DEL, it->fd, nullptr);
  ::close(it->fd);
  // Only our own socket goes: a later server may have taken the name.
  struct stat st;
  if (::lstat(it->path.c_str(), &st) == 0 && st.st_dev == it->dev && st.st_ino == it->ino)
    ::unlink(it->path.c_str());
  freeString(it->service);
  listeners_.erase(it);
  return true;
}

bool Instance::Impl::postAdvise(Hsz topic, Hsz item) {
  bool good = true;
  const std::string itemName = queryString(item);
  // A handle the callback gives to several conversations is encoded once.
  std::shared_ptr<const DataHandle> encodedFor;
  uint16_t encodedFormat = 0;
  std::vector<uint8_t> encoded;
  std::vector<ConnPtr> targets;
  for (auto& [id, c] : byConv_)
    if (c->server && c->topic == topic) targets.push_back(c);
  for (ConnPtr& c : targets) {
    const std::vector<AdviseLoop> loops = c->loops;
    for (const AdviseLoop& l : loops) {
      if (l.item != item) continue;
      if (c->state != ConnState::Open) break;
      if (c->outPending() >= limits_.sendQueueBytes) {
        good = false;
        continue;
      }
      Transaction t;
      t.type = Xtyp::AdvReq;
      t.conv = c->id;
      t.topic = topic;
      t.item = item;
      t.format = l.format;
      Answer a = call(t);
      if (c->state != ConnState::Open) {
        good = false;
        break;
      }
      const DataHandle* d = a.handle();
      if (!d) continue;
      if (d->size() > wire::kMaxData) {
        good = false;
        continue;
      }
      if (!a.shared) {
        if (!sendFrame(c, FrameType::AdvData, 0, l.format, 0, itemName, {}, d)) good = false;
        continue;
      }
      if (a.shared != encodedFor || l.format != encodedFormat) {
        encoded.clear();
        wire::encode(encoded, FrameType::AdvData, 0, l.format, 0, itemName, {}, true, d->data(),
                     d->used(), d->size());
        encodedFor = a.shared;
        encodedFormat = l.format;
      }
      c->out.insert(c->out.end(), encoded.begin(), encoded.end());
      if (!queued(c, false)) good = false;
    }
  }
  return good;
}

// ---------------------------------------------------------------- client

std::string Instance::Impl::findServicePath(const std::string& name) const {
  const std::string d = dir();
  if (d.empty()) return {};
  const std::string exact = d + "/" + wire::fileNameOf(name);
  struct stat st;
  if (::lstat(exact.c_str(), &st) == 0) return exact;
  // Names compare without regard to case: look for another spelling.
  std::string found;
  if (DIR* dp = ::opendir(d.c_str())) {
    while (dirent* e = ::readdir(dp)) {
      const std::string s = wire::serviceOf(e->d_name);
      if (!s.empty() && text::equalsNoCase(s, name)) {
        found = d + "/" + e->d_name;
        break;
      }
    }
    ::closedir(dp);
  }
  return found;
}

std::optional<Frame> Instance::Impl::waitFor(const ConnPtr& c, int64_t deadline,
                                             const std::function<bool(const Frame&)>& match) {
  for (;;) {
    while (c->state != ConnState::Dead) {
      Frame f;
      size_t used = 0;
      const wire::Parse p = wire::parse(c->in.data() + c->inPos, c->in.size() - c->inPos, f, used);
      if (p == wire::Parse::NeedMore) break;
      if (p == wire::Parse::Bad) {
        close(c, true);
        break;
      }
      c->inPos += used;
      if (match(f)) {
        if (c->inPos < c->in.size() || !c->deferred.empty() || c->eof) markWork(c);
        return f;
      }
      if (c->state == ConnState::AwaitConnect) {  // nothing may come before the answer
        close(c, false);
        break;
      }
      c->deferred.push_back(std::move(f));
      markWork(c);
    }
    if (c->state == ConnState::Dead || c->eof) {
      // An ended connection is closed by dispatch, after the frames that
      // came before the end.
      if (c->eof) markWork(c);
      last_ = Error::PartnerDied;
      return std::nullopt;
    }
    const int64_t left = deadline - nowMs();
    if (left <= 0) {
      last_ = Error::Timeout;
      return std::nullopt;
    }
    pollfd p{c->fd, short(POLLIN | (c->outPending() ? POLLOUT : 0)), 0};
    const int r = ::poll(&p, 1, int(std::min<int64_t>(left, 1 << 30)));
    if (r < 0 && errno != EINTR) {
      last_ = Error::NoResources;
      return std::nullopt;
    }
    if (r <= 0) continue;
    if ((p.revents & POLLOUT) && !flush(c)) continue;
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) && !readOnce(c)) c->eof = true;
  }
}

Conv Instance::Impl::connect(Hsz service, Hsz topic, int timeoutMs) {
  const std::string name = queryString(service), topicName = queryString(topic);
  if (name.empty() || topicName.empty()) return fail(Error::InvalidParameter), 0;
  if (byFd_.size() >= limits_.maxConversations) return fail(Error::NoResources), 0;
  const std::string path = findServicePath(name);
  sockaddr_un a;
  if (path.empty() || !fillAddress(a, path)) return fail(Error::NoConversation), 0;
  const int64_t deadline = nowMs() + std::max(timeoutMs, 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(Error::NoResources), 0;
  for (;;) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
    if (errno == EINTR) continue;
    // A full backlog: the server is alive but behind; try again briefly.
    if (errno == EAGAIN && nowMs() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    ::close(fd);
    return fail(errno == EAGAIN ? Error::Timeout : Error::NoConversation), 0;
  }
  if (!peerIsUs(fd)) {
    ::close(fd);
    return fail(Error::NoConversation), 0;
  }
  auto c = std::make_shared<Conn>();
  c->fd = fd;
  c->server = false;
  watch(c);
  if (!sendFrame(c, FrameType::Connect, 0, 0, 0, topicName, name, nullptr))
    return fail(Error::NoConversation), 0;
  auto f = waitFor(c, deadline, [](const Frame& f) { return f.type == FrameType::ConnectReply; });
  if (!f || !f->positive()) {
    const Error e = f ? Error::NoConversation : last_;
    close(c, false);
    return fail(e == Error::Timeout ? Error::Timeout : Error::NoConversation), 0;
  }
  while (nextConv_ == 0 || byConv_.count(nextConv_)) ++nextConv_;
  c->id = nextConv_++;
  c->service = service;
  c->topic = topic;
  keepString(service);
  keepString(topic);
  c->state = ConnState::Open;
  byConv_[c->id] = c;
  return c->id;
}

Result Instance::Impl::transact(Conv conv, Xtyp type, Hsz item, uint16_t format, const void* data,
                                size_t size, int timeoutMs) {
  Result res;
  auto it = byConv_.find(conv);
  if (it == byConv_.end() || it->second->server) {
    res.error = fail(Error::NoConversation);
    return res;
  }
  ConnPtr c = it->second;
  const std::string itemName = queryString(item);
  const bool typeOk = type == Xtyp::Poke || type == Xtyp::Request || type == Xtyp::AdvStart ||
                      type == Xtyp::AdvStop;
  if (itemName.empty() || !typeOk || size > wire::kMaxData || (size && !data) || timeoutMs < 0) {
    res.error = fail(Error::InvalidParameter);
    return res;
  }
  if (c->outPending() >= limits_.sendQueueBytes) {
    res.error = fail(Error::Busy);
    return res;
  }
  uint32_t id = c->nextId++;
  if (id == 0) id = c->nextId++;
  std::optional<DataHandle> payload;
  if (type == Xtyp::Poke) payload.emplace(data, size);
  if (timeoutMs == kAsync) {
    keepString(item);
    c->pending[id] = {type, item, format};
  }
  if (!sendFrame(c, frameOf(type), 0, format, id, itemName, {}, payload ? &*payload : nullptr)) {
    res.error = fail(Error::PartnerDied);
    return res;
  }
  if (timeoutMs == kAsync) {
    res.ok = true;
    res.id = id;
    return res;
  }
  auto f = waitFor(c, nowMs() + timeoutMs,
                   [id](const Frame& f) { return f.type == FrameType::Reply && f.id == id; });
  if (!f) {
    res.error = last_;
    return res;
  }
  if (type == Xtyp::Request) {
    res.ok = f->hasData();
    if (res.ok) res.data.emplace(std::move(f->data));
  } else {
    res.ok = f->positive();
  }
  if (!res.ok) res.error = fail(f->busy() ? Error::Busy : Error::NotProcessed);
  return res;
}

void Instance::Impl::handleClient(const ConnPtr& c, Frame& f) {
  if (f.type == FrameType::Reply) {
    auto it = c->pending.find(f.id);
    if (it == c->pending.end()) return;  // the answer to a wait that timed out
    const PendingTx p = it->second;
    c->pending.erase(it);
    std::optional<DataHandle> d;
    if (f.hasData()) d.emplace(std::move(f.data));
    Transaction t;
    t.type = Xtyp::XactComplete;
    t.conv = c->id;
    t.topic = c->topic;
    t.service = c->service;
    t.item = p.item;
    t.format = p.format;
    t.id = f.id;
    t.request = p.type;
    t.positive = p.type == Xtyp::Request ? f.hasData() : f.positive();
    t.busy = f.busy();
    t.data = d ? &*d : nullptr;
    if (!t.positive) t.error = t.busy ? Error::Busy : Error::NotProcessed;
    call(t);
    freeString(p.item);
    return;
  }
  if (f.type == FrameType::AdvData) {
    const Hsz item = createString(f.name1);
    DataHandle d(std::move(f.data));
    Transaction t;
    t.type = Xtyp::AdvData;
    t.conv = c->id;
    t.topic = c->topic;
    t.service = c->service;
    t.item = item;
    t.format = f.format;
    t.data = &d;
    call(t);
    freeString(item);
    return;
  }
  close(c, true);
}

// ---------------------------------------------------------------- both

bool Instance::Impl::disconnect(Conv conv) {
  auto it = byConv_.find(conv);
  if (it == byConv_.end()) return fail(Error::NoConversation), false;
  ConnPtr c = it->second;
  // What is queued still goes out, as far as the socket takes it at once.
  flush(c);
  close(c, false);
  return true;
}

std::optional<ConvInfo> Instance::Impl::query(Conv conv) const {
  auto it = byConv_.find(conv);
  if (it == byConv_.end()) return std::nullopt;
  return ConvInfo{it->second->service, it->second->topic, it->second->server};
}

// ---------------------------------------------------------------- facade

Instance::Instance(Callback callback) : impl_(std::make_unique<Impl>(std::move(callback))) {}
Instance::~Instance() = default;
bool Instance::ok() const {
  return impl_->ok();
}
Error Instance::lastError() const {
  return impl_->last_;
}
void Instance::setDirectory(std::string dir) {
  impl_->dir_ = std::move(dir);
}
std::string Instance::directory() const {
  return impl_->dir_.empty() ? runtimeDir() : impl_->dir_;
}
int Instance::fd() const {
  return impl_->ok() ? impl_->fd() : -1;
}
void Instance::dispatch() {
  impl_->dispatch();
}
bool Instance::wait(int ms) {
  return impl_->wait(ms);
}
Hsz Instance::createString(std::string_view text) {
  return impl_->createString(text);
}
void Instance::keepString(Hsz h) {
  impl_->keepString(h);
}
void Instance::freeString(Hsz h) {
  impl_->freeString(h);
}
std::string Instance::queryString(Hsz h) const {
  return impl_->queryString(h);
}
bool Instance::registerService(Hsz service) {
  return impl_->registerService(service);
}
bool Instance::unregisterService(Hsz service) {
  return impl_->unregisterService(service);
}
bool Instance::postAdvise(Hsz topic, Hsz item) {
  return impl_->postAdvise(topic, item);
}
Conv Instance::connect(Hsz service, Hsz topic, int timeoutMs) {
  return impl_->connect(service, topic, timeoutMs);
}
Result Instance::transact(Conv conv, Xtyp type, Hsz item, uint16_t format, const void* data,
                          size_t size, int timeoutMs) {
  return impl_->transact(conv, type, item, format, data, size, timeoutMs);
}
bool Instance::disconnect(Conv conv) {
  return impl_->disconnect(conv);
}
std::optional<ConvInfo> Instance::query(Conv conv) const {
  return impl_->query(conv);
}
size_t Instance::conversationCount() const {
  return impl_->byConv_.size();
}
void Instance::setLimits(const Limits& l) {
  impl_->limits_ = l;
}

}  // namespace kvx::dde
