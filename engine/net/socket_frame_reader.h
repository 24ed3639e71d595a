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
// complete requests go to the sink in order. A header whose port is not a
// radio port is not acted on and its data is skipped; data on a kind that
// takes none, and the data of unknown kinds, are skipped the same way, so
// the stream never falls out of step. A data length above 3000 bytes ends
// the connection.
//
// The reader can stop between two requests (read() with a bound, or a sink
// that says stop): the rest stays held for the next read, so the work of
// one reading pass is bounded however much a client sent.
class SocketFrameReader {
 public:
  // The sink of feed() takes every request; that of read() returns false
  // to stop after the request it was given.
  using Sink = std::function<void(const SocketHeader&, const uint8_t* data, size_t len)>;
  using StopSink = std::function<bool(const SocketHeader&, const uint8_t* data, size_t len)>;
  // Ok: every complete request was read. Stopped: the bound or the sink
  // stopped the reading; requests may still be held. Close: the stream is
  // broken and the connection must end.
  enum class Result { Ok, Stopped, Close };

  // The bytes are held until read.
  void append(const uint8_t* p, size_t n);
  // Reads up to maxRequests of the requests held.
  Result read(int radioPorts, const StopSink& sink, size_t maxRequests = SIZE_MAX);
  // append() and read() of every request.
  Result feed(const uint8_t* p, size_t n, int radioPorts, const Sink& sink);
  // Bytes held that have not been read.
  size_t pending() const { return buf_.size() - start_; }

 private:
  std::vector<uint8_t> buf_;
  size_t start_ = 0;
  bool waiting_ = false;   // a header was read, its data has not all arrived
  bool skipping_ = false;  // ... and that data is to be skipped
  SocketHeader cur_;
};

}  // namespace kvx
