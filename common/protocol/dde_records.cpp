/*
 * Turns fields into the byte records that pass between engine and clients, and back. The writers
 * lay a struct of bytes over the caller's buffer, cut the payload to the record's limit and return
 * the size to send. The readers go the other way and compare the stated length with the bytes
 * received before they hand out a view. Views point into the received buffer and hold no copy, so
 * the buffer must outlive them. Connection records and digipeater lists are appended to a growing
 * vector instead.
 */
#include "common/protocol/dde_records.h"

#include <algorithm>
#include <cstring>

#include "common/protocol/byte_order.h"
#include "common/protocol/fields.h"

namespace kvx::protocol {

namespace {

// The order must match enum Item: itemName uses the value as an index, and itemNamed casts the
// index back to an Item.
constexpr const char* kItemNames[kItemCount] = {"MONDATA", "INFODATA",   "PORTS",   "HEARD",
                                                "USERS",   "STATUSDATA", "KISSDATA"};

// Looks at no more than size bytes, so a field without a NUL is not read past its end.
bool terminated(const char* p, size_t size) {
  return std::memchr(p, 0, size) != nullptr;
}

// The text of a callsign field: up to its NUL or its end.
std::string_view fieldText(const char* p, size_t size) {
  return fields::text(p, size);
}

}  // namespace

const char* itemName(Item item) {
  // A value cast from outside the enum gives an empty name instead of an index past the table.
  const size_t i = size_t(item);
  return i < kItemCount ? kItemNames[i] : "";
}

std::optional<Item> itemNamed(std::string_view name) {
  for (size_t i = 0; i < kItemCount; ++i)
    if (fields::sameName(name, kItemNames[i])) return Item(i);
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Connection records

bool ConnectionRecordView::callsTerminated() const {
  // A default view has null pointers, which count as not terminated.
  return own && other && terminated(own, kCallField) && terminated(other, kCallField);
}

std::optional<ConnectionRecordView> readConnectionRecord(const uint8_t* p, size_t n) {
  if (!p || n < kConnectionHeaderSize) return std::nullopt;
  // The struct consists of bytes alone, so it needs no alignment and may lie over any address.
  const auto* h = reinterpret_cast<const ConnectionRecordHeader*>(p);
  ConnectionRecordView v;
  v.kind = char(h->kind);
  v.port = h->port;
  v.own = h->own;
  v.other = h->other;
  // The stated length is passed on unchecked, so callers ask dataFits() before using that many
  // bytes. 30 bytes with a stated length of 10 still give a view, with 6 available and dataFits()
  // false.
  v.dataLength = getLE16(h->dataLength);
  v.data = p + kConnectionHeaderSize;
  v.available = n - kConnectionHeaderSize;
  return v;
}

void appendConnectionRecord(std::vector<uint8_t>& out, char kind, uint8_t port,
                            std::string_view own, std::string_view other, const uint8_t* data,
                            size_t n) {
  ConnectionRecordHeader h{};
  h.kind = uint8_t(kind);
  h.port = port;
  fields::set(h.own, sizeof h.own, own);
  fields::set(h.other, sizeof h.other, other);
  // The length field has 16 bits, so longer data is cut to 65535 bytes. Null data counts as none,
  // which keeps the field and the bytes appended in step.
  n = data ? std::min<size_t>(n, 0xFFFF) : 0;
  putLE16(h.dataLength, uint16_t(n));
  const auto* b = reinterpret_cast<const uint8_t*>(&h);
  out.insert(out.end(), b, b + sizeof h);
  if (n) out.insert(out.end(), data, data + n);
}

void appendDigipeaterList(std::vector<uint8_t>& out, const std::vector<std::string>& calls) {
  // The count is one byte and is not limited here; validDigipeaterList refuses more than 8, so
  // callers keep to that.
  out.push_back(uint8_t(calls.size()));
  for (const std::string& c : calls) {
    char f[kCallField];
    fields::set(f, sizeof f, c);
    out.insert(out.end(), f, f + sizeof f);
  }
}

bool readPortList(std::string_view text, int& count, std::vector<std::string>& descriptions) {
  descriptions.clear();
  count = 0;
  const size_t semi = text.find(';');
  // One to four characters before the first semicolon keep count at 9999 or less, so the sum below
  // cannot overflow. For a text such as "12x;" the result is false, but count is left at 12.
  if (semi == std::string_view::npos || semi == 0 || semi > 4) return false;
  for (size_t i = 0; i < semi; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    count = count * 10 + (text[i] - '0');
  }
  size_t pos = semi + 1;
  // "2;A;B;" gives A and B. In "2;A;B" the last description has no closing semicolon and is
  // dropped, so callers compare the number of descriptions with count.
  while (int(descriptions.size()) < count) {
    const size_t end = text.find(';', pos);
    if (end == std::string_view::npos) break;
    descriptions.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return true;
}

bool validDigipeaterList(const uint8_t* p, size_t n) {
  // The order matters: p[0] is read only once a byte is known to be there. Eight entries need 1 +
  // 80 = 81 bytes, and a single zero byte is a valid empty list.
  if (!p || n < 1 || p[0] > kMaxDigipeaters || 1 + size_t(p[0]) * kCallField > n) return false;
  for (size_t i = 0; i < p[0]; ++i)
    if (!terminated(reinterpret_cast<const char*>(p + 1 + i * kCallField), kCallField))
      return false;
  return true;
}

// ---------------------------------------------------------------------------
// Engine records: writers

size_t writeMonitorRecord(uint8_t* out, uint8_t port, char kind, const char* line, size_t n) {
  auto* r = reinterpret_cast<MonitorRecord*>(out);
  // At most 2995 characters, which leaves room in the 2996-byte line for the NUL written below.
  n = line ? std::min(n, kMonitorLineLimit) : 0;
  r->port = port;
  r->kind = uint8_t(kind);
  putLE16(r->length, uint16_t(n));
  if (n) std::memcpy(r->line, line, n);
  r->line[n] = 0;
  // "abc" takes 4 + 3 + 1 = 8 bytes. The NUL is part of the size but not of the length field.
  return offsetof(MonitorRecord, line) + n + 1;
}

size_t writeRawFrameRecord(uint8_t* out, uint8_t port, const uint8_t* frame, size_t n) {
  auto* r = reinterpret_cast<RawFrameRecord*>(out);
  if (!frame) n = 0;
  r->port = port;
  r->kind = uint8_t(kRecordRawFrame);
  // The KISS id byte is left out of the length: 18 bytes from the id on are stated as 17. The test
  // for 0 keeps the subtraction from wrapping.
  putLE16(r->length, uint16_t(n ? n - 1 : 0));
  const size_t copied = std::min(n, kRawFrameLimit);
  if (copied) std::memcpy(r->frame, frame, copied);
  return offsetof(RawFrameRecord, frame) + copied;
}

size_t writeDataRecord(uint8_t* out, uint8_t port, std::string_view remote, const uint8_t* data,
                       size_t n) {
  // The whole record is sent whatever the data length, so it is cleared first; otherwise earlier
  // contents of the buffer would go out behind the data.
  std::memset(out, 0, kRecordSize);
  auto* r = reinterpret_cast<DataRecord*>(out);
  n = data ? std::min(n, kDataRecordLimit) : 0;
  r->port = port;
  r->kind = uint8_t(kRecordData);
  putLE16(r->length, uint16_t(n));
  fields::set(r->remote, sizeof r->remote, remote);
  if (n) std::memcpy(r->data, data, n);
  return kRecordSize;
}

size_t writeHeardRecord(uint8_t* out, uint8_t port, const char* call, uint32_t firstHeard,
                        uint32_t lastHeard) {
  auto* r = reinterpret_cast<HeardRecord*>(out);
  r->port = port;
  r->kind = uint8_t(kRecordHeard);
  // Copies all 11 bytes without looking for a NUL, so call must point to a full field and not to a
  // shorter string.
  std::memcpy(r->call, call, sizeof r->call);
  putLE32(r->firstHeard, firstHeard);
  putLE32(r->lastHeard, lastHeard);
  return sizeof(HeardRecord);
}

size_t writeNoticeRecord(uint8_t* out, uint8_t port, std::string_view text) {
  std::memset(out, 0, kStatusRecordSize);
  auto* r = reinterpret_cast<NoticeRecord*>(out);
  // At most 45 characters: 50 less the 4 header bytes and the NUL, which the memset has already
  // supplied.
  const size_t n = std::min(text.size(), kNoticeTextLimit);
  r->port = port;
  r->kind = uint8_t(kRecordNotice);
  putLE16(r->length, uint16_t(n));
  std::memcpy(r->text, text.data(), n);
  return kStatusRecordSize;
}

size_t writeOutstandingRecord(uint8_t* out, uint8_t port, uint16_t count) {
  std::memset(out, 0, kStatusRecordSize);
  auto* r = reinterpret_cast<OutstandingRecord*>(out);
  r->port = port;
  r->kind = uint8_t(kRecordOutstanding);
  putLE16(r->count, count);
  // The full 50 bytes are sent, although the fields take only the first 4.
  return kStatusRecordSize;
}

size_t writeOutstandingYRecord(uint8_t* out, uint8_t port, std::string_view remote,
                               uint16_t count) {
  std::memset(out, 0, kStatusRecordSize);
  auto* r = reinterpret_cast<OutstandingYRecord*>(out);
  r->port = port;
  r->kind = uint8_t(kRecordOutstandingY);
  fields::set(r->remote, sizeof r->remote, remote);
  putLE16(r->count, count);
  return kStatusRecordSize;
}

// ---------------------------------------------------------------------------
// Engine records: readers

std::optional<MonitorRecordView> readMonitorRecord(const uint8_t* p, size_t n) {
  constexpr size_t head = offsetof(MonitorRecord, line);
  if (!p || n < head) return std::nullopt;
  // The kind is not checked here, unlike in the readers below, since a monitor line carries its
  // own. The NUL after the line is neither required nor part of the view.
  const size_t len = getLE16(p + offsetof(MonitorRecord, length));
  if (head + len > n) return std::nullopt;
  return MonitorRecordView{p[0], char(p[1]), {reinterpret_cast<const char*>(p + head), len}};
}

std::optional<RawFrameRecordView> readRawFrameRecord(const uint8_t* p, size_t n) {
  constexpr size_t head = offsetof(RawFrameRecord, frame);
  if (!p || n < head || p[1] != uint8_t(kRecordRawFrame)) return std::nullopt;
  // Adds back the KISS id byte that the length leaves out, so the shortest record accepted has 5
  // bytes.
  const size_t len = size_t(getLE16(p + offsetof(RawFrameRecord, length))) + 1;
  if (head + len > n) return std::nullopt;
  return RawFrameRecordView{p[0], p + head, len};
}

std::optional<DataRecordView> readDataRecord(const uint8_t* p, size_t n) {
  constexpr size_t head = offsetof(DataRecord, data);
  if (!p || n < head || p[1] != uint8_t(kRecordData)) return std::nullopt;
  const size_t len = getLE16(p + offsetof(DataRecord, length));
  // Only a length beyond the received bytes is refused. Bytes left over are normal, as
  // writeDataRecord sends 3000 for any amount of data.
  if (head + len > n) return std::nullopt;
  const char* remote = reinterpret_cast<const char*>(p + offsetof(DataRecord, remote));
  return DataRecordView{p[0], fieldText(remote, kRecordCallField), p + head, len};
}

std::optional<HeardRecordView> readHeardRecord(const uint8_t* p, size_t n) {
  // There is no length field to check, so all 21 bytes must be present.
  if (!p || n < sizeof(HeardRecord) || p[1] != uint8_t(kRecordHeard)) return std::nullopt;
  const auto* r = reinterpret_cast<const HeardRecord*>(p);
  return HeardRecordView{r->port, fieldText(r->call, sizeof r->call), getLE32(r->firstHeard),
                         getLE32(r->lastHeard)};
}

std::optional<StatusRecordView> readStatusRecord(const uint8_t* p, size_t n) {
  // Four bytes cover port, kind and the length or count at offset 2, which is enough for kind 'M'.
  // The other kinds check for more below.
  if (!p || n < 4) return std::nullopt;
  StatusRecordView v{p[0], char(p[1]), {}, 0, {}};
  switch (v.kind) {
    case kRecordNotice: {
      const size_t len = getLE16(p + offsetof(NoticeRecord, length));
      const size_t head = offsetof(NoticeRecord, text);
      if (head + len > n) return std::nullopt;
      v.text = {reinterpret_cast<const char*>(p + head), len};
      return v;
    }
    case kRecordOutstanding:
      v.count = getLE16(p + offsetof(OutstandingRecord, count));
      return v;
    case kRecordOutstandingY: {
      // The count comes after the callsign here, at offset 15, so all 17 bytes are needed before
      // it is read.
      if (n < sizeof(OutstandingYRecord)) return std::nullopt;
      const auto* r = reinterpret_cast<const OutstandingYRecord*>(p);
      v.count = getLE16(r->count);
      v.remote = fieldText(r->remote, sizeof r->remote);
      return v;
    }
    default:
      // An unknown kind gives nothing, since its layout cannot be told.
      return std::nullopt;
  }
}

}  // namespace kvx::protocol
