/*
 * Keeps a file store in a map from path to node and imitates disk failures by its public switches.
 * An open MemoryFile holds only a path, a position and a reference to the store, so its writes
 * show in the map at once and several handles on a path share the same bytes. The store must
 * outlive the files it opened.
 */
#include "terminal/core/yapp/memory_files.h"

#include <algorithm>
#include <cstring>

namespace kvx::yapp {
namespace {

class MemoryFile : public YappFile {
 public:
  MemoryFile(MemoryFiles& store, std::string path, bool writable)
      : store_(store), path_(std::move(path)), writable_(writable) {}

  long read(uint8_t* p, size_t n) override {
    const std::string* d = data();
    if (!d) return -1;
    // Judged by the bytes asked for, not those left in the file: with failReadAt 100 and the
    // position at 90, asking for 10 passes and asking for 20 fails.
    if (store_.failReadAt >= 0 && pos_ + int64_t(n) > store_.failReadAt) return -1;
    if (pos_ >= int64_t(d->size())) return 0;
    const size_t got = std::min(n, d->size() - size_t(pos_));
    std::memcpy(p, d->data() + pos_, got);
    pos_ += int64_t(got);
    return long(got);
  }
  bool write(const uint8_t* p, size_t n) override {
    std::string* d = data();
    if (!d || !writable_) return false;
    // All or nothing: with writeLimit 10 and the position at 8, two bytes fit, but three are
    // refused and none of them is stored.
    if (store_.writeLimit >= 0 && pos_ + int64_t(n) > store_.writeLimit) return false;
    // Only ever grows, so overwriting the middle keeps the tail. A gap left by seeking past the
    // end fills with zero bytes.
    if (d->size() < size_t(pos_) + n) d->resize(size_t(pos_) + n);
    std::memcpy(d->data() + pos_, p, n);
    pos_ += int64_t(n);
    return true;
  }
  bool truncate(int64_t length) override {
    std::string* d = data();
    if (!d || !writable_ || length < 0) return false;
    d->resize(size_t(length));
    pos_ = length;
    return true;
  }
  bool seek(int64_t offset) override {
    if (offset < 0) return false;
    pos_ = offset;
    return true;
  }
  int64_t position() const override { return pos_; }
  FileInfo stat() const override {
    auto it = store_.nodes.find(path_);
    FileInfo fi;
    if (it == store_.nodes.end()) return fi;
    fi.exists = true;
    fi.regular = !it->second.directory && !it->second.link;
    fi.size = int64_t(it->second.data.size());
    fi.dosTime = it->second.dosTime;
    return fi;
  }
  bool close() override { return true; }

 private:
  // Looked up afresh on each call, since a rename or a test may remove the node while the file is
  // open. The handle does not follow a rename: reads and writes through it then fail unless a new
  // node takes the old path.
  std::string* data() {
    auto it = store_.nodes.find(path_);
    return it == store_.nodes.end() ? nullptr : &it->second.data;
  }
  MemoryFiles& store_;
  std::string path_;
  bool writable_;
  int64_t pos_ = 0;
};

}  // namespace

std::string MemoryFiles::listing() const {
  std::string s;
  for (const auto& [path, node] : nodes) s += path + (node.directory ? "/" : "") + "\n";
  return s;
}

FileInfo MemoryFiles::info(const std::string& path) {
  FileInfo fi;
  auto it = nodes.find(path);
  if (it == nodes.end()) return fi;
  fi.exists = true;
  fi.regular = !it->second.directory && !it->second.link;
  fi.size = int64_t(it->second.data.size());
  fi.dosTime = it->second.dosTime;
  return fi;
}

std::unique_ptr<YappFile> MemoryFiles::openRead(const std::string& path) {
  auto it = nodes.find(path);
  // Only directories are refused here; a node marked as a link can be read, but openWrite turns it
  // down.
  if (failOpenRead || it == nodes.end() || it->second.directory) return nullptr;
  return std::make_unique<MemoryFile>(*this, path, false);
}

std::unique_ptr<YappFile> MemoryFiles::openWrite(const std::string& path, bool fresh) {
  auto it = nodes.find(path);
  if (failOpenWrite || (it != nodes.end() && (it->second.directory || it->second.link)))
    return nullptr;
  // A fresh open replaces the whole node, so its DOS time goes back to 0 along with the data.
  if (it == nodes.end() || fresh) nodes[path] = Node{};
  return std::make_unique<MemoryFile>(*this, path, true);
}

bool MemoryFiles::rename(const std::string& from, const std::string& to) {
  auto it = nodes.find(from);
  if (failRename || it == nodes.end()) return false;
  auto dst = nodes.find(to);
  if (dst != nodes.end() && dst->second.directory) return false;
  // Copied before the erase, which destroys the node that it points to. The DOS time moves with
  // the data.
  Node n = it->second;
  nodes.erase(it);
  nodes[to] = n;
  return true;
}

bool MemoryFiles::setDosTime(const std::string& path, uint32_t dosTime) {
  auto it = nodes.find(path);
  if (it == nodes.end()) return false;
  it->second.dosTime = dosTime;
  return true;
}

std::optional<int64_t> MemoryFiles::freeSpace(const std::string&) {
  // 0 is a real answer, a full disk; only a negative value means unknown.
  if (freeBytes < 0) return std::nullopt;
  return freeBytes;
}

}  // namespace kvx::yapp
