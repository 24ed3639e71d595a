// The socket frame of the engine's TCP interface, both ways: a 26-byte
// header (radio port, kind, two callsign fields, data length) and the
// data. Integers little-endian; callsign fields hold text, NUL-terminated
// or padded with NULs to their 10 bytes.
//
// Written once for the engine's socket server, its tests and any client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvx::protocol {

struct SocketFrameHeader {
  uint8_t port;  // radio port, 0 based
  uint8_t kind;  // an ASCII letter
  char from[10];
  char to[10];
  uint8_t dataLength[4];
};
inline constexpr size_t kSocketHeaderSize = 26;
static_assert(sizeof(SocketFrameHeader) == kSocketHeaderSize);
static_assert(offsetof(SocketFrameHeader, kind) == 1 && offsetof(SocketFrameHeader, from) == 2 &&
              offsetof(SocketFrameHeader, to) == 12 &&
              offsetof(SocketFrameHeader, dataLength) == 22);

// The data of one request must fit a frame buffer.
inline constexpr size_t kSocketDataLimit = 3000;
// What the engine sends in one frame: 3000 bytes with the header.
inline constexpr size_t kSocketFrameDataMax = 3000 - kSocketHeaderSize;

// Request kinds (client to engine).
inline constexpr char kSockRegister = 'X';
inline constexpr char kSockUnregister = 'x';
inline constexpr char kSockPortList = 'G';
inline constexpr char kSockHeard = 'H';
inline constexpr char kSockUnproto = 'M';
inline constexpr char kSockUnprotoVia = 'V';
inline constexpr char kSockRawFrame = 'K';
inline constexpr char kSockConnect = 'C';
inline constexpr char kSockConnectWithPid = 'c';
inline constexpr char kSockConnectVia = 'v';
inline constexpr char kSockData = 'D';
inline constexpr char kSockDisconnect = 'd';
inline constexpr char kSockOutstanding = 'Y';

// The engine's answer to a request it refused: the request's port and
// callsigns, and as data the refused request's kind letter followed by the
// reason in words with its NUL ("Mthe port's transmit queue is full").
// Requests that succeed get no such answer; a client that does not know
// this kind may skip it like any other.
inline constexpr char kSockRefused = 'E';

// Whether a request kind carries data ('M', 'V', 'K', 'c', 'v', 'D').
bool socketKindHasData(char kind);
// Whether the engine acts on a request kind at all.
bool socketKindKnown(char kind);

// The data of an answer of kind 'H': one heard-table entry, times in
// seconds since 1 January 1970.
struct SocketHeardEntry {
  char call[11];
  uint8_t firstHeard[4];
  uint8_t lastHeard[4];
};
static_assert(sizeof(SocketHeardEntry) == 19 && offsetof(SocketHeardEntry, firstHeard) == 11 &&
              offsetof(SocketHeardEntry, lastHeard) == 15);
// The answer of kind 'G' carries the port list text, its NUL and this
// many more NULs.
inline constexpr size_t kPortListPadding = 19;

// A header as read: the callsign fields as C strings.
struct SocketHeader {
  uint8_t port = 0;
  char kind = 0;
  char from[11] = {0};
  char to[11] = {0};
  uint32_t length = 0;
};

// Reads the header at p (kSocketHeaderSize bytes).
SocketHeader parseSocketHeader(const uint8_t* p);
// Appends one frame (header and data) to out; the callsigns are cut to
// their 10 bytes.
void appendSocketFrame(std::vector<uint8_t>& out, uint8_t port, char kind, const char* from,
                       const char* to, const uint8_t* data, size_t len);

}  // namespace kvx::protocol
