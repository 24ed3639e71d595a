#include "engine/core/heard_table.h"

#include <cstring>

#include "common/platform/text.h"

namespace kvx {

namespace {

// Deviation: an entry is this station's when its callsign is c, or c with
// an SSID ("QQ4XY-1" for QQ4XY), so the plain call takes over the entry of
// its SSID form. Matching every entry that merely begins with c let
// QQ4XY overwrite the entry of QQ4XYZ, another station.
bool sameStation(const char* entry, const char* c, size_t len) {
  if (std::strncmp(entry, c, len) != 0) return false;
  const char* rest = entry + len;
  if (*rest == 0) return true;
  if (*rest++ != '-' || *rest == 0) return false;
  for (; *rest; ++rest)
    if (*rest < '0' || *rest > '9') return false;
  return true;
}

bool isAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

void HeardTable::clear() {
  for (HeardEntry& h : entries_) {
    std::memset(h.call, ' ', 10);
    h.call[10] = 0;
    h.lastHeard = h.firstHeard = 0;
  }
}

void HeardTable::update(const char* c, int64_t t) {
  const size_t len = std::strlen(c);
  if (len < 3 || len > 9 || !isAlnum(static_cast<unsigned char>(c[0]))) return;
  // The entry of this station or the first empty one, noting the oldest on
  // the way (the earlier one of two heard at the same time).
  HeardEntry* hit = nullptr;
  HeardEntry* oldest = &entries_[0];
  for (HeardEntry& h : entries_) {
    if (h.lastHeard < oldest->lastHeard) oldest = &h;
    if (sameStation(h.call, c, len) || h.call[0] == ' ') {
      hit = &h;
      break;
    }
  }
  if (!hit) {
    hit = oldest;
    hit->firstHeard = uint32_t(t);
  }
  text::setField(hit->call, sizeof hit->call, c);
  hit->lastHeard = uint32_t(t);
  if (hit->firstHeard == 0) hit->firstHeard = uint32_t(t);
}

}  // namespace kvx
