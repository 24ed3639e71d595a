// The client side of the DDE layer: finding a service, connecting to a
// topic, and transactions waited for or completed through the callback.
#include "common/platform/dde_impl.h"

namespace kvx::dde {

// Tries the exact spelling first and scans the directory only if that is missing. A path found
// shows that the entry exists, not that a server is listening; connect finds that out.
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

// Blocks on this one connection until match accepts a frame. No callback runs here: other frames
// are put aside in order for dispatch, and other conversations stand still meanwhile. On failure
// last_ holds the reason.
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
        // Input already in memory raises no socket event, so dispatch must be told of it or it
        // would lie there until more arrives.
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
    // Checked only after the buffered frames, so an answer already read counts even when time is
    // up. The deadline is absolute, so unrelated frames cannot prolong the wait.
    const int64_t left = deadline - nowMs();
    if (left <= 0) {
      last_ = Error::Timeout;
      return std::nullopt;
    }
    // Watching for POLLOUT lets a request that did not fit into the socket finish leaving while
    // its answer is awaited.
    pollfd p{c->fd, short(POLLIN | (c->outPending() ? POLLOUT : 0)), 0};
    // The cap keeps the value within an int; a longer wait just goes round the loop again.
    const int r = ::poll(&p, 1, int(std::min<int64_t>(left, 1 << 30)));
    if (r < 0 && errno != EINTR) {
      last_ = Error::NoResources;
      return std::nullopt;
    }
    if (r <= 0) continue;
    // A failed flush has closed the connection, and the next pass reports that as PartnerDied.
    if ((p.revents & POLLOUT) && !flush(c)) continue;
    // Only noted, not closed, so that the next pass still parses what was received before the end.
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) && !readOnce(c)) c->eof = true;
  }
}

Conv Instance::Impl::connect(Hsz service, Hsz topic, int timeoutMs) {
  const std::string name = queryString(service), topicName = queryString(topic);
  if (name.empty() || topicName.empty()) return fail(Error::InvalidParameter), 0;
  // Counts every watched connection of either side, including those not yet open.
  if (byFd_.size() >= limits_.maxConversations) return fail(Error::NoResources), 0;
  const std::string path = findServicePath(name);
  sockaddr_un a;
  if (path.empty() || !fillAddress(a, path)) return fail(Error::NoConversation), 0;
  // A time-out of 0 or less becomes 1 ms; connecting has no asynchronous form.
  const int64_t deadline = nowMs() + std::max(timeoutMs, 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(Error::NoResources), 0;
  for (;;) {
    // On a non-blocking Unix socket this succeeds or fails at once, so there is no connection in
    // progress to wait for.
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
  // The frame names the topic first and the service second. No close is needed on failure, since
  // sendFrame fails here only after flush has closed the connection.
  if (!sendFrame(c, FrameType::Connect, 0, 0, 0, topicName, name, nullptr))
    return fail(Error::NoConversation), 0;
  auto f = waitFor(c, deadline, [](const Frame& f) { return f.type == FrameType::ConnectReply; });
  if (!f || !f->positive()) {
    // Without a frame, last_ is what waitFor left. Only a time-out keeps its own code; a refusal
    // or a broken handshake both become NoConversation.
    const Error e = f ? Error::NoConversation : last_;
    close(c, false);
    return fail(e == Error::Timeout ? Error::Timeout : Error::NoConversation), 0;
  }
  while (nextConv_ == 0 || byConv_.count(nextConv_)) ++nextConv_;
  c->id = nextConv_++;
  c->service = service;
  c->topic = topic;
  // The conversation takes its own references, so the caller may free its handles straight away;
  // close gives these back.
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
  // Only the client end may start transactions; a server conversation is refused as if it did not
  // exist.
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
  // A client is not paused for unsent output as a server is, so new work is turned away with Busy
  // until the queue drains.
  if (c->outPending() >= limits_.sendQueueBytes) {
    res.error = fail(Error::Busy);
    return res;
  }
  uint32_t id = c->nextId++;
  // Skips 0 when the counter wraps, as a Result with id 0 names no transaction.
  if (id == 0) id = c->nextId++;
  std::optional<DataHandle> payload;
  if (type == Xtyp::Poke) payload.emplace(data, size);
  if (timeoutMs == kAsync) {
    // The pending entry keeps its own reference to the item until handleClient completes it or
    // close clears it. That also covers a failed send below, where close has already run.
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
    // No entry was made in pending for a synchronous call, so an answer that comes too late is
    // ignored by handleClient.
    res.error = last_;
    return res;
  }
  if (type == Xtyp::Request) {
    // A request succeeds by bringing data, even an empty block; the other types go by the positive
    // status.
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
    // Removed before the callback: if that disconnects, close frees the items still pending, and
    // this one would then be released twice.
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
    // If the program still holds a handle for this item, the same one comes back and can be
    // compared directly. The reference lasts only for the callback, which must call keepString to
    // hold on to it.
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
  // Any other frame type is not valid towards a client, so the conversation ends and the callback
  // gets Disconnect.
  close(c, true);
}

}  // namespace kvx::dde
