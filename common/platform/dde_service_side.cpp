// The service side of the DDE layer: accepting conversations, serving
// their transactions, registering services and posting advises.
#include "common/platform/dde_impl.h"

namespace kvx::dde {

// Undoes the pause made in accept(). Epoll is level-triggered here, so connections that queued up
// in the backlog meanwhile are reported as soon as EPOLLIN is set again; no event is lost by the
// pause.
void Instance::Impl::resumeListeners() {
  if (pendingCount() >= limits_.maxPending) return;
  for (Listener& l : listeners_) {
    if (!l.paused) continue;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = l.fd;
    ::epoll_ctl(ep_, EPOLL_CTL_MOD, l.fd, &ev);
    l.paused = false;
  }
}

// Takes at most 64 connections a call, so a flood cannot keep the loop from its other descriptors;
// what remains is reported again at the next wait. The pending limit is tested before each
// accept4, so one burst cannot run past it.
void Instance::Impl::accept(Listener& l) {
  for (int i = 0; i < 64; ++i) {
    if (pendingCount() >= limits_.maxPending) {
      // Connections beyond this wait in the backlog until those pending
      // have sent their Connect (or timed out): none is dropped unanswered.
      epoll_event ev{};
      // With no events asked for, the listener stays registered but silent. EPOLL_CTL_MOD replaces
      // the user data too, which is why the descriptor is set again.
      ev.events = 0;
      ev.data.fd = l.fd;
      ::epoll_ctl(ep_, EPOLL_CTL_MOD, l.fd, &ev);
      l.paused = true;
      return;
    }
    const int fd = ::accept4(l.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: take the waiting connection with the spare
        // descriptor and drop it, or the listener stays ready for ever.
        if (reserve_ >= 0) {
          ::close(reserve_);
          // The listener is non-blocking, so this returns at once even if the waiting peer has
          // gone in the meantime.
          const int drop = ::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
          if (drop >= 0) ::close(drop);
          // Closing the dropped connection has freed a descriptor, which is taken back as the
          // spare. If the open fails, reserve_ is -1 and the next shortage skips this step.
          reserve_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        reportError(Error::NoResources);
      }
      // An empty backlog (EAGAIN) also ends here, without a report.
      return;
    }
    // One beyond maxConversations is taken all the same: its Connect is
    // answered with a refusal.
    if (!peerIsUs(fd)) {
      ::close(fd);
      continue;
    }
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    c->server = true;
    c->service = l.service;
    // The connection holds its own reference to the service name, so the handle outlives an
    // unregisterService() that comes before the Connect.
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

// One timer serves all waiting connections: it is set for the one accepted first. Accepted at 1000
// with a window of 100 and now at 1030, it fires in 70 ms. With none waiting the value stays zero,
// which disarms the timer.
void Instance::Impl::armTimer() {
  int64_t first = -1;
  for (auto& [fd, c] : byFd_)
    if (c->server && c->state == ConnState::AwaitConnect)
      if (first < 0 || c->acceptedAt < first) first = c->acceptedAt;
  itimerspec its{};
  if (first >= 0) {
    int64_t in = first + limits_.connectWindowMs - nowMs();
    // A deadline already past must still fire, and a zero value would disarm the timer instead.
    if (in < 1) in = 1;
    its.it_value.tv_sec = time_t(in / 1000);
    its.it_value.tv_nsec = long(in % 1000) * 1000000L;
  }
  ::timerfd_settime(timer_, 0, &its, nullptr);
}

// The late connections are gathered first and closed after the walk, so that close() is free to
// change byFd_. They end without notice, as the callback never heard of them. The timer is
// one-shot and is set again for those left.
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

// Limits error callbacks to one per kErrorReportMs. Errors at 50000, 55000 and 60000 ms give two
// reports: the second falls within the interval, the third is exactly 10000 ms after the first and
// passes. A suppressed error leaves last_ alone too.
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

// The first frame must be a Connect, which opens or refuses the conversation; later requests are
// answered with a Reply carrying their id. The callback may end the conversation while it runs, so
// the state is looked at again after calls whose result would change the connection.
void Instance::Impl::handleServer(const ConnPtr& c, Frame& f) {
  if (c->state == ConnState::AwaitConnect) {
    if (f.type != FrameType::Connect) {
      close(c, false);
      return;
    }
    // The service may have been unregistered between the accept and this Connect.
    const bool served = std::any_of(listeners_.begin(), listeners_.end(),
                                    [&](const Listener& l) { return l.service == c->service; });
    const Hsz asked = createString(f.name2);
    // This reference passes to the connection on acceptance; the other ways out must free it.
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
    // Zero stands for no conversation, and after a wrap-around a number may still be in use, so
    // both are skipped above.
    c->id = nextConv_++;
    c->topic = topic;
    c->state = ConnState::Open;
    // Entered before ConnectConfirm is raised, so that the callback can already use the
    // conversation's number.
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
      // The payload is moved out of the frame and lives only until the end of this case; a
      // callback that needs it longer must copy it.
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
        // A handle made for this answer is moved; a shared one is copied, since others may hold
        // it.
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
      // A repeated start is confirmed without asking the callback. A second entry would make
      // postAdvise() send the item twice.
      if (running) {
        status = wire::kPositive;
      } else if (c->loops.size() < limits_.maxAdviseLoops) {
        t.type = Xtyp::AdvStart;
        t.item = item;
        if (call(t).accepted && c->state == ConnState::Open) {
          // The loop needs a reference of its own, because the local one is freed below.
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
        // Removed before the callback runs, so an advise posted from inside it no longer reaches
        // this loop. The local reference keeps the item valid for the call.
        c->loops.erase(it);
        t.type = Xtyp::AdvStop;
        t.item = item;
        call(t);
        status = wire::kPositive;
      }
      freeString(item);
      break;
    }
    // A second Connect, or a frame only a server sends, ends the open conversation, and this side
    // is told.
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
  detail_.clear();
  std::string problem;
  const std::string d = dir(&problem);
  if (d.empty()) return refuseService(Error::NoResources, "the runtime directory: " + problem);
  const std::string path = d + "/" + wire::fileNameOf(name);
  // The process id and the counter keep temporary names apart between processes and between calls.
  const std::string tmp =
      d + "/.new-" + std::to_string(::getpid()) + "-" + std::to_string(++tmpCounter_);
  sockaddr_un a, ta;
  if (!fillAddress(a, path) || !fillAddress(ta, tmp))
    return refuseService(Error::InvalidParameter,
                         "the runtime directory " + d +
                             " is too long for the sockets in it (a socket path has at most " +
                             std::to_string(sizeof a.sun_path - 1) + " characters)");
  // Reads errno, so it must be called before another system call can change it.
  auto failed = [&](Error e, const std::string& what) {
    return refuseService(e, what + ": " + std::strerror(errno));
  };

  struct stat st;
  // lstat does not follow a symbolic link, so a link at this path counts as a file that is not a
  // socket.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode))
      return refuseService(Error::ServiceInUse, path + ": a file that is not a socket is there");
    // A socket left by a server that died is taken over; a live one is not.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) return failed(Error::NoResources, "a socket");
    const int r = ::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int err = errno;
    ::close(probe);
    // EAGAIN on a non-blocking connect means a full backlog, so a server is alive there. The error
    // was saved before close() could overwrite it.
    if (r == 0 || err == EAGAIN)
      return refuseService(Error::ServiceInUse, path + ": another server answers there");
    ::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return failed(Error::NoResources, "a socket");
  ::unlink(tmp.c_str());
  // Bound under a private name, made 0600, then put in place: nobody ever
  // sees the socket with wider rights.
  bool good = ::bind(fd, reinterpret_cast<sockaddr*>(&ta), sizeof ta) == 0 &&
              ::chmod(tmp.c_str(), 0600) == 0 && ::listen(fd, SOMAXCONN) == 0;
  if (!good) {
    failed(Error::NoResources, tmp);
  } else if (::link(tmp.c_str(), path.c_str()) != 0) {
    // link() fails on an existing name where rename() would replace it, so a server that took the
    // name after the probe shows up as EEXIST.
    good = false;
    failed(errno == EEXIST ? Error::ServiceInUse : Error::NoResources, path);
  }
  ::unlink(tmp.c_str());
  if (good && ::lstat(path.c_str(), &st) != 0) good = failed(Error::NoResources, path);
  if (!good) {
    ::close(fd);
    return false;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
  keepString(service);
  listeners_.push_back({service, fd, false, path, st.st_dev, st.st_ino});
  return true;
}

// Only the listener goes; open conversations carry on. Connections still waiting for their Connect
// will be refused, as handleServer() no longer finds the service.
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

// Asks the callback for data once per matching advise loop, all before returning. A loop for which
// the callback gives no data is no failure; a lost conversation or oversize data makes the result
// false, while the other conversations are still served.
bool Instance::Impl::postAdvise(Hsz topic, Hsz item) {
  bool good = true;
  const std::string itemName = queryString(item);
  // A handle the callback gives to several conversations is encoded once.
  std::shared_ptr<const DataHandle> encodedFor;
  uint16_t encodedFormat = 0;
  std::vector<uint8_t> encoded;
  // The callback may open or end conversations, so the targets are copied out of byConv_ first;
  // the shared pointers keep them alive meanwhile. The loops are copied below for the same reason.
  std::vector<ConnPtr> targets;
  for (auto& [id, c] : byConv_)
    if (c->server && c->topic == topic) targets.push_back(c);
  for (ConnPtr& c : targets) {
    const std::vector<AdviseLoop> loops = c->loops;
    for (const AdviseLoop& l : loops) {
      if (l.item != item) continue;
      if (c->state != ConnState::Open) break;
      if (c->outPending() >= limits_.sendQueueBytes) {
        // The peer stopped reading: it is dropped rather than left to lose
        // records without a word, or to grow this side.
        close(c, true, Error::Busy);
        good = false;
        break;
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
      // The format is part of the encoded frame, so it must match as well as the handle.
      // encodedFor owns a reference, so a new handle cannot turn up at the old one's address and
      // be mistaken for it.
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

}  // namespace kvx::dde
