// The 26-byte socket frames of the engine's TCP interface, both ways, and
// the reading of a client's byte stream into requests.
//
//   0  port (radio port, 0 based)      1  kind (an ASCII letter)
//   2  call from (10 bytes, NUL padded) 12 call to (10 bytes)
//   22 data length (32-bit little-endian)  26 data
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvx {

constexpr size_t kSocketHeaderSize = 26;
constexpr size_t kSocketDataLimit = 3000;  // the data of one request must fit a frame buffer
constexpr int kMaxSocketClients = 1000;

struct SocketHeader {
  uint8_t port = 0;
  char kind = 0;
  char from[11] = {0};  // the field's text, always NUL-terminated here
  char to[11] = {0};
  uint32_t length = 0;
};

// Whether a request kind carries data ('M', 'V', 'K', 'c', 'v', 'D').
bool socketKindHasData(char kind);
// Whether the engine acts on a request kind at all.
bool socketKindKnown(char kind);

SocketHeader parseSocketHeader(const uint8_t* p);
// Appends one frame (header and data) to out.
void appendSocketFrame(std::vector<uint8_t>& out, uint8_t port, char kind, const char* from,
                       const char* to, const uint8_t* data, size_t len);

// Reads a client's byte stream. Bytes come in as the socket delivers them;
// every complete request goes to the sink in order. A header whose port is
// not a radio port is not acted on and its data is skipped; data on a kind
// that takes none, and the data of unknown kinds, are skipped the same way,
// so the stream never falls out of step. A data length above 3000 bytes
// ends the connection.
class SocketFrameReader {
 public:
  using Sink = std::function<void(const SocketHeader&, const uint8_t* data, size_t len)>;
  enum class Result { Ok, Close };
  Result feed(const uint8_t* p, size_t n, int radioPorts, const Sink& sink);
  // Bytes held that do not yet make a whole request.
  size_t pending() const { return buf_.size() - start_; }

 private:
  std::vector<uint8_t> buf_;
  size_t start_ = 0;
  bool waiting_ = false;   // a header was read, its data has not all arrived
  bool skipping_ = false;  // ... and that data is to be skipped
  SocketHeader cur_;
};

}  // namespace kvx
