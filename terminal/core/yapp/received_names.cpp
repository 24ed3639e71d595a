/*
 * Makes file names fit for both directions of a transfer. Both receivedName and shortName first
 * cut the path down with baseName; the first then replaces unwanted characters one for one or
 * refuses the name, while the second drops or replaces them to reach 8.3 form.
 */
#include "terminal/core/yapp/received_names.h"

#include <cstring>

#include "common/platform/text.h"

namespace kvx::yapp {
namespace {

// Characters a DOS short name may hold besides letters and digits.
bool shortNameChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating zero of its list, so a zero byte must be ruled out apart.
  return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// A second dot fails because a dot is no short-name character: "A.B.C" has the extension "B.C".
// Lower case passes, so "readme.txt" counts as short.
bool isShortName(std::string_view s) {
  const size_t dot = s.find('.');
  const std::string_view base = s.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? "" : s.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;
  for (char c : base)
    if (!shortNameChar(c)) return false;
  for (char c : ext)
    if (!shortNameChar(c)) return false;
  return true;
}

// The characters of s a short name keeps, upper-cased; the few that DOS
// replaces become '_', everything else (blanks, dots, other bytes) goes.
std::string shortPart(std::string_view s, size_t max) {
  std::string out;
  for (char c : s) {
    if (out.size() == max) break;
    if (shortNameChar(c))
      out += text::upper(c);
    else if (std::strchr("+,;=[]", c) && c != 0)
      out += '_';
  }
  return out;
}

}  // namespace

std::string_view baseName(std::string_view path) {
  // Backslash and colon count as well as '/', so "C:\DIR\A.TXT" gives "A.TXT". A path ending in a
  // separator gives an empty name.
  const size_t cut = path.find_last_of("/\\:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::optional<std::string> receivedName(std::string_view headerName) {
  std::string_view s = baseName(headerName);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (s.empty() || s == "." || s == ".." || s.size() > kMaxReceivedName) return std::nullopt;
  std::string name;
  for (char c : s) name += (c >= 0x20 && c < 0x7F) ? c : '_';
  // Comes after the blanks are trimmed, so " .x" cannot keep its dot; s was not empty, so front()
  // is valid.
  if (name.front() == '.') name.front() = '_';
  return name;
}

std::string partialName(std::string_view name) {
  return "." + std::string(name) + ".partial";
}

std::string shortName(std::string_view fileName) {
  const std::string_view name = baseName(fileName);
  if (isShortName(name)) return std::string(name);
  const size_t dot = name.find_last_of('.');
  // A dot in first place starts no extension: ".profile" becomes "PROFIL~1".
  const bool hasExt = dot != std::string_view::npos && dot > 0;
  // Six characters leave room for "~1" within eight: "my long file.html" becomes "MYLONG~1.HTM".
  std::string base = shortPart(hasExt ? name.substr(0, dot) : name, 6);
  const std::string ext = hasExt ? shortPart(name.substr(dot + 1), 3) : "";
  if (base.empty()) base = "_";
  return base + "~1" + (ext.empty() ? "" : "." + ext);
}

}  // namespace kvx::yapp
