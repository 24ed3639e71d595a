// A temporary directory for one test, removed with everything in it at
// the end.
#pragma once

#include <functional>
#include <string>

namespace kvx::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes a whole file (relative to the directory).
  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

// A TCP port on 127.0.0.1 that nobody listens on right now, and that no
// other test process is given while this one runs.
int freeTcpPort();

// A socket listening on 127.0.0.1 at a port the system picks (given in
// port), or -1.
int listenOnLoopback(int& port);

// Polls pred every few milliseconds until it holds or ms pass.
bool waitFor(int ms, const std::function<bool()>& pred);

// How often what stands in text (overlapping places counted).
size_t occurrences(const std::string& text, const std::string& what);

}  // namespace kvx::test
