// The route table routes.bin and the two route dialogs ("Setup Routes" and
// "Add New Route Port") as forms.
//
// routes.bin is a sequence of 8-byte records (kvx::RouteRecord, the layout
// the Ethernet adapter reads): the IP address in dotted order (all zero
// marks a deleted record) and the radio port, 32-bit little-endian. The list edits records in place
// (a deletion zeroes the address); OK compacts the file: the live records go to temp.bin, which
// then replaces routes.bin in one rename, so a crash leaves either the old
// table or the new one. Bytes after the last whole record are not a route:
// they are left out of the list and dropped by the compaction.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ports/route_table.h"
#include "engine/setup/ip_forms.h"
#include "engine/setup/settings_writer.h"

namespace kvx::setup {

struct RouteRecord {
  std::array<uint8_t, 4> ip{};
  int32_t port = 0;
  bool deleted() const { return ip == std::array<uint8_t, 4>{}; }
};

// The table as stored, record by record (offsets are byte offsets).
class RouteStore {
 public:
  virtual ~RouteStore() = default;
  // Every whole record with its offset; trailing bytes counts what is left.
  struct Entry {
    long offset;
    RouteRecord record;
  };
  virtual bool read(std::vector<Entry>& out, size_t& trailingBytes, std::string& error) = 0;
  // Writes a record at offset, or at the end for -1.
  virtual bool write(long offset, const RouteRecord& r, std::string& error) = 0;
  // Keeps only the records that are not deleted.
  virtual bool compact(std::string& error) = 0;
};

// routes.bin in the working directory (temp.bin for the compaction).
class RouteFile : public RouteStore {
 public:
  explicit RouteFile(std::string workDir);
  bool read(std::vector<Entry>& out, size_t& trailingBytes, std::string& error) override;
  bool write(long offset, const RouteRecord& r, std::string& error) override;
  bool compact(std::string& error) override;
  std::string path() const;

  // The adapter keeps about this many routes in memory.
  static constexpr size_t kMaxRoutes = kvx::kMaxRoutes;

 private:
  std::string dir_;
};

// "Setup Routes": the live records.
class RouteListForm {
 public:
  explicit RouteListForm(RouteStore& store) : store_(store) {}
  Outcome load();
  struct Row {
    long offset;
    std::string ip;    // "%d.%d.%d.%d"
    std::string port;  // "RadioPort %d"
  };
  const std::vector<Row>& rows() const { return rows_; }
  size_t trailingBytes() const { return trailing_; }
  int selected = -1;
  // The selected row's offset, for "Edit Route"; -1 and a refusal without
  // a selection ("You Must Select an Entry").
  Outcome selectedOffset(long& offset) const;
  // "Delete Route" after the operator agreed.
  Outcome deleteSelected();
  // OK.
  Outcome finish();

 private:
  RouteStore& store_;
  std::vector<Row> rows_;
  size_t trailing_ = 0;
};

// "Add New Route Port": one record, new (offset -1) or edited.
class NewRouteForm {
 public:
  enum Id { kPortList = 101 };
  static constexpr std::array<int, 4> kOctetIds = {102, 103, 104, 105};
  NewRouteForm(RouteStore& store, long offset, std::vector<std::string> portLines)
      : ports(std::move(portLines)), store_(store), offset_(offset) {}
  Outcome load();
  Outcome apply();  // a refusal keeps the dialog open
  Octets octets;
  int selected = -1;
  std::vector<std::string> ports;

 private:
  RouteStore& store_;
  long offset_;
};

// The radio ports' list lines for the route dialog: one per configured port.
std::vector<std::string> routePortLines(const std::string& workDir,
                                        const std::string& mainSettingsPath,
                                        const RunningPorts& running);

}  // namespace kvx::setup
