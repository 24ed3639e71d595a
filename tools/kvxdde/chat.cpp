/*
 * Runs one connection as a state machine driven by its caller: Connecting, Connected, Quiet,
 * Disconnecting, Ended. Input lines queue in pending_, and flush() hands them on through the
 * sendLine action while the link is up and the window has room. tick() asks for the outstanding
 * count, and onCount() turns the answer into free window space and confirmed lines. Once the input
 * has ended and every line is confirmed, tick() waits for silence and disconnects. exitStatus()
 * and why() judge the result from the same counters, so handed_, confirmed_ and dropped_ must stay
 * exact.
 */
#include "tools/kvxdde/chat.h"

#include <algorithm>

#include "common/platform/text.h"

namespace kvx::kvxdde {

namespace {

// Compares whole callsigns without regard to case, so QQ9SIM-1 is not QQ9SIM.
bool sameCall(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::equalsNoCase(std::string(a), std::string(b));
}

}  // namespace

// Matches a fixed beginning and takes the rest, up to the first CR or LF, as the callsign: "***
// CONNECTED With Station QQ2BB-3\r" gives ConnectedOut and QQ2BB-3. No beginning is a prefix of
// another, so their order is free. Text that fits none gives Other with an empty call.
Notice readNotice(std::string_view text) {
  static const struct {
    const char* head;
    Notice::Kind kind;
  } forms[] = {
      {"*** CONNECTED To Station ", Notice::Kind::ConnectedIn},
      {"*** CONNECTED With Station ", Notice::Kind::ConnectedOut},
      {"*** DISCONNECTED From Station ", Notice::Kind::Disconnected},
      {"*** DISCONNECTED RETRYOUT With ", Notice::Kind::RetryOut},
      {"*** DISCONNECTED With Station ", Notice::Kind::Refused},
  };
  Notice n;
  for (const auto& f : forms) {
    const std::string_view head(f.head);
    if (text.substr(0, head.size()) != head) continue;
    std::string_view call = text.substr(head.size());
    call = call.substr(0, call.find_first_of("\r\n"));
    n.kind = f.kind;
    n.call = std::string(call);
    return n;
  }
  return n;
}

const char* const kEscapeHelp =
    "kvxdde escapes, each at the start of a line:\n"
    "  ~.  disconnect now\n"
    "  ~?  this list\n"
    "  ~~  send a line that begins with ~\n";

Escape readEscape(std::string& line) {
  if (line == "~.") return Escape::Disconnect;
  if (line == "~?") return Escape::Help;
  if (line.rfind("~~", 0) == 0) line.erase(0, 1);
  return Escape::None;
}

Chat::Chat(Config config, Actions actions) : c_(std::move(config)), a_(std::move(actions)) {}

bool Chat::forUs(int port, std::string_view call) const {
  return port == c_.port && sameCall(call, c_.station);
}

// The first reason stands: a notice that arrives after the end changes neither the state nor the
// text.
void Chat::end(std::string why) {
  if (state_ == State::Ended) return;
  state_ = State::Ended;
  if (why_.empty()) why_ = std::move(why);
}

void Chat::onNotice(int port, std::string_view text, int64_t now) {
  const Notice n = readNotice(text);
  const bool ours = forUs(port, n.call);
  switch (n.kind) {
    case Notice::Kind::ConnectedOut:
    case Notice::Kind::ConnectedIn:
      if (!ours || state_ != State::Connecting) return;
      state_ = State::Connected;
      everConnected_ = true;
      lastReceive_ = now;
      if (hungUp_) {
        // ~. came while the link was being made: it ends as soon as it is up.
        state_ = State::Disconnecting;
        disconnectedAt_ = now;
        a_.disconnect();
        return;
      }
      flush(now);
      return;
    case Notice::Kind::Disconnected:
      if (ours) end(allAcknowledged() ? "" : "the station ended the link");
      return;
    case Notice::Kind::RetryOut:
      if (!ours) return;
      // attempts_ counts requests seen on the monitor and stays 0 when none was seen, so at least
      // one is reported.
      if (state_ == State::Connecting)
        end(c_.station + " did not answer (" + std::to_string(std::max(attempts_, 1)) +
            " connect requests)");
      else
        end("the link failed: " + c_.station + " stopped answering");
      return;
    case Notice::Kind::Refused:
      // The engine names our own callsign: the connect could not be made
      // (or the disconnect found no link, which ends it as well).
      if (port != c_.port || !sameCall(n.call, c_.own)) return;
      if (state_ == State::Disconnecting)
        end("");
      else
        end("the engine could not open a connection to " + c_.station);
      return;
    case Notice::Kind::Other:
      return;
  }
}

void Chat::onCount(int port, std::string_view remote, unsigned count, int64_t now) {
  if (!forUs(port, remote) || !asking_) return;
  asking_ = false;
  // The count is taken to describe the link at the ask, so lines handed since are added: asked
  // after 2 lines, with 2 more handed before an answer of 1, gives 1 + 2 = 3 in flight.
  inFlight_ = count + (handed_ - handedAtAsk_);
  // Only a zero tells which lines are through: all those handed before the ask. Lines handed later
  // wait for the next ask.
  if (count == 0) confirmed_ = std::max(confirmed_, handedAtAsk_);
  flush(now);
  tick(now);
}

void Chat::onData(int port, std::string_view remote, int64_t now) {
  if (forUs(port, remote)) lastReceive_ = now;
}

void Chat::onMonitorLine(int port, std::string_view line) {
  if (port != c_.port || state_ != State::Connecting) return;
  // Our own connect requests as the monitor shows them: "Fm OWN To STATION"
  // (perhaps with " Via ...") and a SABM.
  const std::string head = ":Fm " + c_.own + " To " + c_.station + " ";
  if (line.find(head) == std::string_view::npos || line.find("<SABM") == std::string_view::npos)
    return;
  if (++attempts_ > 1)
    a_.note("no answer from " + c_.station + " yet; trying again (attempt " +
            std::to_string(attempts_) + ")");
}

void Chat::onLine(std::string line, int64_t now) {
  if (state_ == State::Ended || state_ == State::Disconnecting) return;
  pending_.push_back(std::move(line));
  flush(now);
}

void Chat::onInputEnd(int64_t now) {
  inputEnded_ = true;
  tick(now);
}

void Chat::hangUp(int64_t now) {
  if (state_ == State::Ended || state_ == State::Disconnecting) return;
  hungUp_ = true;
  // Counted before the queue is cleared, so that exitStatus() reports failure for lines that were
  // read but not sent.
  dropped_ += pending_.size();
  pending_.clear();
  a_.disconnect();
  state_ = State::Disconnecting;
  disconnectedAt_ = now;
}

void Chat::flush(int64_t now) {
  (void)now;
  if (state_ != State::Connected) return;
  while (!pending_.empty() && inFlight_ < c_.window) {
    a_.sendLine(pending_.front());
    pending_.pop_front();
    ++handed_;
    ++inFlight_;
  }
}

void Chat::tick(int64_t now) {
  switch (state_) {
    case State::Connecting:
    case State::Ended:
      return;
    case State::Connected:
      flush(now);
      if (asking_ && now - askedAt_ >= c_.countWaitMs) asking_ = false;
      // Under the default times a timed-out ask is repeated in this same tick, since the 3000 ms
      // waited also exceeds the 200 ms spacing. A negative askedAt_ lets the first ask go at once.
      if (!asking_ && confirmed_ < handed_ && (askedAt_ < 0 || now - askedAt_ >= c_.countEveryMs)) {
        asking_ = true;
        askedAt_ = now;
        handedAtAsk_ = handed_;
        a_.askCount();
      }
      if (inputEnded_ && allAcknowledged()) {
        state_ = State::Quiet;
        quietSince_ = now;
      } else {
        return;
      }
      [[fallthrough]];
    case State::Quiet:
      // Silence is measured from the later of the two times: quiet since 4700, last data at 7100
      // and a quietMs of 1000 disconnect at 8100.
      if (now - std::max(quietSince_, lastReceive_) >= c_.quietMs) {
        state_ = State::Disconnecting;
        disconnectedAt_ = now;
        a_.disconnect();
      }
      return;
    case State::Disconnecting:
      if (now - disconnectedAt_ >= c_.disconnectWaitMs) {
        unconfirmedEnd_ = true;
        end("the engine did not say that the link ended");
      }
      return;
  }
}

bool Chat::wantsInput() const {
  if (inputEnded_ || hungUp_) return false;
  // Before the link is up, one window of lines may be read ahead. Afterwards reading stops while
  // anything is queued or the window is full, which holds a long input back at its source.
  if (state_ == State::Connecting) return pending_.size() < c_.window;
  return state_ == State::Connected && pending_.empty() && inFlight_ < c_.window;
}

int Chat::exitStatus() const {
  if (!done() || !everConnected_ || !allAcknowledged() || dropped_ || unconfirmedEnd_) return 1;
  return !c_.interactive && !inputEnded_ && !hungUp_ ? 1 : 0;
}

std::string Chat::why() const {
  if (exitStatus() == 0) return "";
  if (!why_.empty() && !everConnected_) return why_;
  std::string s = why_.empty() ? "" : why_ + "; ";
  if (!everConnected_) return s + "no connection was made";
  const size_t read = handed_ + pending_.size() + dropped_;
  if (unconfirmedEnd_) return why_;
  if (!allAcknowledged() || dropped_)
    return s + std::to_string(read - confirmed_) + " of " + std::to_string(read) +
           " lines were not acknowledged";
  return s + "the link ended before the whole input was read";
}

}  // namespace kvx::kvxdde
