/*
 * Stores settings keys through one writer that goes quiet after its first failure, and checks and
 * words what the operator typed before it gets there. A failed write is explained by probing the
 * directory and the file, falling back on the error the write left. The number and text helpers
 * write nothing, so a form can run them over its fields before the first write.
 */
#include "engine/setup/settings_writer.h"

#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "common/platform/profile.h"

namespace kvx::setup {

namespace {

// Why a file cannot be written, for the operator: the directory or the file
// refuses writing, or the error the write left.
std::string reasonFor(const std::string& path, int err) {
  std::string dir =
      path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
  if (dir.empty()) dir = ".";
  if (::access(dir.c_str(), F_OK) != 0) return std::strerror(errno);
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0)
    return std::strerror(errno);
  if (::access(dir.c_str(), W_OK) != 0) return std::strerror(errno);
  return std::strerror(err ? err : EIO);
}

}  // namespace

bool SettingsWriter::write(std::string_view section, std::string_view key, const std::string& value,
                           const std::string& path) {
  if (!ok()) return false;
  std::string real = profile::resolveFileName(path);
  // Cleared so that an error left by some earlier call is not reported as this write's reason.
  errno = 0;
  if (profile::writeString(section, key, value, real)) return true;
  // Saved at once, because building the message makes calls that can change errno.
  int err = errno;
  failure_ = "Cannot write " + real + ": " + reasonFor(real, err);
  return false;
}

std::optional<uint32_t> parseUnsigned(std::string_view text, uint32_t max) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t end = text.size();
  while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  // An empty or all-blank field counts as 0, so numberField() accepts it only when lo is 0.
  if (i == end) return 0u;
  uint64_t v = 0;
  for (size_t k = i; k < end; ++k) {
    char c = text[k];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
    // Tested after each digit, so v is at most 32 bits wide before the next multiplication and
    // cannot overflow, however long the text is.
    if (v > max) return std::nullopt;
  }
  return uint32_t(v);
}

std::optional<uint32_t> numberField(std::string_view text, uint32_t lo, uint32_t hi) {
  auto v = parseUnsigned(text, hi);
  if (!v || *v < lo) return std::nullopt;
  return v;
}

Outcome numberRefusal(std::string_view label, uint32_t lo, uint32_t hi, int control) {
  return Outcome::refuse(std::string(label) + ": enter a number from " + std::to_string(lo) +
                             " to " + std::to_string(hi) + ".",
                         control);
}

bool storableText(std::string_view text) {
  // Read as unsigned so that bytes from 0x80 up, as in UTF-8 text, pass; as negative chars they
  // would fall below 0x20.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

Outcome textRefusal(std::string_view label, int control) {
  return Outcome::refuse(
      std::string(label) + ": line breaks and control characters cannot be stored.", control);
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string portFilePath(const std::string& dir, int n) {
  return profile::resolveFileName(joinPath(dir, "port" + std::to_string(n) + ".INI"));
}

}  // namespace kvx::setup
