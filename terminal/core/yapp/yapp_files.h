// What a YAPP transfer needs of the file system, as a small interface: the
// transfer logic never touches a file itself, so tests run it on an
// in-memory store (memory_files.h) with failures on demand, and the
// terminal gives it the disk (disk_files.h).
//
// Paths are plain strings with '/' between directories. The transfer only
// ever names files it was given (the file to send) or files it builds from
// the download directory and a checked name (received_names.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kvx::yapp {

struct FileInfo {
  bool exists = false;
  bool regular = false;  // a plain file (not a directory, link or device)
  int64_t size = 0;
  uint32_t dosTime = 0;  // modification time as a DOS date-time word
  int attributes = 0x20;
};

// An open file.
class YappFile {
 public:
  virtual ~YappFile() = default;
  // Up to n bytes from the current position; the count (0 at the end), or
  // -1 on a read error.
  virtual long read(uint8_t* p, size_t n) = 0;
  // All n bytes at the current position, or false.
  virtual bool write(const uint8_t* p, size_t n) = 0;
  // Cuts the file at length and puts the position there.
  virtual bool truncate(int64_t length) = 0;
  virtual bool seek(int64_t offset) = 0;
  virtual int64_t position() const = 0;
  // Facts about the open file (its length, time and attributes).
  virtual FileInfo stat() const = 0;
  // Flushes and closes; false when what was written did not reach the disk.
  virtual bool close() = 0;
};

class YappFiles {
 public:
  virtual ~YappFiles() = default;
  // Facts about path without following a symbolic link at its end.
  virtual FileInfo info(const std::string& path) = 0;
  // A plain file for reading; null when it cannot be opened.
  virtual std::unique_ptr<YappFile> openRead(const std::string& path) = 0;
  // A plain file for writing, created when missing; emptied when fresh,
  // else kept with the position at its start. Never follows a symbolic
  // link. Null when it cannot be opened.
  virtual std::unique_ptr<YappFile> openWrite(const std::string& path, bool fresh) = 0;
  // Moves from onto to, replacing a plain file there.
  virtual bool rename(const std::string& from, const std::string& to) = 0;
  // Gives path the DOS date-time word as its modification time.
  virtual bool setDosTime(const std::string& path, uint32_t dosTime) = 0;
  // The bytes new data may still take in directory dir (as much as a
  // program without special rights may use); nullopt when that cannot be
  // told.
  virtual std::optional<int64_t> freeSpace(const std::string& dir) = 0;
};

}  // namespace kvx::yapp
