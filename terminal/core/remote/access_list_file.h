// Reading and writing USERS/USERS.RMT in a working directory. A write goes
// to a new file that replaces the old one only when it is whole, so a
// failed write never leaves the server without its list.
#pragma once

#include <optional>
#include <string>

namespace kvx::remote {

// The file's bytes (at most kMaxAccessListBytes of them), or nullopt when
// there is no such file.
constexpr size_t kMaxAccessListBytes = 1 << 20;
std::optional<std::string> readAccessListFile(const std::string& workDir);
// Replaces the file (making USERS when it is missing); false when that
// could not be done.
bool writeAccessListFile(const std::string& workDir, const std::string& bytes);

}  // namespace kvx::remote
