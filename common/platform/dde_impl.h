// The inside of the DDE layer, shared by its three source files (the
// instance and its loop, the service side, the client side). Not for use
// outside common/platform.
#pragma once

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
#include "common/platform/dde.h"
#include "common/platform/dde_wire.h"
#include "common/platform/runtime.h"
#include "common/platform/text.h"

namespace kvx::dde {

using wire::Frame;
using wire::FrameType;

namespace detail {

inline int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline std::string folded(std::string_view s) {
  std::string k(s);
  for (char& c : k) c = text::upper(c);
  return k;
}

inline bool fillAddress(sockaddr_un& a, const std::string& path) {
  if (path.size() >= sizeof a.sun_path) return false;
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return true;
}

inline bool peerIsUs(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

inline FrameType frameOf(Xtyp t) {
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

}  // namespace detail
using namespace detail;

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
  bool dirty = false;          // frames queued, not yet written
  bool eof = false;            // the peer closed; frames before that are still handled
  bool closeWhenSent = false;  // the peer half-closed: the answers go out, then the end

  size_t outPending() const { return out.size() - outPos; }
};
using ConnPtr = std::shared_ptr<Conn>;

struct Listener {
  Hsz service;
  int fd;
  bool paused;  // not watched while maxPending connections wait for Connect
  std::string path;
  dev_t dev;
  ino_t ino;
};

struct ClosedConv {
  Conv conv;
  Hsz service, topic;  // held until delivered
  bool server;
  Error why;  // Busy: dropped because the peer stopped reading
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
  bool drop(Conv conv);
  std::optional<ConvInfo> query(Conv conv) const;

  Callback cb_;
  Error last_ = Error::None;
  std::string detail_;  // the path and reason of the last refused service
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
  std::string dir(std::string* problem = nullptr) const {
    return dir_.empty() ? runtimeDir(problem) : dir_;
  }
  bool refuseService(Error e, std::string detail) {
    last_ = e;
    detail_ = std::move(detail);
    return false;
  }

  void watch(const ConnPtr& c);
  void updateInterest(Conn& c);
  void signalWork();
  void markWork(const ConnPtr& c);
  void close(const ConnPtr& c, bool notify, Error why = Error::None);
  // The peer half-closed and its frames are handled: the end once the
  // answers are out.
  void endAfterAnswers(const ConnPtr& c);
  // Listeners paused for too many pending connections watched again.
  void resumeListeners();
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

}  // namespace kvx::dde
