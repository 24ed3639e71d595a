/*
 * Runs the half of a conversation that client and server share: counted name handles, buffered
 * sending and receiving, and an epoll loop. Bytes read from a socket gather in c->in,
 * processFrames cuts them into frames, and handleServer or handleClient acts on them. Frames to
 * send gather in c->out and leave through flush, at once or at the next dispatch. A connection
 * that ends goes through close, which queues the Disconnect that deliverClosed later hands to the
 * callback. Code that may have closed a connection has to check for ConnState::Dead before using
 * it further.
 */
#include "common/platform/dde_impl.h"

namespace kvx::dde {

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

// The block is never smaller than the data given: n = 3 with size = 8 makes 8 bytes, the last 5
// zero, while n = 5 with size = 2 makes 5. used_ marks where the zero tail begins.
DataHandle::DataHandle(const void* p, size_t n, size_t size)
    : bytes_(std::max(n, size), 0), used_(n) {
  if (n) std::memcpy(bytes_.data(), p, n);
}

// Bounded by the full size, not by used(), so the zero tail is copied too. With 8 bytes, offset 6
// and max 10, two bytes are copied; an offset of 8 or more gives 0.
size_t DataHandle::getData(void* dst, size_t max, size_t offset) const {
  if (offset >= bytes_.size()) return 0;
  const size_t n = std::min(max, bytes_.size() - offset);
  if (n) std::memcpy(dst, bytes_.data() + offset, n);
  return n;
}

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
  // Both descriptors stay readable until dispatch reads their counters, so a signal raised between
  // two dispatches is not lost.
  for (int fd : {wake_, timer_}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
  }
}

Instance::Impl::~Impl() {
  // close erases from byFd_, which would break a loop running over that map, so the connections
  // are copied out first.
  std::vector<ConnPtr> all;
  for (auto& [fd, c] : byFd_) all.push_back(c);
  for (auto& c : all) {
    if (c->state != ConnState::Dead) flush(c);  // what was queued still goes out
    close(c, false);
  }
  while (!listeners_.empty()) unregisterService(listeners_.back().service);
  // Runs after the closes above, because a failing flush can add entries here. The callback is not
  // called for them; only their name references are given back.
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
  // Spellings that differ only in case share one handle, and the first spelling is the one kept:
  // after "Prices", creating "PRICES" returns the same handle with a count of 2, and queryString
  // still gives "Prices".
  std::string key = folded(t);
  auto it = byKey_.find(key);
  if (it != byKey_.end()) {
    ++strs_[it->second].refs;
    return it->second;
  }
  while (nextHsz_ == 0 || strs_.count(nextHsz_)) ++nextHsz_;
  // The loop before this steps over 0, which means no string, and over handles still in use once
  // the counter has wrapped round.
  const Hsz h = nextHsz_++;
  strs_.emplace(h, Str{std::string(t), key, 1});
  // The key may be moved only now, since the entry in strs_ has just taken its own copy.
  byKey_.emplace(std::move(key), h);
  return h;
}

void Instance::Impl::keepString(Hsz h) {
  auto it = strs_.find(h);
  if (it != strs_.end()) ++it->second.refs;
}

// Unknown handles, 0 among them, are ignored, so close can release the names of a connection that
// never got any.
void Instance::Impl::freeString(Hsz h) {
  auto it = strs_.find(h);
  if (it == strs_.end()) return;
  if (--it->second.refs == 0) {
    // byKey_ goes first: the key used to find its entry is stored inside the strs_ entry erased
    // next.
    byKey_.erase(it->second.key);
    strs_.erase(it);
  }
}

// An unknown handle gives an empty string, which connect and transact turn into InvalidParameter.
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
  // events mirrors the mask held by epoll, so updateInterest can tell when no system call is
  // needed.
  c->events = EPOLLIN;
  byFd_[c->fd] = c;
}

