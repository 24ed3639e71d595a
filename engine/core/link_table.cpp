/*
 * Keeps the AX.25 links in one vector and turns what happens to them into changes their owners can
 * be told of. A received frame goes through receive, which compares the link's status before and
 * after it; time passes through tick, after which takeEndReport and later endStillHolds settle
 * whether an end is reported. Neither path removes a link: the caller does that, and indexes after
 * the removed one then shift while ids stay. A separate short list of ended connections is written
 * by noteEnd and read by endAlreadyTold.
 */
#include "engine/core/link_table.h"

#include <algorithm>
#include <cstring>

#include "engine/core/ax25_codec.h"

namespace kvx {

namespace {

bool hasEnded(LinkStatus s) {
  return s == LinkStatus::Disconnected || s == LinkStatus::RetriedOut;
}

// The status before and after a frame, and what the owner hears of it.
struct StatusChange {
  LinkStatus before, after;
  LinkChange change;
};
// No two rows share a before and after pair, so at most one matches; a pair not listed leaves the
// change at None.
constexpr StatusChange kStatusChanges[] = {
    {LinkStatus::New, LinkStatus::Connected, LinkChange::ConnectedIn},
    {LinkStatus::Connecting, LinkStatus::Connected, LinkChange::ConnectedOut},
    {LinkStatus::Connecting, LinkStatus::Disconnected, LinkChange::RetriedOut},
    {LinkStatus::Connected, LinkStatus::Disconnected, LinkChange::Disconnected},
    // A frame that neither connects nor ends a link made for it (a UI frame,
    // a stray I frame): nobody will use it.
    {LinkStatus::New, LinkStatus::New, LinkChange::Unused},
};

LinkChange resetChange(LinkReset r) {
  return r == LinkReset::ByPeer          ? LinkChange::ResetByPeer
         : r == LinkReset::Reestablished ? LinkChange::Reestablished
                                         : LinkChange::None;
}

}  // namespace

bool linkChangeEnds(LinkChange c) {
  return c == LinkChange::RetriedOut || c == LinkChange::Disconnected || c == LinkChange::Unused;
}

LinkTable::LinkTable(size_t capacity) : capacity_(capacity) {
  // add refuses at this capacity, so push_back never reallocates and a LinkEntry reference held
  // across an add, as in tick, stays valid.
  entries_.reserve(capacity);
}

int LinkTable::find(const uint8_t own[7], const uint8_t remote[7], int port) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    const LinkEntry& e = entries_[i];
    if (e.port == port && ax25::sameAddress(e.own, own) && ax25::sameAddress(e.remote, remote))
      return int(i);
  }
  return -1;
}

int LinkTable::indexOf(uint32_t id) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].id == id) return int(i);
  return -1;
}

// A refused link is destroyed with the parameter on return. The addresses are copied before the
// move, because link is null after it.
int LinkTable::add(std::unique_ptr<AX25CLASS> link, int port, const LinkOwner& owner) {
  if (!link || full()) return -1;
  LinkEntry e;
  std::memcpy(e.remote, link->remoteAddress(), 7);
  ax25::copyAddress(link->ownAddress(), e.own);
  e.link = std::move(link);
  e.id = nextId_++;
  e.port = port;
  e.owner = owner;
  entries_.push_back(std::move(e));
  return int(entries_.size() - 1);
}

void LinkTable::remove(size_t i) {
  if (i < entries_.size()) entries_.erase(entries_.begin() + long(i));
}

void LinkTable::removeIf(const std::function<bool(const LinkEntry&)>& pred) {
  // Counting down means an erase moves only entries already tested, so none is passed over.
  for (size_t i = entries_.size(); i-- > 0;)
    if (pred(entries_[i])) remove(i);
}

void LinkTable::clear() {
  // Last first, so nothing moves; destroying a link sends nothing.
  while (!entries_.empty()) entries_.pop_back();
}

