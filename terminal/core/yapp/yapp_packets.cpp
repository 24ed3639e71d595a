/*
 * Builds and reads the transfer's byte packets, keeping nothing between calls; a caller with half
 * a packet must hold the bytes itself and ask again. Most packets with a body start from head,
 * which writes type and length before the body is appended. On the reading side classify turns a
 * block's first bytes into the event that selects a reader. parseHeader splits the counted part
 * into fields, checks whether an extension is still arriving, and converts the text last. Unusable
 * input comes back as an empty packet or string, nullopt or a HeaderParse value.
 */
#include "terminal/core/yapp/yapp_packets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kvx::yapp {
namespace {

// Classification by type byte, and by second byte where it matters (-1:
// any second byte, or none).
struct Kind {
  uint8_t first;
  // An int, so that -1 lies outside every value a byte can have.
  int second;
  Event event;
};
// The first matching row wins, so the 05 row with -1 must stay below the 05 01 and 05 02 rows or
// it would hide them.
constexpr Kind kKinds[] = {
    {kEnq, 0x01, kEvSI}, {kEnq, 0x02, kEvRI}, {kEnq, -1, kEvOtherEnq}, {kAck, 0x01, kEvRR},
    {kAck, 0x02, kEvRF}, {kAck, 0x03, kEvAF}, {kAck, 0x04, kEvAT},     {kAck, 0x05, kEvCA},
    {kAck, 0x06, kEvRT}, {kAck, 0x07, kEvRK}, {kSoh, -1, kEvHD},       {kStx, -1, kEvDT},
    {kEtx, 0x01, kEvEF}, {kEot, 0x01, kEvET}, {kNak, -1, kEvNR},       {kCan, -1, kEvCN},
    {kDle, -1, kEvTX},
};

// The second byte of each two-byte control packet.
struct Control {
  Event event;
  uint8_t first, second;
};
// The reverse of the rows of kKinds that name a second byte: a control packet added here needs its
// row there too, or it could be sent but not recognised.
constexpr Control kControls[] = {
    {kEvSI, kEnq, 0x01}, {kEvRI, kEnq, 0x02}, {kEvRR, kAck, 0x01}, {kEvRF, kAck, 0x02},
    {kEvAF, kAck, 0x03}, {kEvAT, kAck, 0x04}, {kEvCA, kAck, 0x05}, {kEvRT, kAck, 0x06},
    {kEvRK, kAck, 0x07}, {kEvEF, kEtx, 0x01}, {kEvET, kEot, 0x01},
};

// A packet's type and length bytes, with room reserved for its body.
Packet head(uint8_t type, size_t length, size_t body) {
  Packet p;
  p.reserve(2 + body);
  p.push_back(type);
  // Only the low 8 bits are kept, so callers cut or refuse a longer body first. The body argument
  // merely reserves memory and may exceed the length, as it does for a header with an extension.
  p.push_back(uint8_t(length));
  return p;
}

// A field from pos up to the next NUL before end; pos moves past the NUL.
// False when no NUL ends it.
bool takeField(const uint8_t* p, size_t end, size_t& pos, std::string& out) {
  for (size_t i = pos; i < end; ++i) {
    if (p[i] == 0) {
      out.assign(reinterpret_cast<const char*>(p + pos), i - pos);
      pos = i + 1;
      return true;
    }
  }
  // Neither pos nor out has changed here, which lets parseHeader take the unterminated rest from
  // pos.
  return false;
}

// A decimal number as the C library's atol reads it (leading blanks, an
// optional sign), held at the int64 range instead of overflowing.
std::optional<int64_t> decimal(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
  int64_t v = 0;
  // The bound is tested before multiplying, so v * 10 + 9 still fits. Once v is INT64_MAX it stays
  // above the bound, and further digits leave it there. Reading stops at the first non-digit:
  // "12ab" gives 12.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    v = v > (INT64_MAX - 9) / 10 ? INT64_MAX : v * 10 + (s[i] - '0');
  return negative ? -v : v;
}

// Hexadecimal as %lx reads it: leading blanks, an optional 0x, then digits;
// held at 32 bits.
std::optional<uint32_t> hex32(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) i += 2;
  uint64_t v = 0;
  size_t digits = 0;
  for (; i < s.size(); ++i, ++digits) {
    const char c = s[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) break;
    v = (v << 4) | uint64_t(d);
    // Checked after each digit, so the shift never loses bits: "FFFFFFFF" passes, "100000000"
    // gives nullopt.
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  // Reached with no digits by "zz" and by a bare "0x"; "12G" has two digits and gives 0x12.
  if (digits == 0) return std::nullopt;
  return uint32_t(v);
}

// Whether the bytes after a header's counted part are the start of a
// YAPPMAX extension whose end has not arrived yet.
bool extensionCut(const uint8_t* p, size_t n) {
  static constexpr char kExt[] = "YAPPMAX";  // and its NUL
  constexpr size_t kExtLen = sizeof kExt;
  if (n == 0) return false;
  // Fewer bytes than the marker: "YAP" may still grow into it, "YAX" cannot.
  if (n < kExtLen) return std::memcmp(p, kExt, n) == 0;
  if (std::memcmp(p, kExt, kExtLen) != 0) return false;
  for (size_t i = kExtLen; i < n; ++i) {
    if (p[i] == 0) return false;
    // A non-digit or a twelfth digit means no valid number is coming, so the caller stops waiting
    // for its NUL.
    if (p[i] < '0' || p[i] > '9' || i > kExtLen + 10) return false;
  }
  return true;
}

}  // namespace

