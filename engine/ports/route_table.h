// The route table of the Ethernet adapter, routes.bin in the working
// directory: on which radio port an IP address is reached. The file is a
// sequence of 8-byte records with no header; the route dialogs keep it
// (engine/setup/route_forms.h), the adapter reads it once at its start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvx {

struct RouteRecord {
  uint8_t ip[4];    // dotted order, first octet first; all zero: a deleted record
  uint8_t port[4];  // radio port, 0-based, signed 32-bit little-endian
};
static_assert(sizeof(RouteRecord) == 8 && offsetof(RouteRecord, port) == 4);

struct Route {
  uint8_t ip[4] = {0, 0, 0, 0};
  int32_t port = 0;
  bool deleted() const { return !(ip[0] | ip[1] | ip[2] | ip[3]); }
};

// The adapter keeps at most this many routes; a longer table is cut.
constexpr size_t kMaxRoutes = 1000;

// Every record of the file's bytes in file order, deleted ones included;
// bytes after the last whole record are no route.
std::vector<Route> parseRoutes(const std::string& bytes);
// routes.bin of a directory; a missing file is an empty table.
std::vector<Route> loadRoutes(const std::string& workDir);

// The radio port of the first route (deleted ones never match) to ip, or
// -1 when there is none.
int routePort(const std::vector<Route>& routes, const uint8_t ip[4]);

}  // namespace kvx
