// YappFiles on the local disk (POSIX). Files are opened without blocking
// on special files and taken only when they are plain files; writes never
// follow a symbolic link, and a written file is flushed to the disk before
// it is closed, so a rename after it publishes whole data.
#pragma once

#include "terminal/core/yapp/yapp_files.h"

namespace kvx::yapp {

class DiskFiles : public YappFiles {
 public:
  FileInfo info(const std::string& path) override;
  std::unique_ptr<YappFile> openRead(const std::string& path) override;
  std::unique_ptr<YappFile> openWrite(const std::string& path, bool fresh) override;
  bool rename(const std::string& from, const std::string& to) override;
  bool setDosTime(const std::string& path, uint32_t dosTime) override;
  std::optional<int64_t> freeSpace(const std::string& dir) override;
};

// The DOS date-time word of a time in seconds since 1970, in local time,
// and back (-1 for a word that names no date).
uint32_t dosTimeOf(int64_t unixSeconds);
int64_t unixTimeOf(uint32_t dosTime);

}  // namespace kvx::yapp
