// The reading of a TCP client's byte stream into requests: socket frames
// (common/protocol/socket_frame.h) taken apart as their bytes arrive,
// however the stream is cut into segments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/protocol/socket_frame.h"

namespace kvx {

using protocol::SocketHeader;
constexpr int kMaxSocketClients = 1000;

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
