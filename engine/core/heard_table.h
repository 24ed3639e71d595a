// The heard table of one radio port: the last 20 stations heard on it, with
// the first and last time each was heard (seconds since 1 January 1970).
// The received-frame path fills it; clients ask for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kvx {

struct HeardEntry {
  char call[11];  // callsign text; ten spaces when the entry is empty
  uint32_t lastHeard = 0;
  uint32_t firstHeard = 0;
};
constexpr int kHeardEntries = 20;

class HeardTable {
 public:
  HeardTable() { clear(); }
  // Every entry empty, both times 0.
  void clear();
  // A station heard at time t. Texts of fewer than 3 or more than 9
  // characters, or that do not begin with a letter or digit, are no
  // callsigns and are ignored. The station's own entry (its call, or that
  // call with an SSID) or the first empty one takes it; in a full table the
  // station heard longest ago gives its place up.
  void update(const char* call, int64_t t);

  const HeardEntry& operator[](size_t i) const { return entries_[i]; }
  HeardEntry& operator[](size_t i) { return entries_[i]; }
  const HeardEntry* begin() const { return entries_.data(); }
  const HeardEntry* end() const { return entries_.data() + entries_.size(); }

 private:
  std::array<HeardEntry, kHeardEntries> entries_;
};

}  // namespace kvx
