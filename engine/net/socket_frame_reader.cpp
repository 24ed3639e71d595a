#include "engine/net/socket_frame_reader.h"

namespace kvx {

using protocol::kSocketDataLimit;
using protocol::kSocketHeaderSize;
using protocol::parseSocketHeader;
using protocol::socketKindHasData;
using protocol::socketKindKnown;

SocketFrameReader::Result SocketFrameReader::feed(const uint8_t* p, size_t n, int radioPorts,
                                                  const Sink& sink) {
  buf_.insert(buf_.end(), p, p + n);
  for (;;) {
    size_t held = buf_.size() - start_;
    if (!waiting_) {
      if (held < kSocketHeaderSize) break;
      cur_ = parseSocketHeader(buf_.data() + start_);
      start_ += kSocketHeaderSize;
      held -= kSocketHeaderSize;
      if (cur_.length > kSocketDataLimit) return Result::Close;
      const bool act = cur_.port < radioPorts && socketKindKnown(cur_.kind);
      const bool data = socketKindHasData(cur_.kind);
      // Kinds without data are acted on at once.
      if (act && !data) sink(cur_, nullptr, 0);
      skipping_ = !act || !data;
      if (cur_.length == 0) {
        if (act && data) sink(cur_, nullptr, 0);
        continue;
      }
      waiting_ = true;
    }
    if (held < cur_.length) break;
    if (!skipping_) sink(cur_, buf_.data() + start_, cur_.length);
    start_ += cur_.length;
    waiting_ = false;
  }
  // Drop what was consumed once it is a good part of the buffer.
  if (start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  } else if (start_ > 65536) {
    buf_.erase(buf_.begin(), buf_.begin() + long(start_));
    start_ = 0;
  }
  return Result::Ok;
}

}  // namespace kvx
