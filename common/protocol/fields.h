// Text in the fixed fields of the byte layouts: callsigns and names, up to
// their NUL or the end of the field. The layouts are the bottom of the
// project and use nothing else of it, so these few lines are their own.
#pragma once

#include <cstddef>
#include <string_view>

namespace kvx::protocol::fields {

// The text of a field: up to its first NUL or its end.
inline std::string_view text(const char* p, size_t size) {
  size_t n = 0;
  while (n < size && p[n] != 0) ++n;
  return {p, n};
}

// Writes s into a field of size bytes, cut to size - 1 and NUL-filled.
inline void set(char* dst, size_t size, std::string_view s) {
  if (size == 0) return;
  const size_t n = s.size() < size - 1 ? s.size() : size - 1;
  for (size_t i = 0; i < size; ++i) dst[i] = i < n ? s[i] : 0;
}

// ASCII names compared without regard to letter case, as DDE names are.
inline bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'a' && a[i] <= 'z') ? char(a[i] - 32) : a[i];
    const char y = (b[i] >= 'a' && b[i] <= 'z') ? char(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace kvx::protocol::fields