Event classify(const uint8_t* p, size_t n) {
  if (n == 0) return kUnclassified;
  for (const Kind& k : kKinds) {
    if (p[0] != k.first) continue;
    if (k.second < 0) return k.event;
    // A type byte alone matches only the rows with -1: 05 gives kEvOtherEnq, while 06 falls
    // through to kUnclassified.
    if (n >= 2 && p[1] == k.second) return k.event;
  }
  return kUnclassified;
}

Packet controlPacket(Event e) {
  for (const Control& c : kControls)
    if (c.event == e) return {c.first, c.second};
  return {};
}

Packet endOfFile() {
  return {kEtx, 0x01, 0x00};
}

Packet cancelHead() {
  return {kCan, 0x01};
}

Packet cancelTail() {
  return {'\r'};
}

Packet notReady(std::string_view reason) {
  if (reason.size() > 255) reason = reason.substr(0, 255);
  Packet p = head(kNak, reason.size(), reason.size());
  p.insert(p.end(), reason.begin(), reason.end());
  return p;
}

Packet resumeRequest(int64_t offset) {
  // A negative offset is sent as 0. For 1024 the length byte is 4 + 5 = 9.
  const std::string digits = std::to_string(offset < 0 ? 0 : offset);
  // The length counts "R" NUL, the digits, NUL "C" NUL.
  Packet p = head(kNak, digits.size() + 5, digits.size() + 5);
  p.insert(p.end(), {'R', 0});
  p.insert(p.end(), digits.begin(), digits.end());
  p.insert(p.end(), {0, 'C', 0});
  return p;
}

std::string reasonText(const uint8_t* p, size_t n) {
  if (n < 2) return {};
  // The length byte may promise more than has arrived, so the smaller of the two ends the text.
  const size_t end = std::min(n, 2 + size_t(p[1]));
  std::string s;
  for (size_t i = 2; i < end; ++i)
    if (p[i] >= 0x20 && p[i] < 0x7F) s.push_back(char(p[i]));
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  // Trimming comes before the cut to kMaxReason, so leading blanks do not use up the room.
  s = s.substr(first, s.find_last_not_of(' ') - first + 1);
  return s.substr(0, kMaxReason);
}

std::optional<int64_t> resumeOffset(const uint8_t* p, size_t n) {
  if (n < 5 || p[0] != kNak || p[2] != 'R') return std::nullopt;
  // The text ends at its NUL or at n, whichever comes first; the length byte is not consulted.
  size_t end = 4;
  while (end < n && p[end] != 0) ++end;
  const std::string_view text(reinterpret_cast<const char*>(p + 4), end - 4);
  auto v = decimal(text);
  if (!v || *v < 0) return std::nullopt;
  return v;
}

uint8_t checksum(const uint8_t* p, size_t n) {
  unsigned sum = 0;
  for (size_t i = 0; i < n; ++i) sum += p[i];
  return uint8_t(sum);
}

void appendData(Packet& out, const uint8_t* p, size_t n, bool withChecksum) {
  out.push_back(kStx);
  out.push_back(uint8_t(n));
  out.insert(out.end(), p, p + n);
  if (withChecksum) out.push_back(checksum(p, n));
}

