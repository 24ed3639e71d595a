/*
 * Holds a client's bytes in append() and hands out whole requests in read(), which can stop
 * between two requests and resume later. Position and header state live in the reader, so a stop
 * or a half-arrived frame loses nothing. read() leaves the buffer's bytes in place; only append()
 * moves them, so data pointers given to a sink last until the next append().
 */
#include "engine/net/socket_frame_reader.h"

namespace kvx {

using protocol::kSocketDataLimit;
using protocol::kSocketHeaderSize;
using protocol::parseSocketHeader;
using protocol::socketKindHasData;
using protocol::socketKindKnown;

void SocketFrameReader::append(const uint8_t* p, size_t n) {
  // Drop what was read once it is a good part of the buffer.
  if (start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  } else if (start_ > 65536) {
    buf_.erase(buf_.begin(), buf_.begin() + long(start_));
    start_ = 0;
  }
  if (n) buf_.insert(buf_.end(), p, p + n);
}

SocketFrameReader::Result SocketFrameReader::read(int radioPorts, const StopSink& sink,
                                                  size_t maxRequests) {
  size_t done = 0;
  for (;;) {
    // Skipped frames do not count towards the bound. Reaching it gives Stopped even if nothing
    // more is held.
    if (done >= maxRequests) return Result::Stopped;
    size_t held = buf_.size() - start_;
    if (!waiting_) {
      if (held < kSocketHeaderSize) break;
      const SocketHeader h = parseSocketHeader(buf_.data() + start_);
      // Checked before start_ moves, so a further read meets the same header and gives Close
      // again.
      if (h.length > kSocketDataLimit) return Result::Close;
      cur_ = h;
      start_ += kSocketHeaderSize;
      held -= kSocketHeaderSize;
      const bool act = cur_.port < radioPorts && socketKindKnown(cur_.kind);
      const bool data = socketKindHasData(cur_.kind);
      skipping_ = !act || !data;
      // Kinds without data are acted on at once (their data, if any, is
      // skipped after them).
      if (act && (!data || cur_.length == 0)) {
        ++done;
        if (cur_.length == 0) {
          if (!sink(cur_, nullptr, 0)) return Result::Stopped;
          continue;
        }
        if (!sink(cur_, nullptr, 0)) {
          // The header is already consumed; without this the next read would take the data still
          // to be skipped for a header.
          waiting_ = true;
          return Result::Stopped;
        }
      }
      if (cur_.length == 0) continue;
      waiting_ = true;
    }
    if (held < cur_.length) break;
    const size_t at = start_;
    // The reader moves past the request before calling the sink, so a stop does not deliver it
    // twice.
    start_ += cur_.length;
    waiting_ = false;
    if (!skipping_) {
      ++done;
      if (!sink(cur_, buf_.data() + at, cur_.length)) return Result::Stopped;
    }
  }
  return Result::Ok;
}

SocketFrameReader::Result SocketFrameReader::feed(const uint8_t* p, size_t n, int radioPorts,
                                                  const Sink& sink) {
  append(p, n);
  return read(radioPorts, [&](const SocketHeader& h, const uint8_t* d, size_t len) {
    sink(h, d, len);
    return true;
  });
}

}  // namespace kvx
