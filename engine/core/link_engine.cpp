// The engine side of the links: the protocol tick over the link table, the
// end of a link, frames handed to links, and dropping every link at
// shutdown.
#include "engine/core/ax25_codec.h"
#include "engine/core/ax25_link.h"
#include "engine/core/engine.h"
#include "engine/core/engine_host.h"
#include "engine/ports/serialport.h"

namespace kvx {

namespace {

// What a received frame did to a link's status, and what the owner hears
// of it. A notice that ends the link is followed by one more tick and the
// removal.
struct StatusChange {
  uint8_t before, after;
  Notice notice;
  bool ends;
};
constexpr StatusChange kStatusChanges[] = {
    {kLinkNew, kLinkConnected, Notice::ConnectedIn, false},
    {kLinkConnecting, kLinkConnected, Notice::ConnectedOut, false},
    {kLinkConnecting, kLinkDisconnected, Notice::RetryOut, true},
    {kLinkConnected, kLinkDisconnected, Notice::Disconnected, true},
    // A frame that neither connects nor ends a link made for it (a UI frame,
    // a stray I frame): nobody will use it.
    {kLinkNew, kLinkNew, Notice::Disconnected, true},
};

bool hasEnded(uint8_t status) {
  return status == kLinkDisconnected || status == kLinkRetriedOut;
}

int linkIndexOf(const KISS& k, uint32_t id) {
  for (int i = 0; i < k.linkCount; ++i)
    if (k.links[size_t(i)].link && k.links[size_t(i)].id == id) return i;
  return -1;
}

// The owner has been told; the pending answer (a UA to a DISC, a DM) still
// goes out with one more tick, then the link goes.
void finishLink(KISS& k, uint32_t id) {
  const int i = linkIndexOf(k, id);
  if (i < 0) return;
  k.links[size_t(i)].link->Tick();
  k.removeLink(i);
}

}  // namespace

void KISS::protocolTick() {
  std::lock_guard<std::recursive_mutex> g(linkLock);
  for (int i = 0; i < linkCount; ++i) {
    AX25CLASS* l = links[size_t(i)].link;
    if (!l) continue;
    l->Tick();
    const uint8_t s = l->status();
    if (!hasEnded(s) || l->reportedStatus() != AX25CLASS::kNoReport) continue;
    l->setReportedStatus(s);
    // A DAMA link that ends gives its channel grab back at once, so the port
    // returns to its own parameters.
    l->setDama(false);
    host().postLinkEnded(links[size_t(i)].id);
  }
}

void KISS::onLinkEnded(uint32_t linkId) {
  std::lock_guard<std::recursive_mutex> g(linkLock);
  const int i = linkIndexOf(*this, linkId);
  if (i < 0) return;  // already removed
  AX25CLASS* l = links[size_t(i)].link;
  const uint8_t reported = l->reportedStatus();
  if (l->status() != reported) {
    // A frame brought it back meanwhile; a later end is reported anew.
    l->setReportedStatus(AX25CLASS::kNoReport);
    return;
  }
  notifyLinkOwner(i, reported == kLinkRetriedOut ? Notice::RetryOut : Notice::Disconnected);
  finishLink(*this, linkId);
}

void KISS::dispatchToLink(const uint8_t* frame, size_t len, int port, const std::string& via,
                          bool dama) {
  if (!frame || len < ax25::kMinFrame || len > kFrameCapacity) return;
  serialport* p = radioPort(port);
  if (!p) return;
  std::lock_guard<std::recursive_mutex> g(linkLock);
  char to[ax25::kCallField], from[ax25::kCallField];
  ax25::decodeCall(frame + 1, to);
  ax25::decodeCall(frame + 8, from);
  int i = findLink(to, from, port);
  if (i < 0) i = linkForIncomingFrame(frame, len, port, via);
  if (i < 0 || i >= linkCount || !links[size_t(i)].link) return;
  AX25CLASS* l = links[size_t(i)].link;
  const uint32_t id = links[size_t(i)].id;
  if (dama && !l->isDama()) {
    l->attachChannelGrab(&p->channelGrab, &p->paramsRequest);
    l->setDama(true);
  }

  const uint8_t before = l->status();
  const bool accepted = l->Receive(copyFrame(frame, len));
  const uint8_t after = l->status();
  if (accepted && before == kLinkConnected && after == kLinkConnected) {
    if (FrameBuffer* r = l->takeReceived()) {
      deliverConnectedData(i, r->data, r->length);
      freeFrame(r);
    }
    return;
  }
  for (const StatusChange& c : kStatusChanges) {
    if (c.before != before || c.after != after) continue;
    if (c.ends) l->setDama(false);
    notifyLinkOwner(i, c.notice);
    if (c.ends) finishLink(*this, id);
    return;
  }
}

void KISS::destroyAllLinks() {
  std::lock_guard<std::recursive_mutex> g(linkLock);
  // Last first, so nothing moves; destroying a link sends nothing.
  for (int i = linkCount - 1; i >= 0; --i) removeLink(i);
}

}  // namespace kvx