Packet encodeHeader(const Header& h) {
  if (h.name.empty() || h.name.size() > kMaxHeaderName) return {};
  std::string counted = h.name;
  counted.push_back(0);
  counted += std::to_string(h.size < 0 ? 0 : h.size);
  counted.push_back(0);
  if (h.dosTime) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%X", unsigned(*h.dosTime));
    counted += buf;
    counted.push_back(0);
    std::snprintf(buf, sizeof buf, "%X", unsigned(h.attributes & 0xFF));
    counted += buf;
    counted.push_back(0);
  }
  // With kMaxHeaderName at 200 the fields reach at most 201 + 20 + 9 + 3 = 233 bytes; this check
  // matters if that limit is raised.
  if (counted.size() > 255) return {};
  Packet p = head(kSoh, counted.size(), counted.size() + 16);
  p.insert(p.end(), counted.begin(), counted.end());
  if (h.maxBlock > 0) {
    // The NULs are added as single characters because a string literal would end at the first one.
    const std::string ext = std::string("YAPPMAX") + '\0' + std::to_string(h.maxBlock) + '\0';
    p.insert(p.end(), ext.begin(), ext.end());
  }
  return p;
}

HeaderParse parseHeader(const uint8_t* p, size_t n, Header& out) {
  if (n < 1 || p[0] != kSoh) return HeaderParse::Malformed;
  if (n < 2) return HeaderParse::Incomplete;
  const size_t end = 2 + size_t(p[1]);
  if (n < end) return HeaderParse::Incomplete;

  // The counted fields; the last one may lack its NUL at the counted end.
  std::vector<std::string> fields;
  size_t pos = 2;
  std::string f;
  while (pos < end) {
    if (takeField(p, end, pos, f)) {
      fields.push_back(f);
    } else {
      fields.emplace_back(reinterpret_cast<const char*>(p + pos), end - pos);
      pos = end;
    }
  }
  // Tested before the extension, so a header without a name or size is refused at once instead of
  // waiting for more bytes.
  if (fields.size() < 2 || fields[0].empty()) return HeaderParse::Malformed;
  if (extensionCut(p + end, n - end)) return HeaderParse::Incomplete;
  // Uncounted fields after the counted part: only whole ones.
  while (takeField(p, n, pos, f)) fields.push_back(f);

  Header h;
  h.name = fields[0];
  auto size = decimal(fields[1]);
  h.size = size && *size > 0 ? *size : 0;
  if (fields.size() > 2) h.dosTime = hex32(fields[2]);
  // Fields 0 to 3 are name, size, date-time and attribute, so a file named YAPPMAX is not taken
  // for the extension.
  for (size_t i = 4; i + 1 < fields.size(); ++i) {
    if (fields[i] != "YAPPMAX") continue;
    auto block = decimal(fields[i + 1]);
    if (block && *block > 0 && *block <= kMaxExtendedBlock) h.maxBlock = int(*block);
    break;
  }
  // out is written only on Complete; the other results leave the caller's header as it was.
  out = h;
  return HeaderParse::Complete;
}

uint32_t toDosTime(const DosDateTime& t) {
  // Seven bits hold the year, so it is held between 1980 and 2107.
  const int years = t.year < 1980 ? 0 : t.year - 1980 > 127 ? 127 : t.year - 1980;
  const uint32_t date = uint32_t(years << 9 | (t.month & 15) << 5 | (t.day & 31));
  const uint32_t time =
      uint32_t((t.hour & 31) << 11 | (t.minute & 63) << 5 | ((t.second / 2) & 31));
  return date << 16 | time;
}

std::optional<DosDateTime> fromDosTime(uint32_t word) {
  DosDateTime t;
  // The word counts two-second steps: 19 gives 38, and the stored values 30 and 31 give 60 and 62,
  // which the check below refuses.
  t.second = int(word & 31) * 2;
  t.minute = int(word >> 5 & 63);
  t.hour = int(word >> 11 & 31);
  t.day = int(word >> 16 & 31);
  t.month = int(word >> 21 & 15);
  t.year = 1980 + int(word >> 25 & 127);
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 || t.minute > 59 || t.second > 59)
    return std::nullopt;
  return t;
}

}  // namespace kvx::yapp
