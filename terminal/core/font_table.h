// The table of installed screen fonts behind the toolbar's face box: the
// faces in the order the system reports them, one entry a face, at most
// 500, and the lookup of a face by the start of its name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::term {

class FontTable {
 public:
  static constexpr size_t kMaxFaces = 500;
  static constexpr size_t kMaxFaceName = 31;

  // faces: as the system reports them; the first 500 are kept, names cut
  // to 31 characters, a face reported twice kept once.
  explicit FontTable(const std::vector<std::string>& faces);

  size_t size() const { return faces_.size(); }
  const std::vector<std::string>& faces() const { return faces_; }
  // The first entry whose name begins with name (case-sensitive); 0 when
  // none does, as a face not installed selects the first entry.
  size_t find(std::string_view name) const;

 private:
  std::vector<std::string> faces_;
};

}  // namespace kvx::term
