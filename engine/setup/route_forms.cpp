/*
 * Keeps the route table on disk and backs the two dialogs that edit it. RouteFile reads records
 * with their byte offsets, writes one in place or at the end, and compacts the table through a
 * temporary file. RouteListForm shows the live records and deletes by zeroing an address, while
 * NewRouteForm adds or changes a single record. Offsets link list, form and file, and they hold
 * only until finish() compacts the table, after which the list has to be loaded again.
 */
#include "engine/setup/route_forms.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/platform/profile.h"
#include "engine/ports/route_table.h"

namespace kvx::setup {

namespace {

constexpr const char* kSelectEntry = "You Must Select an Entry";

// One record in the layout the adapter reads (engine/ports/route_table.h).
constexpr size_t kRecord = sizeof(kvx::RouteRecord);

void encode(const RouteRecord& r, uint8_t out[kRecord]) {
  kvx::RouteRecord rec;
  std::memcpy(rec.ip, r.ip.data(), 4);
  uint32_t p = uint32_t(r.port);
  // The port goes out low byte first whatever the machine's own order: 258 is stored as 2, 1, 0,
  // 0.
  for (int i = 0; i < 4; ++i) rec.port[i] = uint8_t(p >> (8 * i));
  std::memcpy(out, &rec, kRecord);
}

RouteRecord decode(const uint8_t in[kRecord]) {
  // Uses the adapter's own parser on a single record, so dialog and adapter agree on the layout.
  // at(0) would throw if the parser returned no route.
  kvx::Route route = parseRoutes(std::string(reinterpret_cast<const char*>(in), kRecord)).at(0);
  RouteRecord r;
  std::memcpy(r.ip.data(), route.ip, 4);
  r.port = route.port;
  return r;
}

// Reads errno, so call it before anything else that may change errno.
std::string failure(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// write() may take just part of the data, so the loop goes on from where it stopped and repeats
// after a signal. On failure some bytes may already be in the file.
bool writeAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

std::string dotted(const std::array<uint8_t, 4>& ip) {
  char b[20];
  std::snprintf(b, sizeof b, "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
  return b;
}

}  // namespace

RouteFile::RouteFile(std::string workDir) : dir_(std::move(workDir)) {}

std::string RouteFile::path() const {
  return profile::resolveFileName(joinPath(dir_, "routes.bin"));
}

bool RouteFile::read(std::vector<Entry>& out, size_t& trailing, std::string& error) {
  out.clear();
  trailing = 0;
  std::string p = path();
  // The table is opened for update and made when it is missing.
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = failure("Cannot open", p);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "Cannot open " + p + ": not a plain file";
    return false;
  }
  uint8_t rec[kRecord];
  long offset = 0;
  size_t got = 0;
  for (;;) {
    // A read may end inside a record. got remembers how much has arrived, and the record is
    // decoded once it is whole.
    ssize_t k = ::read(fd, rec + got, kRecord - got);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) {
      // The message is built before close(), which could change errno.
      error = failure("Cannot read", p);
      ::close(fd);
      return false;
    }
    if (k == 0) break;
    got += size_t(k);
    if (got < kRecord) continue;
    // Beyond the adapter's capacity the rest is not offered for editing.
    if (out.size() < kMaxRoutes) out.push_back({offset, decode(rec)});
    offset += long(kRecord);
    got = 0;
  }
  // What is left is less than one record: a file of 20 bytes gives records at 0 and 8 and 4
  // trailing bytes.
  trailing = got;
  ::close(fd);
  return true;
}

bool RouteFile::write(long offset, const RouteRecord& r, std::string& error) {
  std::string p = path();
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = failure("Cannot open", p);
    return false;
  }
  off_t at = offset;
  if (offset < 0) {
    // A new record goes after the last whole one (over any odd tail).
    off_t end = ::lseek(fd, 0, SEEK_END);
    // Rounds the size down to a whole record: with 20 bytes the new record starts at 16 and covers
    // the odd tail.
    at = end - end % off_t(kRecord);
  }
  uint8_t rec[kRecord];
  encode(r, rec);
  bool ok = ::lseek(fd, at, SEEK_SET) == at && writeAll(fd, rec, kRecord);
  if (!ok) error = failure("Cannot write", p);
  // close() can still report a failed write. It sets the error only when nothing failed earlier,
  // so the first message is kept.
  if (::close(fd) != 0 && ok) {
    error = failure("Cannot write", p);
    ok = false;
  }
  return ok;
}

