// An in-memory YappFiles for tests and fuzzing: files are byte strings by
// path, directories and links are marks, and each kind of failure can be
// switched on to see what a transfer makes of a full disk or a file that
// cannot be opened.
#pragma once

#include <map>
#include <string>

#include "terminal/core/yapp/yapp_files.h"

namespace kvx::yapp {

class MemoryFiles : public YappFiles {
 public:
  struct Node {
    std::string data;
    uint32_t dosTime = 0;
    bool directory = false;
    bool link = false;
  };
  std::map<std::string, Node> nodes;

  // Failures on demand.
  bool failOpenRead = false;
  bool failOpenWrite = false;
  bool failRename = false;
  long failReadAt = -1;    // a read at or past this offset fails
  long writeLimit = -1;    // a write that would pass this length fails (a full disk)
  int64_t freeBytes = -1;  // what freeSpace tells; -1: it cannot tell

  void put(const std::string& path, const std::string& data, uint32_t dosTime = 0) {
    nodes[path] = Node{data, dosTime, false, false};
  }
  bool has(const std::string& path) const { return nodes.count(path) != 0; }
  // The contents of path, or "" when there is none.
  std::string data(const std::string& path) const {
    auto it = nodes.find(path);
    return it == nodes.end() ? std::string() : it->second.data;
  }
  // Paths in order (to compare what a transfer left).
  std::string listing() const;

  FileInfo info(const std::string& path) override;
  std::unique_ptr<YappFile> openRead(const std::string& path) override;
  std::unique_ptr<YappFile> openWrite(const std::string& path, bool fresh) override;
  bool rename(const std::string& from, const std::string& to) override;
  bool setDosTime(const std::string& path, uint32_t dosTime) override;
  std::optional<int64_t> freeSpace(const std::string& dir) override;
};

}  // namespace kvx::yapp
