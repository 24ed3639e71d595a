// The remote server's access list, USERS/USERS.RMT in the working
// directory: the stations that may use the server, each with the hello
// text it is greeted with. The file is a plain run of 55-byte records
// (no header, no separators), each a NUL-terminated callsign field and a
// NUL-terminated hello field; other programs of the station write it too,
// so it is read and written byte for byte in that layout.
//
// A station is admitted when its callsign without the SSID equals a
// record's callsign, ignoring case: QQ3ABC-7 is admitted by "qq3abc",
// while an entry written with an SSID never matches anyone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::remote {

// One record as it lies in the file.
struct RemoteRecord {
  char call[15];   // NUL-terminated; at most 13 characters are entered
  char hello[40];  // NUL-terminated; at most 39 characters
};
static_assert(sizeof(RemoteRecord) == 55);
static_assert(offsetof(RemoteRecord, call) == 0);
static_assert(offsetof(RemoteRecord, hello) == 15);

// What the editor lets an operator enter.
constexpr size_t kMaxCall = 13;
constexpr size_t kMaxHello = 39;

// The access list's place, relative to the working directory.
constexpr const char* kAccessListPath = "USERS/USERS.RMT";

class AccessList {
 public:
  // The records of a file's bytes; a cut record at the end is left out.
  static AccessList parse(std::string_view bytes);
  // The file's bytes for the records.
  std::string bytes() const;

  std::vector<RemoteRecord> records;

  // The record admitting a station (its callsign, with or without SSID),
  // or null.
  const RemoteRecord* find(std::string_view remoteCall) const;
};

// A record with the given texts, cut to the field sizes and NUL-filled.
RemoteRecord makeRecord(std::string_view call, std::string_view hello);
std::string_view callOf(const RemoteRecord& r);
std::string_view helloOf(const RemoteRecord& r);

}  // namespace kvx::remote
