// RemoteFiles on the local disk below a root directory. Every lookup
// resolves the real path (following links) and takes it only when it is
// the root or lies below it, so a link planted in the tree cannot show the
// station anything beyond it.
#pragma once

#include <string>

#include "terminal/core/remote/remote_files.h"

namespace kvx::remote {

class DiskRemoteFiles : public RemoteFiles {
 public:
  explicit DiskRemoteFiles(std::string root) : root_(std::move(root)) {}

  std::optional<std::vector<RemoteEntry>> list(const RemotePath& dir) override;
  std::optional<RemoteEntry> stat(const RemotePath& path) override;
  std::string localFile(const RemotePath& path) override;

 private:
  // The real path of path when it exists inside the root, else "".
  std::string inside(const RemotePath& path) const;

  std::string root_;
};

}  // namespace kvx::remote
