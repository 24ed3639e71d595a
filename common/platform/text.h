// Small text helpers shared by the platform layer and both programs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvx::text {

inline char upper(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// ASCII comparison without regard to letter case, as the Windows settings
// and callsign comparisons do.
inline bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

inline bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The text of a fixed-size field: up to its first NUL or its end.
inline std::string_view field(const char* p, size_t size) {
  size_t n = 0;
  while (n < size && p[n] != 0) ++n;
  return {p, n};
}

// Copies text into a fixed field of size bytes, cut to size-1 and NUL-filled.
inline void setField(char* dst, size_t size, std::string_view s) {
  if (size == 0) return;
  size_t n = s.size() < size - 1 ? s.size() : size - 1;
  for (size_t i = 0; i < size; ++i) dst[i] = i < n ? s[i] : 0;
}

}  // namespace kvx::text
