// What the engine does with each request of a TCP client: the service-layer
// operation of its kind, answered through the engine's client delivery.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/client_refusal.h"
#include "engine/net/socket_frame_reader.h"

namespace kvx {

class KISS;
class SocketClientEvents;

// Carries out one request of TCP client number `client`; answers go to it
// through out. Gives why the request was refused (None when it was done);
// the caller answers the refusal and tells it. Link requests (connect,
// data, disconnect, outstanding count) act only on a callsign that this
// client registered and on links that it owns: a connection over the
// network must not reach into another program's links.
Refusal handleSocketRequest(KISS& engine, SocketClientEvents& out, int32_t client,
                            const SocketHeader& h, const uint8_t* data, size_t len);

}  // namespace kvx
