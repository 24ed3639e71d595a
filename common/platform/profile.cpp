#include "common/platform/profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "common/platform/message_box.h"
#include "common/platform/text.h"

namespace kvx::profile {
namespace {

// One lock for every settings file: the engine's port threads write ONAIR
// while the user-interface thread reads other keys.
std::mutex& fileLock() {
  static std::mutex m;
  return m;
}

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view trim(std::string_view s) {
  size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

// Problems already reported, by file: each is said once until the file
// works again.
enum ProblemBit : unsigned { kUnreadable = 1, kReadOnly = 2, kNotWritten = 4 };
std::map<std::string, unsigned>& reportedProblems() {
  static std::map<std::string, unsigned> m;
  return m;
}
ProblemReporter& problemReporter() {
  static ProblemReporter r;
  return r;
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a public function has to say once it has let go of the file lock (a
// reporter may well read settings itself, a message text for instance).
struct Notice {
  std::string path, text;
  explicit operator bool() const { return !text.empty(); }
};

// Notes a problem of a file unless it was reported before.
void noteProblem(Notice& notice, const std::string& path, ProblemBit bit, std::string text) {
  unsigned& seen = reportedProblems()[path];
  if (seen & bit) return;
  seen |= bit;
  notice.path = path;
  notice.text = std::move(text);
}

void clearProblems(const std::string& path, unsigned bits) {
  auto it = reportedProblems().find(path);
  if (it != reportedProblems().end()) it->second &= ~bits;
}

void deliver(const Notice& notice) {
  if (!notice) return;
  ProblemReporter r;
  {
    std::lock_guard<std::mutex> g(fileLock());
    r = problemReporter();
  }
  if (r)
    r(notice.path, notice.text);
  else
    messageBox(notice.text, baseName(notice.path), MB_OK | MB_ICONEXCLAMATION);
}

// A file as a list of its lines, each without its line end. The line end
// and a byte order mark are kept, so that a rewrite leaves untouched lines
// as they were. A line ends with CR LF, LF or a lone CR (files from old
// Macintosh editors).
struct Lines {
  std::vector<std::string> text;
  const char* eol = "\n";    // the first line end seen
  bool finalNewline = true;  // the file ended with a line end
  bool bom = false;          // the file began with a UTF-8 byte order mark
};

enum class ReadResult { Ok, Missing, Failed };

// Reads a whole settings file. Only a regular file is read, and it is opened
// without waiting, so that a FIFO or a device under the file's name can
// neither hang the program nor be taken for an empty file.
ReadResult readFile(const std::string& path, std::string& all, std::string& reason) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return ReadResult::Missing;
    reason = std::strerror(errno);
    return ReadResult::Failed;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    reason = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    reason = S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file";
  }
  if (!reason.empty()) {
    ::close(fd);
    return ReadResult::Failed;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      all.append(buf, size_t(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      reason = std::strerror(errno);
      ::close(fd);
      return ReadResult::Failed;
    }
  }
  ::close(fd);
  return ReadResult::Ok;
}

void splitLines(const std::string& all, Lines& out) {
  size_t pos = 0;
  if (all.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    out.bom = true;
    pos = 3;
  }
  bool firstEnd = true;
  while (pos < all.size()) {
    size_t end = all.find_first_of("\r\n", pos);
    if (end == std::string::npos) {
      out.text.emplace_back(all.substr(pos));
      out.finalNewline = false;
      break;
    }
    size_t next = end + 1;
    const char* eol = "\n";
    if (all[end] == '\r') {
      eol = "\r";
      if (next < all.size() && all[next] == '\n') {
        eol = "\r\n";
        ++next;
      }
    }
    if (firstEnd) out.eol = eol;
    firstEnd = false;
    out.text.emplace_back(all.substr(pos, end - pos));
    pos = next;
  }
}

// Reads the lines of a file. A missing file is an empty one; a file that
// exists but cannot be read is reported (once) and gives false.
bool readLines(const std::string& path, Lines& out, Notice& notice, bool* missing = nullptr) {
  std::string all, reason;
  switch (readFile(path, all, reason)) {
    case ReadResult::Missing:
      if (missing) *missing = true;
      return true;
    case ReadResult::Failed:
      noteProblem(notice, path, kUnreadable,
                  "The settings file " + path + " cannot be read (" + reason +
                      "). Its settings are not used, and it is left as it is.");
      return false;
    case ReadResult::Ok:
      break;
  }
  clearProblems(path, kUnreadable);
  splitLines(all, out);
  return true;
}

std::string joinLines(const Lines& lines) {
  std::string out;
  if (lines.bom) out = "\xEF\xBB\xBF";
  for (size_t i = 0; i < lines.text.size(); ++i) {
    out += lines.text[i];
    if (i + 1 < lines.text.size() || lines.finalNewline) out += lines.eol;
  }
  return out;
}

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Rewrites the file in place: for a file whose directory takes no new file,
// or whose owner or hard links a replacement would not keep.
bool writeInPlace(const std::string& path, const std::string& data, std::string& reason) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  bool ok =
      fd >= 0 && writeAll(fd, data) && ::ftruncate(fd, off_t(data.size())) == 0 && ::fsync(fd) == 0;
  if (!ok) reason = std::strerror(errno);
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    reason = std::strerror(errno);
    ok = false;
  }
  return ok;
}

// Writes the whole file through a temporary file in its directory that then
// takes its place, so that a crash leaves either the old file or the new one,
// never half of one. The replacement keeps the file's mode and owner, and a
// symbolic link stays a link: its target is what gets rewritten.
bool writeFile(const std::string& path, const std::string& data, std::string& reason) {
  std::string target = path;
  struct stat lst;
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return writeInPlace(path, data, reason);  // a dangling link: create its target
    target = real;
    std::free(real);
  }
  struct stat st;
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && st.st_nlink > 1) return writeInPlace(target, data, reason);

