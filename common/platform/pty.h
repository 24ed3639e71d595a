// Pseudo-terminals for programs that expect a serial TNC: the program opens
// the slave path as its serial line, we read and write the master.
#pragma once

#include <string>

namespace kvx {

class Pty {
 public:
  Pty() = default;
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // A new pty in raw mode, both ends non-blocking. The slave stays open
  // here too, so that the master never sees a hang-up while no program has
  // the line open and the raw settings hold until a program makes its own.
  // False with the reason in error.
  bool open(std::string& error);
  void close();

  int master() const { return master_; }
  // The path a program opens (/dev/pts/N).
  const std::string& path() const { return path_; }

 private:
  int master_ = -1;
  int keep_ = -1;
  std::string path_;
};

}  // namespace kvx
