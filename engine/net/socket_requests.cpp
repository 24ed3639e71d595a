#include "engine/net/socket_requests.h"

#include <cstring>
#include <string>

#include "common/platform/text.h"
#include "engine/core/engine.h"

namespace kvx {
namespace {

bool registeredBy(const KISS& k, int32_t client, const char* call) {
  for (int i = 0; i < k.clientCount; ++i) {
    const ClientRecord& c = k.clients[size_t(i)];
    if (c.socket && c.socketIndex == client &&
        text::equalsNoCase(text::field(c.callsign, 10), call))
      return true;
  }
  return false;
}

}  // namespace

void handleSocketRequest(KISS& k, int32_t client, const SocketHeader& h, const uint8_t* data,
                         size_t len) {
  const int port = h.port;
  switch (h.kind) {
    case 'X':
      // Every 'X' adds an entry for this client; the callsign then goes to
      // all of its entries (or to none when another program holds it).
      if (k.addSocketClient(client) >= 0) k.registerSocketCallsign(h.from, client);
      return;
    case 'x':
      k.unregisterSocketCallsign(client, h.from);
      return;
    case 'G': {
      std::string list = k.portList();
      std::string payload = list;
      payload.append(1 + protocol::kPortListPadding, '\0');  // its NUL and 19 more
      k.delivery().sendSocketFrame(
          client, 0, 'G', "", "", reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
      return;
    }
    case 'H':
      k.heardListSocket(port, client);
      return;
    case 'M':
      k.sendUnproto(h.to, h.from, data, len, port);
      return;
    case 'V':
      k.sendUnprotoVia(h.to, h.from, data, len, port);
      return;
    case 'K':
      k.sendRaw(data, len, port);
      return;
    default:
      break;
  }
  // The link requests.
  if (!registeredBy(k, client, h.from)) {
    k.refuse("a TCP client asked for a link of a callsign it has not registered");
    return;
  }
  switch (h.kind) {
    case 'C':
      k.connect(h.from, h.to, port, 0xF0);
      return;
    case 'c':
      if (len >= 1) k.connect(h.from, h.to, port, data[0]);
      return;
    case 'v':
      k.connectVia(h.from, h.to, port, data, len);
      return;
    case 'D':
      k.sendData(h.from, h.to, port, data, len);
      return;
    case 'd':
      k.disconnect(h.from, h.to, port);
      return;
    case 'Y':
      k.outstandingY(h.from, h.to, port);
      return;
    default:
      return;
  }
}

}  // namespace kvx