  size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  static std::atomic<unsigned> counter{0};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = dir + "." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    // A directory that takes no new file (read-only for us) may still hold
    // a file we can write: write that one where it stands.
    if (exists) return writeInPlace(target, data, reason);
    reason = std::strerror(errno);
    return false;
  }
  bool keep = true;
  if (exists) {
    keep = ::fchmod(fd, st.st_mode & 07777) == 0;
    struct stat tst;
    if (keep && ::fstat(fd, &tst) == 0 && (tst.st_uid != st.st_uid || tst.st_gid != st.st_gid))
      keep = ::fchown(fd, st.st_uid, st.st_gid) == 0;
  }
  if (!keep) {
    // Someone else's file that we may write: a replacement would become ours.
    ::close(fd);
    ::unlink(tmp.c_str());
    return writeInPlace(target, data, reason);
  }
  bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
  if (!ok) reason = std::strerror(errno);
  if (::close(fd) != 0 && ok) {
    reason = std::strerror(errno);
    ok = false;
  }
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
    reason = std::strerror(errno);
    ok = false;
  }
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// A file whose mode gives nobody the right to write it, or that we may not
// write, is read-only: it is never changed, even by a user who could.
bool readOnly(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0;
}

// Stores the lines unless they are what the file holds already.
bool storeLines(const std::string& path, const Lines& before, const Lines& lines, bool created,
                Notice& notice) {
  const std::string data = joinLines(lines);
  if (!created && data == joinLines(before)) return true;
  if (!created && readOnly(path)) {
    noteProblem(notice, path, kReadOnly,
                "The settings file " + path +
                    " is read-only. The settings read from it stay in use; changes are not saved.");
    return false;
  }
  std::string reason;
  if (!writeFile(path, data, reason)) {
    noteProblem(notice, path, kNotWritten,
                "The settings file " + path + " cannot be written (" + reason + ").");
    return false;
  }
  clearProblems(path, kReadOnly | kNotWritten);
  return true;
}