void Instance::Impl::updateInterest(Conn& c) {
  if (c.state == ConnState::Dead) return;
  // A server stops reading requests from a client whose answers pile up
  // unread, so one stuck client cannot make the engine hoard memory.
  c.paused = c.closeWhenSent || (c.server && c.outPending() >= limits_.sendQueueBytes);
  // A paused connection with output queued waits for EPOLLOUT alone, and an idle one for EPOLLIN
  // alone. EPOLLOUT must go once the queue is empty, because a writable socket would otherwise
  // wake the loop without end.
  const uint32_t want = (c.paused ? 0u : uint32_t(EPOLLIN)) | (c.outPending() ? EPOLLOUT : 0u);
  if (want == c.events) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.fd = c.fd;
  ::epoll_ctl(ep_, EPOLL_CTL_MOD, c.fd, &ev);
  c.events = want;
}

// Makes ep_ readable through the eventfd, so a caller polling it comes back to dispatch. The
// write's result can be ignored: it would block only when the counter is full, and then the
// descriptor is readable anyway.
void Instance::Impl::signalWork() {
  const uint64_t one = 1;
  ssize_t r = ::write(wake_, &one, sizeof one);
  (void)r;
}

void Instance::Impl::markWork(const ConnPtr& c) {
  if (std::find(work_.begin(), work_.end(), c) == work_.end()) work_.push_back(c);
  signalWork();
}

// Can be called repeatedly; calls after the first return at the Dead check. Unless the end is to
// be reported, the connection's references to its names are released here.
void Instance::Impl::close(const ConnPtr& c, bool notify, Error why) {
  if (c->state == ConnState::Dead) return;
  const bool wasOpen = c->state == ConnState::Open;
  c->state = ConnState::Dead;
  ::epoll_ctl(ep_, EPOLL_CTL_DEL, c->fd, nullptr);
  ::close(c->fd);
  // Must come before fd is set to -1, as the descriptor is the map's key.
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
    closed_.push_back({c->id, c->service, c->topic, c->server, why});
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
    // Taken off before the callback runs, since the callback may end further conversations and so
    // append to closed_; the loop then delivers those as well. The conversation has already left
    // byConv_, which is why the transaction carries the names itself.
    closed_.pop_front();
    Transaction t;
    t.type = Xtyp::Disconnect;
    t.conv = cc.conv;
    t.service = cc.service;
    t.topic = cc.topic;
    t.error = cc.why;
    call(t);
    freeString(cc.service);
    freeString(cc.topic);
  }
}

// Returns false when the connection was closed on the way, and true even if bytes remain; those
// wait for EPOLLOUT.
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
    if (c->closeWhenSent) {
      close(c, true);
      return false;
    }
  } else if (c->outPos > 65536 && c->outPos * 2 > c->out.size()) {
    // Sent bytes are cut off only when they exceed 64 KiB and half the buffer, so each move shifts
    // fewer bytes than it frees. With 200000 bytes buffered, 90000 sent stay in place, but at
    // 120000 sent the remaining 80000 move to the front.
    c->out.erase(c->out.begin(), c->out.begin() + std::ptrdiff_t(c->outPos));
    c->outPos = 0;
  }
  // Bytes already read into c->in raise no further socket event, so the step from paused to
  // reading has to be caught here.
  const bool wasPaused = c->paused;
  updateInterest(*c);
  // Input held back while the answers piled up is taken up again.
  if (wasPaused && !c->paused && c->inPos < c->in.size()) markWork(c);
  return true;
}

