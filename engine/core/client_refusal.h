// Why the engine refused something a client asked for.
//
// A refusal is answered to the client that asked, at once: a refusal frame
// on the TCP interface, a negative answer to the poke on the local one. It
// is written on stderr once per client and reason (a client that floods
// fills no log), and shown to the operator on the engine window's notice
// line, which holds the latest one. Nothing a client does raises a modal
// box: a box runs a nested event loop on the user-interface thread, which
// would stop the radio ports for as long as it is open and let the client's
// connection go away under the request being handled.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvx {

enum class Refusal : uint8_t {
  None = 0,
  // A frame for the air. The KISS server of the engine asks the same
  // question (KISS::transmitFrame) and gets the same answers.
  NoSuchPort,
  PortIdle,
  QueueFull,
  TooShort,
  TooLong,
  // Registrations.
  BadCallsign,
  CallTaken,
  ClientsFull,
  RegistrationsFull,
  TopicsFull,
  BadTopic,
  // Links.
  NotRegistered,
  NotOwner,
  LinksFull,
  LinkQueueFull,
  BadDigipeaters,
  // A request that does not hold together.
  Malformed,
};
constexpr int kRefusalKinds = int(Refusal::Malformed) + 1;
static_assert(kRefusalKinds <= 32, "a client's logged refusals are one 32-bit mask");

// The reason in words ("the port's transmit queue is full").
const char* refusalText(Refusal r);

// Frames from clients wait on a port's transmit queue only up to this many
// (frames of the port's links are not refused: each link holds at most a
// window of them there). 64 frames of 256 bytes are almost two minutes of
// airtime at 1200 bit/s.
constexpr size_t kPortQueueBound = 64;
// Payloads waiting on one link (not yet acknowledged) beyond which a
// client's data is refused, and on all links together: a client that sends
// faster than the link can carry is told so instead of growing the engine.
// A client may still hand over a file of a thousand lines at once; each
// payload holds a frame buffer (3 KB), so all links together hold at most
// some 48 MB.
constexpr size_t kLinkQueueBound = 1024;
constexpr size_t kLinksQueueBound = 16384;

}  // namespace kvx