// "[name]" with optional blanks; gives the name or nothing.
std::optional<std::string_view> sectionOf(std::string_view line) {
  std::string_view t = trim(line);
  if (t.size() < 2 || t.front() != '[') return std::nullopt;
  size_t close = t.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return trim(t.substr(1, close - 1));
}

// "key=value"; gives the trimmed key and the trimmed value.
bool keyOf(std::string_view line, std::string_view& key, std::string_view& value) {
  std::string_view t = trim(line);
  if (t.empty() || t.front() == ';') return false;
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  key = trim(t.substr(0, eq));
  value = trim(t.substr(eq + 1));
  return true;
}

std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// The lines of a file, read under the file lock; a problem with it is
// reported after the lock is let go, and the file then reads as empty.
Lines linesOf(const std::string& path) {
  Lines lines;
  Notice notice;
  {
    std::lock_guard<std::mutex> g(fileLock());
    if (!readLines(resolveFileName(path), lines, notice)) lines = Lines{};
  }
  deliver(notice);
  return lines;
}

// Finds the value of [section] key in the lines; false when it is not there.
bool lookup(std::string_view section, std::string_view key, const Lines& lines,
            std::string& value) {
  bool inSection = false;
  bool seenSection = false;
  for (const std::string& line : lines.text) {
    if (auto s = sectionOf(line)) {
      // Windows reads only the first section of a name.
      if (inSection) return false;
      inSection = !seenSection && text::equalsNoCase(*s, section);
      if (inSection) seenSection = true;
      continue;
    }
    if (!inSection) continue;
    std::string_view k, v;
    if (keyOf(line, k, v) && text::equalsNoCase(k, key)) {
      value.assign(unquote(v));
      return true;
    }
  }
  return false;
}

size_t copyOut(std::string_view v, char* buf, size_t size) {
  if (size == 0 || buf == nullptr) return 0;
  size_t n = std::min(v.size(), size - 1);
  if (n) std::memcpy(buf, v.data(), n);
  buf[n] = 0;
  return n;
}

}  // namespace

size_t getString(std::string_view section, std::string_view key, std::string_view def, char* buf,
                 size_t size, const std::string& path) {
  std::string value;
  if (lookup(section, key, linesOf(path), value)) return copyOut(value, buf, size);
  // Windows cuts trailing blanks of a default (spaces; other control
  // characters such as a carriage return stay).
  size_t e = def.find_last_not_of(' ');
  return copyOut(e == std::string_view::npos ? std::string_view() : def.substr(0, e + 1), buf,
                 size);
}

std::string getString(std::string_view section, std::string_view key, std::string_view def,
                      size_t size, const std::string& path) {
  if (size == 0) return {};
  std::string buf(size, '\0');
  size_t n = getString(section, key, def, buf.data(), size, path);
  buf.resize(n);
  return buf;
}

int32_t getInt(std::string_view section, std::string_view key, int32_t def,
               const std::string& path) {
  char buf[30];
  if (getString(section, key, "", buf, sizeof buf, path) == 0) return def;
  const char* p = buf;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  uint32_t base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  uint32_t v = 0;
  for (;; ++p) {
    uint32_t d;
    if (*p >= '0' && *p <= '9')
      d = uint32_t(*p - '0');
    else if (base == 16 && *p >= 'a' && *p <= 'f')
      d = uint32_t(*p - 'a' + 10);
    else if (base == 16 && *p >= 'A' && *p <= 'F')
      d = uint32_t(*p - 'A' + 10);
    else
      break;
    v = v * base + d;  // wraps like the Windows reader
  }
  if (negative) v = 0u - v;
  return static_cast<int32_t>(v);
}

