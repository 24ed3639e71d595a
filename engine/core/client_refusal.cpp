/*
 * Maps each refusal reason to a fixed English phrase through one stateless switch.
 */
#include "engine/core/client_refusal.h"

#include "engine/core/frame_buffer.h"

namespace kvx {

// The limit is typed as digits in the TooLong text, so changing kMaxSentFrame stops the build
// until both are updated.
static_assert(kMaxSentFrame == 2996, "the text of TooLong gives the limit");

// All results are string literals: they stay valid for good and the caller never frees them.
const char* refusalText(Refusal r) {
  switch (r) {
    case Refusal::None:
      return "not refused";
    case Refusal::NoSuchPort:
      return "no such radio port";
    case Refusal::PortIdle:
      return "the radio port is idle";
    case Refusal::QueueFull:
      return "the port's transmit queue is full";
    case Refusal::TooShort:
      return "the frame is shorter than an AX.25 header";
    case Refusal::TooLong:
      return "the frame is longer than a frame holds (at most 2996 bytes from its KISS id on)";
    case Refusal::BadCallsign:
      return "not a callsign (one to six letters or digits, SSID 0 to 15)";
    case Refusal::CallTaken:
      return "another application holds the callsign";
    case Refusal::ClientsFull:
      return "the client table has no room for this client";
    case Refusal::RegistrationsFull:
      return "this connection holds as many registrations as it may";
    case Refusal::TopicsFull:
      return "no more topics can be registered";
    case Refusal::BadTopic:
      return "the topic name cannot be registered";
    case Refusal::NotRegistered:
      return "the callsign is not registered by this client";
    case Refusal::NotOwner:
      return "the link belongs to another client";
    case Refusal::LinksFull:
      return "the link table is full";
    case Refusal::LinkQueueFull:
      // Two bounds share this reason: 16 links holding 1024 payloads each reach the total of
      // 16384, so even a nearly empty link can be refused.
      return "the link's transmit queue is full (or all links' together)";
    case Refusal::BadDigipeaters:
      return "the digipeater list is broken";
    case Refusal::Malformed:
      return "the request does not hold together";
  }
  // Reached only by a value outside the enumerators, such as Refusal(40).
  return "refused";
}

}  // namespace kvx
