// The terminal's files on the local file system: relative paths from the
// working directory, '\' as '/', the last component matched without
// regard to letter case (the settings and welcome files written on other
// systems do not agree about spelling), and only plain files opened, so a
// pipe or a device named in the settings cannot block the terminal.
#pragma once

#include <string>

#include "terminal/core/terminal_io.h"

namespace kvx::term {

class PosixFiles : public FileSystem {
 public:
  explicit PosixFiles(std::string workDir) : dir_(std::move(workDir)) {}
  std::unique_ptr<InputFile> open(const std::string& path) override;
  bool exists(const std::string& path) override;
  bool makeDirectory(const std::string& path) override;
  // The path a name stands for.
  std::string resolve(const std::string& path) const;

 private:
  std::string dir_;
};

}  // namespace kvx::term
