/*
 * Carries file transfers to the local disk through POSIX calls. Both open methods go through
 * openPlain, which checks the descriptor it has just opened and hands it to a DiskFile, the owner
 * from then on. The calls that work on a path look at the name itself rather than at a link's
 * target. DOS times pass through one pair of conversions in local time, used for reading facts and
 * for setting them.
 */
#include "terminal/core/yapp/disk_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "terminal/core/yapp/yapp_packets.h"

namespace kvx::yapp {
namespace {

FileInfo infoOf(const struct stat& st) {
  FileInfo fi;
  fi.exists = true;
  fi.regular = S_ISREG(st.st_mode);
  fi.size = int64_t(st.st_size);
  fi.dosTime = dosTimeOf(int64_t(st.st_mtime));
  // Archive, and read-only when the owner may not write.
  fi.attributes = 0x20 | ((st.st_mode & S_IWUSR) ? 0 : 0x01);
  return fi;
}

class DiskFile : public YappFile {
 public:
  DiskFile(int fd, bool writable) : fd_(fd), writable_(writable) {}
  ~DiskFile() override { close(); }

  // A signal that interrupts the call before any data arrives is no error, so the read is tried
  // again. A short count is passed on as it is.
  long read(uint8_t* p, size_t n) override {
    if (fd_ < 0) return -1;
    for (;;) {
      const ssize_t got = ::read(fd_, p, n);
      if (got >= 0) {
        pos_ += got;
        return long(got);
      }
      if (errno != EINTR) return -1;
    }
  }
  // The system may take fewer bytes than asked, so the loop goes on with the rest until all n are
  // written. After a failure part of the data may already be in the file, and pos_ tells how far
  // it got.
  bool write(const uint8_t* p, size_t n) override {
    if (fd_ < 0 || !writable_) return false;
    while (n > 0) {
      const ssize_t put = ::write(fd_, p, n);
      if (put < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      p += put;
      n -= size_t(put);
      pos_ += put;
    }
    return true;
  }
  bool truncate(int64_t length) override {
    // ftruncate leaves the file offset where it was. Without the seek, a file cut from 10 bytes to
    // 4 with the offset at 10 would get a gap of zeros before the next write.
    if (fd_ < 0 || !writable_ || ::ftruncate(fd_, off_t(length)) != 0) return false;
    return seek(length);
  }
  bool seek(int64_t offset) override {
    if (fd_ < 0 || ::lseek(fd_, off_t(offset), SEEK_SET) < 0) return false;
    pos_ = offset;
    return true;
  }
  int64_t position() const override { return pos_; }
  FileInfo stat() const override {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return {};
    return infoOf(st);
  }
  // The fsync comes before the close because a full or failing disk may show only there. The
  // destructor drops this result, so a caller that must know calls close() itself; a second call
  // does nothing and returns true.
  bool close() override {
    if (fd_ < 0) return true;
    bool ok = !writable_ || ::fsync(fd_) == 0;
    if (::close(fd_) != 0) ok = false;
    fd_ = -1;
    return ok;
  }

 private:
  // -1 once closed; reads, writes, seeks and stat then fail instead of touching a number the
  // system may have given to another file.
  int fd_;
  bool writable_;
  int64_t pos_ = 0;
};

// Opens path without blocking on a FIFO or device and keeps it only when it
// is a plain file.
int openPlain(const std::string& path, int flags) {
  // O_NONBLOCK matters only for the open, which could otherwise wait on a FIFO for its other end;
  // it is cleared again once the file proves plain. Checking the descriptor rather than the path
  // means the file checked is the file used.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

uint32_t dosTimeOf(int64_t unixSeconds) {
  const time_t t = time_t(unixSeconds);
  struct tm lt;
  if (!localtime_r(&t, &lt)) return 0;
  DosDateTime d;
  d.year = lt.tm_year + 1900;
  d.month = lt.tm_mon + 1;
  d.day = lt.tm_mday;
  d.hour = lt.tm_hour;
  d.minute = lt.tm_min;
  d.second = lt.tm_sec;
  return toDosTime(d);
}

int64_t unixTimeOf(uint32_t dosTime) {
  const auto d = fromDosTime(dosTime);
  if (!d) return -1;
  struct tm lt = {};
  lt.tm_year = d->year - 1900;
  lt.tm_mon = d->month - 1;
  lt.tm_mday = d->day;
  lt.tm_hour = d->hour;
  lt.tm_min = d->minute;
  lt.tm_sec = d->second;
  // Lets mktime work out whether summer time held on that date; a fixed 0 would put summer times
  // an hour off.
  lt.tm_isdst = -1;
  return int64_t(mktime(&lt));
}

FileInfo DiskFiles::info(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  return infoOf(st);
}

std::unique_ptr<YappFile> DiskFiles::openRead(const std::string& path) {
  const int fd = openPlain(path, O_RDONLY);
  if (fd < 0) return nullptr;
  return std::make_unique<DiskFile>(fd, false);
}

std::unique_ptr<YappFile> DiskFiles::openWrite(const std::string& path, bool fresh) {
  const int fd = openPlain(path, O_RDWR | O_CREAT | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  auto f = std::make_unique<DiskFile>(fd, true);
  // Emptying waits until openPlain has accepted the file, which is why the open flags carry no
  // O_TRUNC. If it fails, f closes the descriptor on return.
  if (fresh && !f->truncate(0)) return nullptr;
  return f;
}

bool DiskFiles::rename(const std::string& from, const std::string& to) {
  struct stat st;
  // Only a plain file (or nothing) is replaced.
  if (::lstat(to.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool DiskFiles::setDosTime(const std::string& path, uint32_t dosTime) {
  const int64_t t = unixTimeOf(dosTime);
  if (t < 0) return false;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = time_t(t);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<int64_t> DiskFiles::freeSpace(const std::string& dir) {
  struct statvfs fs;
  if (::statvfs(dir.c_str(), &fs) != 0) return std::nullopt;
  // Blocks free to an ordinary user (the filesystem may keep some back for
  // the administrator), held at the int64 range.
  const unsigned long long unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  const unsigned long long blocks = fs.f_bavail;
  // Dividing first avoids the overflow the product could have: with 4096-byte units, more than
  // 2251799813685247 blocks gives INT64_MAX.
  if (unit != 0 && blocks > (unsigned long long)INT64_MAX / unit) return INT64_MAX;
  return int64_t(blocks * unit);
}

}  // namespace kvx::yapp
