/*
 * Upper-cases the name and tests it as a numbered port; a match takes its settings entry or, if
 * that is empty, a default path.
 */
#include "common/platform/serial_names.h"

#include "common/platform/profile.h"
#include "common/platform/text.h"

namespace kvx {

std::string resolveSerialName(std::string_view name, const std::string& mainSettingsPath) {
  std::string upperName;
  for (char c : name) upperName.push_back(text::upper(c));
  // Gives the port number or 0 for no match: "COM10" is too long, "COM0" out of range.
  auto numbered = [&](std::string_view prefix, int max) -> int {
    if (!text::startsWith(upperName, prefix) || upperName.size() != prefix.size() + 1) return 0;
    int n = upperName.back() - '0';
    return (n >= 1 && n <= max) ? n : 0;
  };
  int com = numbered("COM", 9), lpt = numbered("LPT", 3);
  // Returned as written, since paths are case-sensitive.
  if (!com && !lpt) return std::string(name);
  std::string mapped = profile::getString("COMPORTS", upperName, "", 260, mainSettingsPath);
  if (!mapped.empty()) return mapped;
  if (com) return "/dev/ttyS" + std::to_string(com - 1);
  return "/dev/lp" + std::to_string(lpt - 1);
}

}  // namespace kvx
