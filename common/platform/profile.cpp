#include "common/platform/profile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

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

// A file as a list of its lines, each without its line end; whether a line
// ended in "\r\n" is kept so that a rewrite leaves untouched lines as they
// were.
struct Lines {
  std::vector<std::string> text;
  bool crlf = false;         // the first line end seen was "\r\n"
  bool finalNewline = true;  // the file ended with a line end
};

bool readLines(const std::string& path, Lines& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  const std::string all = ss.str();
  size_t pos = 0;
  bool firstEnd = true;
  while (pos < all.size()) {
    size_t nl = all.find('\n', pos);
    if (nl == std::string::npos) {
      out.text.emplace_back(all.substr(pos));
      out.finalNewline = false;
      break;
    }
    size_t end = nl;
    if (end > pos && all[end - 1] == '\r') {
      --end;
      if (firstEnd) out.crlf = true;
    }
    firstEnd = false;
    out.text.emplace_back(all.substr(pos, end - pos));
    pos = nl + 1;
  }
  return true;
}

bool writeLines(const std::string& path, const Lines& lines) {
  std::string tmp = path + ".tmp~";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    const char* eol = lines.crlf ? "\r\n" : "\n";
    for (size_t i = 0; i < lines.text.size(); ++i) {
      out << lines.text[i];
      if (i + 1 < lines.text.size() || lines.finalNewline) out << eol;
    }
    out.flush();
    if (!out) {
      out.close();
      ::unlink(tmp.c_str());
      return false;
    }
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) ::chmod(tmp.c_str(), st.st_mode & 07777);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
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

// Finds the value of [section] key in the file; false when it is not there.
bool lookup(std::string_view section, std::string_view key, const std::string& path,
            std::string& value) {
  Lines lines;
  if (!readLines(resolveFileName(path), lines)) return false;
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
  std::lock_guard<std::mutex> g(fileLock());
  std::string value;
  if (lookup(section, key, path, value)) return copyOut(value, buf, size);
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

bool rewrite(std::string_view section, const char* key, const char* value,
             const std::string& path) {
  std::string file = resolveFileName(path);
  Lines lines;
  if (!readLines(file, lines)) {
    if (value == nullptr) return true;  // nothing to delete
    lines = Lines{};
  }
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
    return writeLines(file, lines);
  }
  if (start == lines.text.size()) {
    if (value == nullptr) return true;
    if (!lines.text.empty() && !trim(lines.text.back()).empty()) lines.text.emplace_back();
    lines.text.emplace_back("[" + std::string(section) + "]");
    lines.text.emplace_back(std::string(key) + "=" + value);
    lines.finalNewline = true;
    return writeLines(file, lines);
  }
  size_t lastContent = start;
  for (size_t i = start + 1; i < end; ++i) {
    std::string_view k, v;
    if (keyOf(lines.text[i], k, v) && text::equalsNoCase(k, key)) {
      if (value == nullptr)
        lines.text.erase(lines.text.begin() + static_cast<long>(i));
      else
        lines.text[i] = std::string(key) + "=" + value;
      return writeLines(file, lines);
    }
    if (!trim(lines.text[i]).empty()) lastContent = i;
  }
  if (value == nullptr) return true;
  lines.text.insert(lines.text.begin() + static_cast<long>(lastContent + 1),
                    std::string(key) + "=" + value);
  if (lastContent + 2 == lines.text.size()) lines.finalNewline = true;
  return writeLines(file, lines);
}

}  // namespace

bool writeString(std::string_view section, std::string_view key, const char* value,
                 const std::string& path) {
  std::lock_guard<std::mutex> g(fileLock());
  std::string k(key);
  return rewrite(section, k.c_str(), value, path);
}

bool deleteSection(std::string_view section, const std::string& path) {
  std::lock_guard<std::mutex> g(fileLock());
  return rewrite(section, nullptr, nullptr, path);
}

std::vector<std::string> keyNames(std::string_view section, const std::string& path) {
  std::lock_guard<std::mutex> g(fileLock());
  std::vector<std::string> out;
  Lines lines;
  if (!readLines(resolveFileName(path), lines)) return out;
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
  std::lock_guard<std::mutex> g(fileLock());
  std::vector<std::string> out;
  Lines lines;
  if (!readLines(resolveFileName(path), lines)) return out;
  for (const std::string& line : lines.text) {
    if (auto s = sectionOf(line)) {
      bool dup = false;
      for (const auto& o : out) dup = dup || text::equalsNoCase(o, *s);
      if (!dup) out.emplace_back(*s);
    }
  }
  return out;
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
