/*
 * Builds the face list once and looks faces up by prefix.
 */
#include "terminal/core/font_table.h"

#include <algorithm>

namespace kvx::term {

FontTable::FontTable(const std::vector<std::string>& faces) {
  for (const std::string& f : faces) {
    if (faces_.size() >= kMaxFaces) break;
    std::string name = f.substr(0, kMaxFaceName);
    // Compared after the cut, so names alike in their first 31 characters share one entry.
    if (name.empty() || std::find(faces_.begin(), faces_.end(), name) != faces_.end()) continue;
    faces_.push_back(std::move(name));
  }
}

size_t FontTable::find(std::string_view name) const {
  for (size_t i = 0; i < faces_.size(); ++i)
    if (std::string_view(faces_[i]).substr(0, name.size()) == name) return i;
  // Also the answer for an empty table.
  return 0;
}

}  // namespace kvx::term
