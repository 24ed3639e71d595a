// The engine side of the links: the protocol tick over the link table, the
// end of a link, frames handed to links, and dropping every link at
// shutdown.
#include "engine/core/ax25_codec.h"
#include "engine/core/ax25_link.h"
#include "engine/ports/serialport.h"
#include "engine/station/engine.h"
#include "engine/station/engine_host.h"

namespace kvx {

namespace {

Notice noticeOf(LinkChange c) {
  switch (c) {
    case LinkChange::ConnectedIn:
    case LinkChange::ResetByPeer:
      return Notice::ConnectedIn;
    case LinkChange::ConnectedOut:
    case LinkChange::Reestablished:
      return Notice::ConnectedOut;
    case LinkChange::RetriedOut:
      return Notice::RetryOut;
    default:
      return Notice::Disconnected;
  }
}

// Whether a frame (from its KISS byte on) is a SABM.
bool isSabm(const uint8_t* frame, size_t len) {
  const ax25::AddressField addr = ax25::AddressField::parse(frame + 1, len - 1);
  return addr.hasControl() && (frame[1 + addr.size()] & ~ax25::kPF) == ax25::kSABM;
}

// The owner has been told; the pending answer (a UA to a DISC, a DM) still
// goes out with one more tick, then the link goes.
void finishLink(KISS& k, uint32_t id) {
  LinkTable& t = k.linkTable();
  const int i = t.indexOf(id);
  if (i < 0) return;
  t.at(size_t(i)).link->Tick();
  k.removeLink(i);
}

}  // namespace

void KISS::protocolTick() {
  links_.tick([this](LinkEntry& e) {
    if (!LinkTable::takeEndReport(e)) return;
    // A DAMA link that ends gives its channel grab back at once, so the port
    // returns to its own parameters.
    e.link->setDama(false);
    host().postLinkEnded(e.id);
  });
}

void KISS::onLinkEnded(uint32_t linkId) {
  const int i = links_.indexOf(linkId);
  if (i < 0) return;  // already removed
  LinkEntry& e = links_.at(size_t(i));
  // A frame may have brought it back meanwhile; a later end is reported
  // anew.
  if (!LinkTable::endStillHolds(e)) return;
  notifyLinkOwner(i,
                  e.reported == LinkStatus::RetriedOut ? Notice::RetryOut : Notice::Disconnected);
  finishLink(*this, linkId);
}

void KISS::dispatchToLink(const uint8_t* frame, size_t len, int port, const std::string& via,
                          bool dama) {
  if (!frame || len < ax25::kMinFrame || len > kFrameCapacity) return;
  serialport* p = radioPort(port);
  if (!p) return;
  char to[ax25::kCallField], from[ax25::kCallField];
  ax25::decodeCall(frame + 1, to);
  ax25::decodeCall(frame + 8, from);
  int i = findLink(to, from, port);
  if (i < 0) i = linkForIncomingFrame(frame, len, port, via);
  if (i < 0 || size_t(i) >= links_.count()) return;
  AX25CLASS* l = links_.at(size_t(i)).link.get();
  const uint32_t id = links_.at(size_t(i)).id;
  if (dama && !l->isDama()) {
    l->attachChannelGrab(&p->channelGrab, &p->paramsRequest);
    l->setDama(true);
  } else if (!dama && l->isDama() && isSabm(frame, len)) {
    // A connection that starts over without the DAMA bit is no longer
    // under the master.
    l->setDama(false);
  }
  const LinkChange c = links_.receive(size_t(i), frame, len);
  if (c == LinkChange::Data) {
    if (FrameBuffer* r = l->takeReceived()) {
      deliverConnectedData(i, r->data, r->length);
      freeFrame(r);
    }
    return;
  }
  if (c == LinkChange::None) return;
  const bool ends = linkChangeEnds(c);
  if (ends) l->setDama(false);
  notifyLinkOwner(i, noticeOf(c));
  if (ends) finishLink(*this, id);
}

void KISS::destroyAllLinks() {
  links_.clear();
}

}  // namespace kvx