namespace {

// Changes one key (a null value deletes it) or deletes a whole section (a
// null key). A file that exists but could not be read is never replaced:
// its settings would be lost.
bool rewrite(std::string_view section, const char* key, const char* value, const std::string& path,
             Notice& notice) {
  const std::string file = resolveFileName(path);
  Lines lines;
  bool created = false;
  if (!readLines(file, lines, notice, &created)) return false;
  if (created && value == nullptr) return true;  // nothing to delete
  const Lines before = lines;
  auto store = [&] { return storeLines(file, before, lines, created, notice); };
  // Locate the first section of that name and its last key line.
  size_t start = lines.text.size(), end = lines.text.size();
  for (size_t i = 0; i < lines.text.size(); ++i) {
    auto s = sectionOf(lines.text[i]);
    if (!s) continue;
    if (start == lines.text.size()) {
      if (text::equalsNoCase(*s, section)) start = i;
    } else {
      end = i;
      break;
    }
  }
  if (key == nullptr) {
    if (start == lines.text.size()) return true;
    lines.text.erase(lines.text.begin() + static_cast<long>(start),
                     lines.text.begin() + static_cast<long>(end));
    return store();
  }
  if (start == lines.text.size()) {
    if (value == nullptr) return true;
    if (!lines.text.empty() && !trim(lines.text.back()).empty()) lines.text.emplace_back();
    lines.text.emplace_back("[" + std::string(section) + "]");
    lines.text.emplace_back(std::string(key) + "=" + value);
    lines.finalNewline = true;
    return store();
  }
  size_t lastContent = start;
  for (size_t i = start + 1; i < end; ++i) {
    std::string_view k, v;
    if (keyOf(lines.text[i], k, v) && text::equalsNoCase(k, key)) {
      if (value == nullptr)
        lines.text.erase(lines.text.begin() + static_cast<long>(i));
      else
        lines.text[i] = std::string(key) + "=" + value;
      return store();
    }
    if (!trim(lines.text[i]).empty()) lastContent = i;
  }
  if (value == nullptr) return true;
  lines.text.insert(lines.text.begin() + static_cast<long>(lastContent + 1),
                    std::string(key) + "=" + value);
  if (lastContent + 2 == lines.text.size()) lines.finalNewline = true;
  return store();
}

}  // namespace

bool writeString(std::string_view section, std::string_view key, const char* value,
                 const std::string& path) {
  std::string k(key);
  Notice notice;
  bool ok;
  {
    std::lock_guard<std::mutex> g(fileLock());
    ok = rewrite(section, k.c_str(), value, path, notice);
  }
  deliver(notice);
  return ok;
}

bool deleteSection(std::string_view section, const std::string& path) {
  Notice notice;
  bool ok;
  {
    std::lock_guard<std::mutex> g(fileLock());
    ok = rewrite(section, nullptr, nullptr, path, notice);
  }
  deliver(notice);
  return ok;
}

std::vector<std::string> keyNames(std::string_view section, const std::string& path) {
  std::vector<std::string> out;
  const Lines lines = linesOf(path);
  bool inSection = false, seen = false;
  for (const std::string& line : lines.text) {
    if (auto s = sectionOf(line)) {
      if (inSection) break;
      inSection = !seen && text::equalsNoCase(*s, section);
      seen = seen || inSection;
      continue;
    }
    std::string_view k, v;
    if (inSection && keyOf(line, k, v)) out.emplace_back(k);
  }
  return out;
}

std::vector<std::string> sectionNames(const std::string& path) {
  std::vector<std::string> out;
  const Lines lines = linesOf(path);
  for (const std::string& line : lines.text) {
    if (auto s = sectionOf(line)) {
      bool dup = false;
      for (const auto& o : out) dup = dup || text::equalsNoCase(o, *s);
      if (!dup) out.emplace_back(*s);
    }
  }
  return out;
}

void setProblemReporter(ProblemReporter reporter) {
  std::lock_guard<std::mutex> g(fileLock());
  problemReporter() = std::move(reporter);
  reportedProblems().clear();
}

std::string resolveFileName(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return path;
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return path;
  std::string found;
  while (dirent* e = ::readdir(d)) {
    if (text::equalsNoCase(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  if (found.empty()) return path;
  return slash == std::string::npos ? found : path.substr(0, slash + 1) + found;
}

}  // namespace kvx::profile