bool RouteFile::compact(std::string& error) {
  std::vector<Entry> all;
  size_t trailing = 0;
  if (!read(all, trailing, error)) return false;
  std::string tmp = joinPath(dir_, "temp.bin");
  // O_TRUNC empties a temp.bin left over from an interrupted run.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = failure("Cannot write", tmp);
    return false;
  }
  bool ok = true;
  for (const Entry& e : all) {
    if (e.record.deleted()) continue;
    uint8_t rec[kRecord];
    encode(e.record, rec);
    if (!writeAll(fd, rec, kRecord)) ok = false;
  }
  // The data has to reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    error = failure("Cannot write", tmp);
    ::unlink(tmp.c_str());
    return false;
  }
  std::string p = path();
  if (::rename(tmp.c_str(), p.c_str()) != 0) {
    error = failure("Cannot replace", p);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

Outcome RouteListForm::load() {
  std::vector<RouteStore::Entry> all;
  std::string error;
  // Cleared before reading, so a failed read leaves an empty list and no selection instead of old
  // offsets.
  rows_.clear();
  selected = -1;
  if (!store_.read(all, trailing_, error)) return Outcome::refuse(error);
  for (const auto& e : all) {
    if (e.record.deleted()) continue;
    // Deleted records are skipped, so a row's index is not its record number. The offset is kept
    // to find the record again.
    rows_.push_back({e.offset, dotted(e.record.ip), "RadioPort " + std::to_string(e.record.port)});
  }
  return Outcome::success();
}

Outcome RouteListForm::selectedOffset(long& offset) const {
  offset = -1;
  // The sign is tested before the cast, which would turn -1 into a huge index.
  if (selected < 0 || size_t(selected) >= rows_.size()) return Outcome::refuse(kSelectEntry);
  offset = rows_[size_t(selected)].offset;
  return Outcome::success();
}

Outcome RouteListForm::deleteSelected() {
  long offset;
  if (Outcome o = selectedOffset(offset); !o) return o;
  std::vector<RouteStore::Entry> all;
  size_t trailing;
  std::string error;
  if (!store_.read(all, trailing, error)) return Outcome::refuse(error);
  for (const auto& e : all) {
    if (e.offset != offset) continue;
    RouteRecord r = e.record;
    // Zeroing the address marks the record as deleted. Its port and place stay, so the offsets of
    // the other records remain valid.
    r.ip = {};
    if (!store_.write(offset, r, error)) return Outcome::refuse(error);
  }
  // Rebuilds the rows and clears the selection, so a second delete needs a new choice.
  return load();
}

Outcome RouteListForm::finish() {
  std::string error;
  if (!store_.compact(error)) return Outcome::refuse(error);
  return Outcome::success();
}

Outcome NewRouteForm::load() {
  octets = {};
  selected = -1;
  if (offset_ < 0) return Outcome::success();
  std::vector<RouteStore::Entry> all;
  size_t trailing;
  std::string error;
  if (!store_.read(all, trailing, error)) return Outcome::refuse(error);
  for (const auto& e : all) {
    // If no record starts at this offset, the fields stay blank and the load still succeeds.
    if (e.offset != offset_) continue;
    for (size_t i = 0; i < 4; ++i) octets[i] = std::to_string(e.record.ip[i]);
    int p = e.record.port;
    // A stored port without a line in the list is shown as no selection: port 5 with three lines
    // gives -1.
    selected = (p >= 0 && p < int(ports.size())) ? p : -1;
  }
  return Outcome::success();
}

Outcome NewRouteForm::apply() {
  RouteRecord r;
  for (size_t i = 0; i < 4; ++i) {
    auto v = parseUnsigned(octets[i]);
    if (!v)
      return Outcome::refuse("IP Address: each part of the address is a number.", kOctetIds[i]);
    r.ip[i] = uint8_t(*v & 255);
  }
  // Deviation: an all-zero address would be a deleted record, a route that
  // vanishes as it is written.
  if (r.deleted())
    return Outcome::refuse("0.0.0.0 cannot be a route: enter the station's address.", kOctetIds[0]);
  r.port = selected >= 0 ? selected : 0;
  std::vector<RouteStore::Entry> all;
  size_t trailing;
  std::string error;
  if (!store_.read(all, trailing, error)) return Outcome::refuse(error);
  // Duplicates and capacity are checked for new records only. An edited record is in the table
  // already and would collide with itself.
  if (offset_ < 0) {
    size_t live = 0;
    for (const auto& e : all) {
      // Deleted records count neither as duplicates nor towards the limit, so a deleted address
      // can be entered again.
      if (e.record.deleted()) continue;
      ++live;
      if (e.record.ip == r.ip) return Outcome::refuse("This Station Already Exists!");
    }
    if (live >= RouteFile::kMaxRoutes)
      return Outcome::refuse("The route table is full (" + std::to_string(RouteFile::kMaxRoutes) +
                             " routes).");
  }
  if (!store_.write(offset_, r, error)) return Outcome::refuse(error);
  return Outcome::success();
}

std::vector<std::string> routePortLines(const std::string& workDir,
                                        const std::string& mainSettingsPath,
                                        const RunningPorts& running) {
  std::vector<std::string> out;
  int ports = profile::getInt("MAIN", "PORTS", 0, mainSettingsPath);
  if (ports > kMaxPorts) ports = kMaxPorts;
  // Line i describes port i. NewRouteForm depends on that order, because it stores the index of
  // the chosen line as the port number. A count of zero or less gives an empty list.
  for (int i = 0; i < ports; ++i) out.push_back(runningPortLine(workDir, i, running.isActive(i)));
  return out;
}

}  // namespace kvx::setup
