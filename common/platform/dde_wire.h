// The byte format of the local client interface (see dde.h for the
// conversation model). Written down here so that programs in any language
// can be clients.
//
// Transport. A service is a Unix-domain stream socket in the user's runtime
// directory ($XDG_RUNTIME_DIR/kvx/, else /tmp/kvx-<uid>/; directory 0700,
// socket 0600). Its file name is the service name with every byte outside
// [A-Za-z0-9 ._+,=@()-], and a leading '.', written as %XX (two upper-case
// hex digits), so "QQ0KVX Packet Engine Server" is the file of that name.
// Service, topic and item names compare without regard to ASCII letter
// case. One connection is one conversation; either side ends it by closing
// the connection. Both sides check that the peer runs under the same user
// id (SO_PEERCRED).
//
// Frames. Everything on a connection is a sequence of frames:
//
//   offset size  field
//   0      4     body length B, little-endian (B >= 14, B <= kMaxBody)
//   4      B     body:
//     0    1     type (FrameType)
//     1    1     status bits (kPositive, kBusy, kHasData)
//     2    2     clipboard format (1 = text), little-endian
//     4    4     transaction id, little-endian (client-chosen, echoed in
//                the reply; 0 in unsolicited frames)
//     8    4     data handle size S, little-endian (0 without kHasData;
//                at most kMaxData)
//     12   1     length N1 of name 1 (the topic in Connect, else the item)
//     13   1     length N2 of name 2 (the service in Connect, else 0)
//     14   N1    name 1, N2 name 2 (no NUL bytes inside)
//     ..   D     the first D bytes of the data handle, D = B - 14 - N1 - N2,
//                D <= S; the handle's bytes D .. S-1 are zeros (senders drop
//                trailing zero bytes)
//
// Conversation, client (C) and server (S):
//   C: Connect (name 1 topic, name 2 service); the first frame, within 10 s
//   S: ConnectReply, status kPositive when accepted; else S closes
//   C: Poke (item, format, data)                 S: Reply (kPositive = ack,
//                                                   kBusy = busy)
//   C: Request (item, format)                    S: Reply with the data
//                                                   (kHasData) or without
//   C: AdvStart (item, format) / AdvStop         S: Reply (kPositive)
//   S: AdvData (item, format, data) for each advise the server posts while
//      the advise loop runs; no reply.
// A peer that sends a frame that breaks these rules (unknown type, bad
// lengths, an oversize frame, a name with a NUL, a request before Connect)
// is disconnected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::dde::wire {

enum class FrameType : uint8_t {
  Connect = 1,
  ConnectReply = 2,
  Poke = 3,
  AdvStart = 4,
  AdvStop = 5,
  Request = 6,
  Reply = 7,
  AdvData = 8,
};

constexpr uint8_t kPositive = 0x01;
constexpr uint8_t kBusy = 0x02;
constexpr uint8_t kHasData = 0x04;
constexpr uint8_t kStatusMask = kPositive | kBusy | kHasData;

constexpr size_t kPrefix = 4;
constexpr size_t kHeader = 14;
constexpr size_t kMaxName = 255;
constexpr size_t kMaxData = 65536;
constexpr size_t kMaxBody = kHeader + 2 * kMaxName + kMaxData;

struct Frame {
  FrameType type = FrameType::Reply;
  uint8_t status = 0;
  uint16_t format = 0;
  uint32_t id = 0;
  std::string name1;
  std::string name2;
  // The whole data handle (size S), when status has kHasData.
  std::vector<uint8_t> data;

  bool positive() const { return status & kPositive; }
  bool busy() const { return status & kBusy; }
  bool hasData() const { return status & kHasData; }
};

enum class Parse { Frame, NeedMore, Bad };

// Reads one frame from the front of [p, p+n). Frame: out holds it and
// consumed its size; NeedMore: not yet complete; Bad: the bytes break the
// format (the length prefix alone is enough to refuse an oversize frame).
Parse parse(const uint8_t* p, size_t n, Frame& out, size_t& consumed);

// Appends one frame. data may be null when hasData is false; names must
// be at most kMaxName bytes and size at most kMaxData (the caller checks).
// The bytes of data from used on are zeros and are not looked at.
void encode(std::vector<uint8_t>& out, FrameType type, uint8_t status, uint16_t format, uint32_t id,
            std::string_view name1, std::string_view name2, bool hasData, const uint8_t* data,
            size_t used, size_t size);
inline void encode(std::vector<uint8_t>& out, FrameType type, uint8_t status, uint16_t format,
                   uint32_t id, std::string_view name1, std::string_view name2, bool hasData,
                   const uint8_t* data, size_t size) {
  encode(out, type, status, format, id, name1, name2, hasData, data, size, size);
}

// File name of a service socket, and the name back from a file name
// (empty when the file name is not one of ours).
std::string fileNameOf(std::string_view service);
std::string serviceOf(std::string_view fileName);

}  // namespace kvx::dde::wire
