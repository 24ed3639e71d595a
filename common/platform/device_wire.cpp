/*
 * Turns the messages between the engine and a driver process into bytes and back. A message is a
 * little-endian 32-bit length, a type byte and a payload, and the length counts the type and
 * payload but not itself. The encoders append to the caller's buffer, so several messages can
 * queue in one vector. In the other direction parse() takes one message off the front of a byte
 * stream, and read() checks its payload against the limits for its type. Nothing is kept between
 * calls; the caller holds the unread bytes.
 */
#include "common/platform/device_wire.h"

#include "common/protocol/byte_order.h"

namespace kvx::device::wire {

namespace {

uint16_t le16(const uint8_t* p) {
  return getLE16(p);
}
uint32_t le32(const uint8_t* p) {
  return getLE32(p);
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
  // The address is taken after the resize, which may move the storage.
  out.resize(out.size() + 2);
  putLE16(&out[out.size() - 2], v);
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  out.resize(out.size() + 4);
  putLE32(&out[out.size() - 4], v);
}

// parse() asks this before it casts a received byte to Type and hands it to read().
bool knownType(uint8_t t) {
  switch (Type(t)) {
    case Type::Open:
    case Type::Request:
    case Type::Opened:
    case Type::Complete:
    case Type::Failed:
      return true;
  }
  return false;
}

// Starts a message: the length prefix is filled in by finish().
size_t begin(std::vector<uint8_t>& out, Type t) {
  // A position rather than a pointer, since later appends may reallocate; it is not 0 when earlier
  // messages are still queued.
  const size_t at = out.size();
  put32(out, 0);
  out.push_back(uint8_t(t));
  return at;
}
void finish(std::vector<uint8_t>& out, size_t at) {
  // A read request is 11 bytes long (4 length, 1 type, 4 code, 2 size), so its length field
  // becomes 7.
  putLE32(&out[at], uint32_t(out.size() - at - kPrefix));
}

// The payload of one complete message, judged by its type.
bool read(Type t, const uint8_t* p, size_t n, Message& m) {
  // Clears what an earlier message left behind. Fields may be partly filled when false is
  // returned, so m counts only on success.
  m = Message{};
  m.type = t;
  switch (t) {
    case Type::Open:
      if (n < 3 || n - 2 > kMaxName) return false;
      m.version = le16(p);
      for (size_t i = 2; i < n; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E) return false;
      m.name.assign(reinterpret_cast<const char*>(p + 2), n - 2);
      return true;
    case Type::Opened:
      if (n != 3) return false;
      m.version = le16(p);
      m.result = p[2];
      return true;
    case Type::Request:
      if (n < 4) return false;
      m.code = le32(p);
      p += 4;
      n -= 4;
      if (m.code == kConfigure) {
        // Here n no longer includes the code: five configuration bytes arrive as n = 7, two of
        // them the output size.
        if (n < 2 || n - 2 > kMaxConfigInput) return false;
        m.size = le16(p);
        if (m.size < 1 || m.size > kMaxConfigOutput) return false;
        m.data.assign(p + 2, p + n);
        return true;
      }
      if (m.code == kWriteFrame) {
        if (n < 1 || n > kMaxWrite) return false;
        m.data.assign(p, p + n);
        return true;
      }
      if (m.code == kRead) {
        if (n != 2) return false;
        m.size = le16(p);
        return m.size >= 1 && m.size <= kMaxRead;
      }
      return false;
    case Type::Complete: {
      if (n < 5) return false;
      m.code = le32(p);
      // At least one data byte is required above, so a limit of 0 refuses every other code, frame
      // writes included. The receiver can therefore take any completion that is not a
      // configuration's for a read's.
      const size_t most = m.code == kConfigure ? kMaxConfigOutput : m.code == kRead ? kMaxRead : 0;
      if (n - 4 > most) return false;
      m.data.assign(p + 4, p + n);
      return true;
    }
    case Type::Failed:
      if (n != 8) return false;
      m.code = le32(p);
      m.error = le32(p + 4);
      return m.code == kConfigure || m.code == kRead;
  }
  return false;
}

}  // namespace

// consumed stays 0 unless a whole message was taken. After NeedMore the caller keeps its bytes and
// calls again with more behind them.
Parse parse(const uint8_t* p, size_t n, Message& out, size_t& consumed) {
  consumed = 0;
  if (n < kPrefix) return Parse::NeedMore;
  const uint32_t body = le32(p);
  // Checked before waiting for the body, so a corrupt length cannot make the caller collect bytes
  // without end.
  if (body < 1 || body > kMaxBody) return Parse::Bad;
  // An unknown type is refused as soon as its byte is there.
  if (n > kPrefix && !knownType(p[kPrefix])) return Parse::Bad;
  if (n - kPrefix < body) return Parse::NeedMore;
  if (!read(Type(p[kPrefix]), p + kPrefix + 1, body - 1, out)) return Parse::Bad;
  consumed = kPrefix + body;
  return Parse::Message;
}

// The name is not checked here; the receiving side refuses one that is empty, too long or not
// printable ASCII.
void encodeOpen(std::vector<uint8_t>& out, std::string_view name) {
  const size_t at = begin(out, Type::Open);
  put16(out, kVersion);
  out.insert(out.end(), name.begin(), name.end());
  finish(out, at);
}

void encodeOpened(std::vector<uint8_t>& out, uint8_t result) {
  const size_t at = begin(out, Type::Opened);
  put16(out, kVersion);
  out.push_back(result);
  finish(out, at);
}

void encodeConfigure(std::vector<uint8_t>& out, uint16_t outputSize, const uint8_t* in, size_t n) {
  const size_t at = begin(out, Type::Request);
  put32(out, kConfigure);
  put16(out, outputSize);
  // in may be null when n is 0.
  if (n) out.insert(out.end(), in, in + n);
  finish(out, at);
}

// The size is the caller's to check: parse() refuses an empty frame or one above kMaxWrite.
void encodeWrite(std::vector<uint8_t>& out, const uint8_t* p, size_t n) {
  const size_t at = begin(out, Type::Request);
  put32(out, kWriteFrame);
  out.insert(out.end(), p, p + n);
  finish(out, at);
}

void encodeRead(std::vector<uint8_t>& out, uint16_t most) {
  const size_t at = begin(out, Type::Request);
  put32(out, kRead);
  put16(out, most);
  finish(out, at);
}

// Needs at least one data byte and a configuration or read code, or the receiver treats the
// message as bad.
void encodeComplete(std::vector<uint8_t>& out, uint32_t code, const uint8_t* p, size_t n) {
  const size_t at = begin(out, Type::Complete);
  put32(out, code);
  if (n) out.insert(out.end(), p, p + n);
  finish(out, at);
}

void encodeFailed(std::vector<uint8_t>& out, uint32_t code, uint32_t error) {
  const size_t at = begin(out, Type::Failed);
  put32(out, code);
  put32(out, error);
  finish(out, at);
}

}  // namespace kvx::device::wire
