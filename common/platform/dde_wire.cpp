/*
 * Turns received bytes into frames and frames into bytes, and maps service names to socket file
 * names and back. parse judges the length prefix first, then the fixed header, then waits for the
 * whole body before it fills the caller's Frame, so NeedMore and Bad leave both outputs untouched.
 * encode goes the other way and appends to a buffer that may already hold earlier frames. Nothing
 * is remembered between calls: the caller keeps the bytes and moves on by consumed after each
 * complete frame.
 */
#include "common/platform/dde_wire.h"

#include <algorithm>
#include <cstring>

namespace kvx::dde::wire {

namespace {

uint16_t le16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}
// Each byte is widened to uint32_t before its shift, because p[3] << 24 on a promoted int could
// run into the sign bit.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Which names each frame type carries: 0 none, 1 name 1, 2 both.
int namesOf(FrameType t) {
  // A value outside the enum drops out of the switch to -1. parse runs validType first, so it only
  // ever sees 0, 1 or 2 here.
  switch (t) {
    case FrameType::Connect:
      return 2;
    case FrameType::Poke:
    case FrameType::AdvStart:
    case FrameType::AdvStop:
    case FrameType::Request:
    case FrameType::AdvData:
      return 1;
    case FrameType::ConnectReply:
    case FrameType::Reply:
      return 0;
  }
  return -1;
}

bool validType(uint8_t t) {
  return t >= 1 && t <= 8;
}

bool plainName(const uint8_t* p, size_t n) {
  return std::memchr(p, 0, n) == nullptr;
}

bool allowedInFileName(unsigned char c, bool first) {
  if (c == '.') return !first;
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr(" _+,=@()-", c) != nullptr;
}

// Lower-case digits give -1, so serviceOf accepts only the spelling that fileNameOf writes.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Parse parse(const uint8_t* p, size_t n, Frame& out, size_t& consumed) {
  if (n < kPrefix) return Parse::NeedMore;
  const uint32_t body = le32(p);
  // The upper limit is 14 + 2 * 255 + 65536 = 66060, which bounds how much a caller must buffer
  // for one frame.
  if (body < kHeader || body > kMaxBody) return Parse::Bad;
  // The header can be judged before the data is all there, so a peer that
  // announces garbage is refused at once.
  if (n >= kPrefix + kHeader) {
    const uint8_t* h = p + kPrefix;
    if (!validType(h[0]) || (h[1] & ~kStatusMask)) return Parse::Bad;
    const size_t n1 = h[12], n2 = h[13];
    const uint32_t size = le32(h + 8);
    // This has to come before the subtraction below: the values are unsigned, so lengths that
    // exceed the body would wrap d to a huge number.
    if (kHeader + n1 + n2 > body) return Parse::Bad;
    const size_t d = body - kHeader - n1 - n2;
    const bool hasData = h[1] & kHasData;
    // Without kHasData the size must be 0, and d > size then forces d to 0 as well, so stray bytes
    // after the names are refused.
    if (size > kMaxData || d > size || (!hasData && size != 0)) return Parse::Bad;
    const int names = namesOf(FrameType(h[0]));
    if ((names < 1 && n1 != 0) || (names < 2 && n2 != 0)) return Parse::Bad;
    if ((names >= 1 && n1 == 0) || (names == 2 && n2 == 0)) return Parse::Bad;
  }
  // body is at least kHeader, so getting past this line means the header block above has run and
  // its checks hold for the reads below.
  if (n < kPrefix + body) return Parse::NeedMore;
  const uint8_t* h = p + kPrefix;
  const size_t n1 = h[12], n2 = h[13];
  const uint8_t* names = h + kHeader;
  if (!plainName(names, n1) || !plainName(names + n1, n2)) return Parse::Bad;
  out.type = FrameType(h[0]);
  out.status = h[1];
  out.format = le16(h + 2);
  out.id = le32(h + 4);
  out.name1.assign(reinterpret_cast<const char*>(names), n1);
  out.name2.assign(reinterpret_cast<const char*>(names + n1), n2);
  out.data.clear();
  // hasData() reads out.status, so the status must be stored first.
  if (out.hasData()) {
    const size_t size = le32(h + 8);
    const size_t d = body - kHeader - n1 - n2;
    // The zero fill restores the tail the sender dropped: with size 3000 and d 9, the copy sets 9
    // bytes and the other 2991 stay zero.
    out.data.assign(size, 0);
    if (d) std::memcpy(out.data.data(), names + n1 + n2, d);
  }
  consumed = kPrefix + body;
  return Parse::Frame;
}

void encode(std::vector<uint8_t>& out, FrameType type, uint8_t status, uint16_t format, uint32_t id,
            std::string_view name1, std::string_view name2, bool hasData, const uint8_t* data,
            size_t used, size_t size) {
  // A size of 0 makes d 0 too, which keeps the trimming loop and the final insert away from a null
  // data pointer.
  if (!hasData) size = 0;
  size_t d = std::min(used, size);
  while (d > 0 && data[d - 1] == 0) --d;
  // The flag follows the hasData argument, not the caller's status, so it cannot disagree with the
  // size field.
  status = uint8_t((status & (kPositive | kBusy)) | (hasData ? kHasData : 0));
  const size_t body = kHeader + name1.size() + name2.size() + d;
  // Room for the whole frame at once, but never reserved to the exact size:
  // the queue a frame is appended to must keep growing geometrically, so
  // that appends stay cheap however long it is, and a frame encoded into
  // an empty buffer (an advise, encoded once for every conversation) is
  // not grown byte by byte either.
  const size_t need = out.size() + kPrefix + body;
  // With a capacity of 1000 and a need of 1050 this reserves 2000, not 1050.
  if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
  put32(out, uint32_t(body));
  out.push_back(uint8_t(type));
  out.push_back(status);
  put16(out, format);
  put32(out, id);
  put32(out, uint32_t(size));
  // The length field is one byte, so a name over kMaxName would have its length cut while all its
  // bytes are still appended.
  out.push_back(uint8_t(name1.size()));
  out.push_back(uint8_t(name2.size()));
  out.insert(out.end(), name1.begin(), name1.end());
  out.insert(out.end(), name2.begin(), name2.end());
  if (d) out.insert(out.end(), data, data + d);
}

std::string fileNameOf(std::string_view service) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < service.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(service[i]);
    if (allowedInFileName(c, i == 0)) {
      s += char(c);
    } else {
      s += '%';
      // c is unsigned, so both indexes stay within 0 to 15: byte 0xE9 gives 14 and 9, written as
      // E9.
      s += kHex[c >> 4];
      s += kHex[c & 15];
    }
  }
  return s;
}

std::string serviceOf(std::string_view fileName) {
  std::string s;
  for (size_t i = 0; i < fileName.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(fileName[i]);
    if (c == '%') {
      // Both digits must exist: in "x%4" the sign is at 1 and 1 + 2 reaches the length 3, so the
      // name is refused.
      if (i + 2 >= fileName.size()) return {};
      const int hi = hexValue(fileName[i + 1]), lo = hexValue(fileName[i + 2]);
      if (hi < 0 || lo < 0) return {};
      s += char(hi * 16 + lo);
      i += 2;
    } else if (allowedInFileName(c, i == 0)) {
      s += char(c);
    } else {
      return {};
    }
  }
  return s;
}

}  // namespace kvx::dde::wire
