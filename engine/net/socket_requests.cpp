#include "engine/net/socket_requests.h"

#include <cstring>
#include <string>

#include "common/platform/text.h"
#include "engine/net/socket_events.h"
#include "engine/station/engine.h"

namespace kvx {
void handleSocketRequest(KISS& k, SocketClientEvents& out, int32_t client, const SocketHeader& h,
                         const uint8_t* data, size_t len) {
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
    case 'G':
      out.sendPortList(client, k.portList());
      return;
    case 'H':
      if (const HeardTable* heard = k.heardTable(port)) out.sendHeard(client, port, *heard);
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
  if (!k.clients().registeredBySocket(client, h.from)) {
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
      k.outstanding(h.from, h.to, port, false);
      return;
    default:
      return;
  }
}

}  // namespace kvx
