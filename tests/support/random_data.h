// Seeded random bytes for files that tests send and compare: the same seed
// gives the same data on every run and machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace kvx::test {

inline std::string randomData(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

}  // namespace kvx::test
