/*
 * Turns the access list's bytes into records and back by plain copying, and looks a station up
 * through the same field reader that the editor's form uses.
 */
#include "terminal/core/remote/access_list.h"

#include <cstring>

#include "common/platform/text.h"

namespace kvx::remote {

AccessList AccessList::parse(std::string_view bytes) {
  AccessList list;
  // Counts whole records only: 120 bytes give two, and the last 10 are dropped.
  for (size_t at = 0; at + sizeof(RemoteRecord) <= bytes.size(); at += sizeof(RemoteRecord)) {
    RemoteRecord r;
    std::memcpy(&r, bytes.data() + at, sizeof r);
    list.records.push_back(r);
  }
  return list;
}

std::string AccessList::bytes() const {
  std::string s;
  s.reserve(records.size() * sizeof(RemoteRecord));
  for (const RemoteRecord& r : records) s.append(reinterpret_cast<const char*>(&r), sizeof r);
  return s;
}

const RemoteRecord* AccessList::find(std::string_view remoteCall) const {
  // Without a '-' find returns npos and the whole call is kept; "-7" leaves nothing.
  const std::string_view base = remoteCall.substr(0, remoteCall.find('-'));
  // An empty record (or a callsign without letters) admits nobody.
  if (base.empty()) return nullptr;
  // The first match wins, and the pointer holds only until records changes.
  for (const RemoteRecord& r : records)
    if (text::equalsNoCase(callOf(r), base)) return &r;
  return nullptr;
}

RemoteRecord makeRecord(std::string_view call, std::string_view hello) {
  RemoteRecord r;
  text::setField(r.call, sizeof r.call, call.substr(0, kMaxCall));
  text::setField(r.hello, sizeof r.hello, hello.substr(0, kMaxHello));
  return r;
}

std::string_view callOf(const RemoteRecord& r) {
  return text::field(r.call, sizeof r.call);
}

std::string_view helloOf(const RemoteRecord& r) {
  return text::field(r.hello, sizeof r.hello);
}

}  // namespace kvx::remote
