// The application service layer: the client table and its registrations,
// links made and removed on the clients' behalf, frames without a link,
// queries, and notices and data to the clients.
#include "common/platform/text.h"
#include "engine/core/engine.h"

namespace kvx {

int KISS::findClientByCall(const char* call) const {
  for (int i = 0; i < clientCount; ++i)
    if (text::equalsNoCase(text::field(clients[size_t(i)].callsign, 10), call)) return i;
  return -1;
}

}  // namespace kvx
