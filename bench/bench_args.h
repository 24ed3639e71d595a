// The command line of the benchmark programs that are not Google
// Benchmark programs (those parse their own --benchmark_* flags): --help,
// and a list of whole numbers within bounds. Anything else is refused
// with exit status 2, so a typing error never runs a benchmark of nothing.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kvx::bench {

// Reads argv into counts; gives -1 to go on, else the exit status (0 after
// --help). usage is printed for --help and after a refusal.
inline int readCounts(int argc, char** argv, const char* usage, long lowest, long highest,
                      std::vector<int>& counts) {
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(usage, stdout);
      return 0;
    }
    char* end = nullptr;
    const long n = std::strtol(argv[i], &end, 10);
    if (!*argv[i] || *end || n < lowest || n > highest) {
      std::fprintf(stderr, "%s: %s is not a number from %ld to %ld\n%s", argv[0], argv[i], lowest,
                   highest, usage);
      return 2;
    }
    counts.push_back(int(n));
  }
  return -1;
}

}  // namespace kvx::bench
