#include "engine/net/socket_events.h"

#include <algorithm>
#include <cstring>

#include "common/protocol/byte_order.h"
#include "common/protocol/socket_frame.h"

namespace kvx {

void SocketClientEvents::send(int32_t socketIndex, uint8_t port, char kind, const char* from,
                              const char* to, const uint8_t* data, size_t len) {
  scratch_.clear();
  protocol::appendSocketFrame(scratch_, port, kind, from, to, data, len);
  sendFrame(socketIndex, scratch_);
}

void SocketClientEvents::notice(const ClientRecord& c, const NoticeEvent& e) {
  const bool up = e.notice == Notice::ConnectedIn || e.notice == Notice::ConnectedOut;
  // The text with its NUL.
  std::string text(e.text);
  send(c.socketIndex, uint8_t(e.port), up ? 'C' : 'd', e.from, e.to,
       reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1);
}

void SocketClientEvents::connectedData(const ClientRecord& c, const DataEvent& e) {
  // A socket frame carries at most kSocketFrameDataMax bytes; longer data
  // goes in several frames, in order, so nothing is lost.
  size_t off = 0;
  do {
    const size_t n = std::min(e.length - off, protocol::kSocketFrameDataMax);
    send(c.socketIndex, uint8_t(e.port), protocol::kSockData, e.remote, e.own, e.data + off, n);
    off += n;
  } while (off < e.length);
}

void SocketClientEvents::heardList(const ClientRecord& c, int port, const HeardTable& heard) {
  sendHeard(c.socketIndex, port, heard);
}

void SocketClientEvents::outstanding(const ClientRecord& c, const OutstandingEvent& e) {
  if (e.statusForm) return;  // a form of the local interface only
  // The count travels in the data-length field, followed by as many bytes
  // without meaning. The count is of data requests, and a link takes no
  // more once it holds kLinkQueueBound payloads, so it is never cut.
  static_assert(kLinkQueueBound <= protocol::kSocketFrameDataMax,
                "the outstanding count fits the data of one frame");
  static const uint8_t kZeros[protocol::kSocketFrameDataMax] = {0};
  send(c.socketIndex, uint8_t(e.port), protocol::kSockOutstanding, e.own, e.remote, kZeros,
       std::min(e.count, protocol::kSocketFrameDataMax));
}

void SocketClientEvents::sendPortList(int32_t socketIndex, const std::string& list) {
  std::string payload = list;
  payload.append(1 + protocol::kPortListPadding, '\0');  // its NUL and 19 more
  send(socketIndex, 0, protocol::kSockPortList, "", "",
       reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
}

void SocketClientEvents::sendRefusal(int32_t socketIndex, const SocketHeader& request,
                                     Refusal why) {
  std::string data(1, request.kind);
  data += refusalText(why);
  send(socketIndex, request.port, protocol::kSockRefused, request.from, request.to,
       reinterpret_cast<const uint8_t*>(data.c_str()), data.size() + 1);
}

void SocketClientEvents::sendHeard(int32_t socketIndex, int port, const HeardTable& heard) {
  for (const HeardEntry& h : heard) {
    protocol::SocketHeardEntry e;
    std::memcpy(e.call, h.call, sizeof e.call);
    putLE32(e.firstHeard, h.firstHeard);
    putLE32(e.lastHeard, h.lastHeard);
    send(socketIndex, uint8_t(port), protocol::kSockHeard, "", "",
         reinterpret_cast<const uint8_t*>(&e), sizeof e);
  }
}

}  // namespace kvx
