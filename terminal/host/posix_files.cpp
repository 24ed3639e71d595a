/*
 * Maps names to local paths and reads plain files through raw descriptors. open, exists and
 * makeDirectory all pass names through resolve(), so they agree on the path meant. The reader that
 * open returns owns its descriptor.
 */
#include "terminal/host/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/platform/profile.h"

namespace kvx::term {

namespace {

class FdFile : public InputFile {
 public:
  explicit FdFile(int fd) : fd_(fd) {}
  ~FdFile() override { ::close(fd_); }
  size_t read(char* p, size_t n) override {
    size_t got = 0;
    // One read may deliver less than asked, so this repeats until n bytes, end of file or an
    // error; the last two both just give a short count.
    while (got < n) {
      const ssize_t r = ::read(fd_, p + got, n - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += size_t(r);
    }
    return got;
  }

 private:
  int fd_;
};

}  // namespace

std::string PosixFiles::resolve(const std::string& in) const {
  std::string path = in;
  for (char& c : path)
    if (c == '\\') c = '/';
  // With dir_ "/w", USERS\A.TXT becomes /w/USERS/A.TXT before the file name is looked up.
  if (path.empty() || path[0] != '/') path = dir_ + "/" + path;
  return profile::resolveFileName(path);
}

std::unique_ptr<InputFile> PosixFiles::open(const std::string& name) {
  if (name.empty()) return nullptr;
  // Opened without waiting, so a fifo cannot hold the terminal; then
  // only a plain file is kept.
  const int fd = ::open(resolve(name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::make_unique<FdFile>(fd);
}

bool PosixFiles::exists(const std::string& name) {
  struct stat st {};
  return !name.empty() && ::stat(resolve(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PosixFiles::makeDirectory(const std::string& name) {
  const std::string p = resolve(name);
  struct stat st {};
  // An existing directory counts as success; mkdir adds one level only, so the parent must exist.
  if (::stat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  return ::mkdir(p.c_str(), 0755) == 0;
}

}  // namespace kvx::term