// Small frames collect until the next flushDirty and can leave in one send; kFlushAt bounds how
// much is held back. False means that flush closed the connection.
bool Instance::Impl::queued(const ConnPtr& c, bool now) {
  if (now || c->outPending() >= kFlushAt) return flush(c);
  if (!c->dirty) {
    c->dirty = true;
    // One signal covers the whole list, because a single flushDirty empties it.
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
  // Whether there is data is passed apart from its length, so an empty block stays distinct from
  // none. Both used and full size go along, so the zero tail can be left out.
  wire::encode(c->out, type, status, format, id, n1, n2, data != nullptr,
               data ? data->data() : nullptr, data ? data->used() : 0, data ? data->size() : 0);
  return queued(c, now);
}

// ---------------------------------------------------------------- the loop

void Instance::Impl::dispatch() {
  // A callback that calls dispatch or wait gets no nested round; the outer one carries on after it
  // returns.
  if (dispatching_ || !ok()) return;
  dispatching_ = true;
  flushDirty();
  deliverClosed();
  // Connections with input already read (during a synchronous wait, or
  // held back while paused).
  std::vector<ConnPtr> work;
  work.swap(work_);
  for (ConnPtr& c : work) {
    // A paused connection simply falls off the list, as flush marks it again when it resumes.
    if (c->state == ConnState::Dead || c->paused) continue;
    processFrames(c);
    deliverClosed();
  }
  epoll_event evs[64];
  // Zero time-out, so this never blocks. Events beyond the 64 are reported again next time, and a
  // failure gives -1, which skips the loop.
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
    // A connection closed earlier in this round may still have an event in evs.
    if (it == byFd_.end()) continue;
    // A copy, because close removes the map's own pointer while c is still in use below.
    ConnPtr c = it->second;
    if (e & EPOLLOUT) flush(c);
    if (c->state != ConnState::Dead && (e & (EPOLLIN | EPOLLHUP | EPOLLERR))) readAvailable(c);
    deliverClosed();
  }
  // Answers produced by this round's callbacks leave now instead of waiting for another wake-up.
  flushDirty();
  deliverClosed();
  resumeListeners();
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
  // True says only that something was ready; a bare wake-up counts, even if no callback ran.
  dispatch();
  return true;
}

// True with c->in grown means data, true with it unchanged means nothing to read yet, and false
// means end of stream or an error. Callers tell the first two apart by size.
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
  // Limited rounds keep one busy peer from starving the others; what is left keeps the socket
  // readable for the next dispatch.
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
  // After the end of input even a paused connection is worked through, since its remaining
  // requests must be answered before it can close.
  while (c->state != ConnState::Dead && (!c->paused || c->eof)) {
    Frame f;
    // Deferred frames were read by waitFor before the bytes still in c->in, so taking them first
    // keeps the order of arrival.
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
          endAfterAnswers(c);
          return;
        }
        if (c->inPos) {
          // Done once all whole frames are taken: of 100 bytes holding three 30-byte frames, the
          // last 10 move to the front to await the rest.
          c->in.erase(c->in.begin(), c->in.begin() + std::ptrdiff_t(c->inPos));
          c->inPos = 0;
        }
        return;
      }
      // Advanced before the handler runs, because a callback may start a wait that parses this
      // same buffer from inPos.
      c->inPos += used;
    }
    if (c->server)
      handleServer(c, f);
    else
      handleClient(c, f);
  }
}

// ---------------------------------------------------------------- both

void Instance::Impl::endAfterAnswers(const ConnPtr& c) {
  // A peer that half-closes still reads: what it asked is answered before
  // the end.
  if (c->state == ConnState::Dead) return;
  // From here flush closes the connection as soon as the queue is empty, which may be in the call
  // below.
  c->closeWhenSent = true;
  c->in.clear();
  c->inPos = 0;
  c->paused = true;  // nothing more to read
  flush(c);
}

bool Instance::Impl::drop(Conv conv) {
  auto it = byConv_.find(conv);
  if (it == byConv_.end()) return fail(Error::NoConversation), false;
  close(it->second, true, Error::Busy);
  return true;
}

bool Instance::Impl::disconnect(Conv conv) {
  auto it = byConv_.find(conv);
  if (it == byConv_.end()) return fail(Error::NoConversation), false;
  // Holds the connection while close takes it out of both maps.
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
// Defined here, where Impl is complete, because the header only declares it and unique_ptr needs
// the full type to delete it.
Instance::~Instance() = default;
bool Instance::ok() const {
  return impl_->ok();
}
std::string Instance::lastErrorDetail() const {
  return impl_->detail_;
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
bool Instance::drop(Conv conv) {
  return impl_->drop(conv);
}
std::optional<ConvInfo> Instance::query(Conv conv) const {
  return impl_->query(conv);
}
size_t Instance::conversationCount() const {
  return impl_->byConv_.size();
}
void Instance::setLimits(const Limits& l) {
  // Takes effect at the next check that reads a limit; conversations already above a new one are
  // not closed here.
  impl_->limits_ = l;
}

}  // namespace kvx::dde
