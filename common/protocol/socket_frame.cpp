/*
 * Converts between the 26-byte wire header and SocketHeader, and sorts request kinds by whether
 * they are known and carry data. Reading does not judge the kind or the length; that is left to
 * the caller.
 */
#include "common/protocol/socket_frame.h"

#include <algorithm>
#include <cstring>

#include "common/protocol/byte_order.h"
#include "common/protocol/fields.h"

namespace kvx::protocol {

bool socketKindHasData(char k) {
  return k == kSockUnproto || k == kSockUnprotoVia || k == kSockRawFrame ||
         k == kSockConnectWithPid || k == kSockConnectVia || k == kSockData;
}

bool socketKindKnown(char k) {
  // Builds on socketKindHasData, so a new kind with data needs adding only there.
  return socketKindHasData(k) || k == kSockRegister || k == kSockUnregister || k == kSockPortList ||
         k == kSockHeard || k == kSockConnect || k == kSockDisconnect || k == kSockOutstanding;
}

SocketHeader parseSocketHeader(const uint8_t* p) {
  const auto* w = reinterpret_cast<const SocketFrameHeader*>(p);
  SocketHeader h;
  h.port = w->port;
  h.kind = char(w->kind);
  const std::string_view from = fields::text(w->from, sizeof w->from);
  const std::string_view to = fields::text(w->to, sizeof w->to);
  // At most 10 characters go into 11 zeroed bytes, so the copy ends in a NUL even when the field
  // has none.
  std::memcpy(h.from, from.data(), from.size());
  std::memcpy(h.to, to.data(), to.size());
  h.length = getLE32(w->dataLength);
  return h;
}

void appendSocketFrame(std::vector<uint8_t>& out, uint8_t port, char kind, const char* from,
                       const char* to, const uint8_t* data, size_t len) {
  SocketFrameHeader h{};
  h.port = port;
  h.kind = uint8_t(kind);
  if (from) std::memcpy(h.from, from, std::min(std::strlen(from), sizeof h.from));
  if (to) std::memcpy(h.to, to, std::min(std::strlen(to), sizeof h.to));
  // Keeps the length in the header equal to the bytes that follow.
  if (!data) len = 0;
  putLE32(h.dataLength, uint32_t(len));
  const auto* b = reinterpret_cast<const uint8_t*>(&h);
  out.insert(out.end(), b, b + sizeof h);
  if (len) out.insert(out.end(), data, data + len);
}

}  // namespace kvx::protocol
