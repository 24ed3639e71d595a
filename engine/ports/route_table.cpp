/*
 * Turns the bytes of routes.bin into a list of routes and looks up an address in it. loadRoutes
 * reads the file and hands its bytes to parseRoutes; routePort then scans the list in file order,
 * so the earlier of two duplicates wins.
 */
#include "engine/ports/route_table.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "common/platform/profile.h"
#include "common/protocol/byte_order.h"

namespace kvx {

std::vector<Route> parseRoutes(const std::string& bytes) {
  std::vector<Route> out;
  // With 20 bytes, records start at 0 and 8; 16 + 8 exceeds 20, so the last four bytes are
  // dropped.
  for (size_t at = 0; at + sizeof(RouteRecord) <= bytes.size() && out.size() < kMaxRoutes;
       at += sizeof(RouteRecord)) {
    RouteRecord r;
    std::memcpy(&r, bytes.data() + at, sizeof r);
    Route route;
    std::memcpy(route.ip, r.ip, 4);
    route.port = int32_t(getLE32(r.port));
    out.push_back(route);
  }
  return out;
}

std::vector<Route> loadRoutes(const std::string& workDir) {
  const std::string path = profile::resolveFileName(workDir + "/routes.bin");
  // Only a plain file: a pipe put in its place would hold the engine up.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string bytes(kMaxRoutes * sizeof(RouteRecord), '\0');
  in.read(bytes.data(), std::streamsize(bytes.size()));
  // Without this cut, the zero filler after a short file would parse as deleted records.
  bytes.resize(size_t(in.gcount()));
  return parseRoutes(bytes);
}

int routePort(const std::vector<Route>& routes, const uint8_t ip[4]) {
  for (const Route& r : routes)
    if (!r.deleted() && std::memcmp(r.ip, ip, 4) == 0) return r.port;
  return -1;
}

}  // namespace kvx
