#include "engine/net/socket_requests.h"

#include <cstring>
#include <string>

#include "common/platform/text.h"
#include "engine/net/socket_events.h"
#include "engine/station/engine.h"

namespace kvx {

Refusal handleSocketRequest(KISS& k, SocketClientEvents& out, int32_t client, const SocketHeader& h,
                            const uint8_t* data, size_t len) {
  const int port = h.port;
  switch (h.kind) {
    case 'X':
      // Every 'X' adds an entry for this client, and the callsign goes to
      // all of its entries. Deviation: a refused 'X' adds nothing (an entry
      // without callsign can do nothing and only takes a place).
      return k.registerSocket(h.from, client);
    case 'x':
      k.unregisterSocketCallsign(client, h.from);
      return Refusal::None;
    case 'G':
      out.sendPortList(client, k.portList());
      return Refusal::None;
    case 'H':
      if (const HeardTable* heard = k.heardTable(port)) out.sendHeard(client, port, *heard);
      return Refusal::None;
    case 'M':
      return k.sendUnproto(h.to, h.from, data, len, port);
    case 'V':
      return k.sendUnprotoVia(h.to, h.from, data, len, port);
    case 'K':
      return k.sendRaw(data, len, port);
    case 'C':
      return k.connect(h.from, h.to, port, 0xF0, client);
    case 'c':
      if (len < 1) return Refusal::Malformed;
      return k.connect(h.from, h.to, port, data[0], client);
    case 'v':
      return k.connectVia(h.from, h.to, port, data, len, client);
    case 'D':
      return k.sendData(h.from, h.to, port, data, len, client);
    case 'd':
      return k.disconnect(h.from, h.to, port, client);
    case 'Y':
      return k.outstanding(h.from, h.to, port, false, client);
    default:
      return Refusal::None;
  }
}

}  // namespace kvx