// The index is not checked, so i must be below count().
LinkChange LinkTable::receive(size_t i, const uint8_t* frame, size_t len) {
  LinkEntry& e = entries_[i];
  AX25CLASS& l = *e.link;
  const LinkStatus before = l.status();
  const bool accepted = l.receive(frame, len);
  const LinkStatus after = l.status();
  LinkChange change = LinkChange::None;
  if (accepted && before == LinkStatus::Connected && after == LinkStatus::Connected) {
    // A connection that started over is news for the owner.
    change = resetChange(l.takeReset());
    // Data leaves here early because the owner already knows the connection; a reset goes on and
    // is returned as its own change.
    if (change == LinkChange::None) return LinkChange::Data;
  } else {
    for (const StatusChange& c : kStatusChanges)
      if (c.before == before && c.after == after) change = c.change;
  }
  // A new connection makes the old end stale: with the record dropped, its own end will be told
  // again. For example, New to Connected gives ConnectedIn and sets announced.
  if (change == LinkChange::ConnectedIn || change == LinkChange::ConnectedOut) {
    e.announced = true;
    forgetEnd(e);
  }
  return change;
}

void LinkTable::noteEnd(const LinkEntry& e) {
  // Dropping an earlier record of the same addresses and port first keeps one per connection,
  // moves it to the newest place, and with 32 held spares the oldest of the others.
  forgetEnd(e);
  if (ended_.size() >= kRecentEnds) ended_.erase(ended_.begin());
  Ended x{};
  std::memcpy(x.own, e.own, 7);
  std::memcpy(x.remote, e.remote, 7);
  x.port = e.port;
  ended_.push_back(x);
}

void LinkTable::forgetEnd(const LinkEntry& e) {
  for (size_t k = 0; k < ended_.size(); ++k) {
    const Ended& x = ended_[k];
    if (x.port == e.port && ax25::sameAddress(x.own, e.own) &&
        ax25::sameAddress(x.remote, e.remote)) {
      ended_.erase(ended_.begin() + long(k));
      return;
    }
  }
}

bool LinkTable::endAlreadyTold(const LinkEntry& e) const {
  // An announced link is one the owner knows, so its end is news whatever the list holds.
  if (e.announced) return false;
  for (const Ended& x : ended_)
    if (x.port == e.port && ax25::sameAddress(x.own, e.own) &&
        ax25::sameAddress(x.remote, e.remote))
      return true;
  return false;
}

void LinkTable::tick(const std::function<void(LinkEntry&)>& afterTick,
                     const std::function<bool(const LinkEntry&)>& skip) {
  // By index: afterTick may add links while the table is walked.
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (skip && skip(entries_[i])) continue;
    entries_[i].link->Tick();
    if (afterTick) afterTick(entries_[i]);
  }
}

bool LinkTable::takeEndReport(LinkEntry& e) {
  const LinkStatus s = e.link->status();
  if (!hasEnded(s) || e.endReported) return false;
  e.endReported = true;
  e.reported = s;
  return true;
}

// A different ended status also withdraws the report: Disconnected reported and RetriedOut found
// gives false, and takeEndReport can then report the new one.
bool LinkTable::endStillHolds(LinkEntry& e) {
  if (e.endReported && e.link->status() == e.reported) return true;
  e.endReported = false;
  return false;
}

std::vector<LinkSnapshot> LinkTable::snapshot() const {
  std::vector<LinkSnapshot> out;
  out.reserve(entries_.size());
  for (const LinkEntry& e : entries_) {
    const AX25CLASS& l = *e.link;
    LinkSnapshot s;
    s.id = e.id;
    s.own = l.ownCall();
    s.remote = ax25::decodeCall(e.remote);
    s.port = e.port;
    s.status = l.status();
    s.state = l.state();
    s.window = l.window();
    s.bytesAcknowledged = l.bytesAcknowledged();
    s.bytesReceived = l.bytesReceived();
    // The whole table is copied, so the snapshot stays usable after the link is gone.
    std::copy(l.frackTable(), l.frackTable() + kFrackEntries, s.frack);
    s.t1Running = l.t1Running();
    s.t1Count = l.t1Count();
    s.t3Running = l.t3Running();
    s.t3Count = l.t3Count();
    s.retries = l.retryCount();
    s.outstanding = l.outstanding();
    s.dama = l.isDama();
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace kvx
