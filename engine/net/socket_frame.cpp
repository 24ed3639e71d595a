/*
 * Builds outgoing socket frames and cuts a client's byte stream back into requests. feed() appends
 * the new bytes, then alternates between parsing a header and waiting for its data, keeping that
 * state in the reader so a frame may span many calls. start_ marks the first unread byte of the
 * shared buffer.
 */
#include "engine/net/socket_frame.h"

#include <cstring>

#include "common/platform/text.h"
#include "engine/core/ax25_codec.h"

namespace kvx {

bool socketKindHasData(char k) {
  return k == 'M' || k == 'V' || k == 'K' || k == 'c' || k == 'v' || k == 'D';
}

bool socketKindKnown(char k) {
  return socketKindHasData(k) || k == 'X' || k == 'x' || k == 'G' || k == 'H' || k == 'C' ||
         k == 'd' || k == 'Y';
}

// The caller must have all 26 header bytes at p, as no length is checked here.
SocketHeader parseSocketHeader(const uint8_t* p) {
  SocketHeader h;
  h.port = p[0];
  h.kind = char(p[1]);
  std::string_view from = text::field(reinterpret_cast<const char*>(p + 2), 10);
  std::string_view to = text::field(reinterpret_cast<const char*>(p + 12), 10);
  // The arrays start zeroed and have 11 bytes, so a call filling all ten wire bytes still ends in
  // a NUL.
  std::memcpy(h.from, from.data(), from.size());
  std::memcpy(h.to, to.data(), to.size());
  h.length = ax25::getLE32(p + 22);
  return h;
}

void appendSocketFrame(std::vector<uint8_t>& out, uint8_t port, char kind, const char* from,
                       const char* to, const uint8_t* data, size_t len) {
  uint8_t h[kSocketHeaderSize] = {0};
  h[0] = port;
  h[1] = uint8_t(kind);
  // A call of ten or more characters fills the field and leaves no NUL in it; a shorter one is
  // padded by the zeroed header.
  if (from) std::memcpy(h + 2, from, std::min<size_t>(std::strlen(from), 10));
  if (to) std::memcpy(h + 12, to, std::min<size_t>(std::strlen(to), 10));
  ax25::putLE32(h + 22, uint32_t(len));
  out.insert(out.end(), h, h + kSocketHeaderSize);
  if (len) out.insert(out.end(), data, data + len);
}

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
      // A 'G' with 30 data bytes has already reached the sink, so its data must be passed over,
      // not delivered as a second request.
      skipping_ = !act || !data;
      if (cur_.length == 0) {
        if (act && data) sink(cur_, nullptr, 0);
        continue;
      }
      waiting_ = true;
    }
    if (held < cur_.length) break;
    // The data pointer leads into buf_, so the sink must copy what it wants to keep after the
    // call.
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
