// What the remote server may see of the disk: the tree below its root (the
// working directory's YAPP folder), addressed by the names of the steps
// down from the root. Nothing an implementation gives away lies outside the
// root: a symbolic link that leads out of it is treated as not there, in
// listings and lookups alike, and the steps never hold "." or "..".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "terminal/core/yapp/yapp_packets.h"

namespace kvx::remote {

// Steps down from the root, each the name of a directory entry.
using RemotePath = std::vector<std::string>;

struct RemoteEntry {
  std::string name;
  bool directory = false;
  int64_t size = 0;
  yapp::DosDateTime time;  // last change, local time
};

class RemoteFiles {
 public:
  virtual ~RemoteFiles() = default;
  // The entries of a directory (without "." and ".."), or nullopt when the
  // path is no directory inside the root.
  virtual std::optional<std::vector<RemoteEntry>> list(const RemotePath& dir) = 0;
  // The entry a path names (the root itself is a directory named ""), or
  // nullopt when there is none inside the root.
  virtual std::optional<RemoteEntry> stat(const RemotePath& path) = 0;
  // Where the file at path lies on this machine, for opening it; empty when
  // it is no plain file inside the root.
  virtual std::string localFile(const RemotePath& path) = 0;
};

}  // namespace kvx::remote
