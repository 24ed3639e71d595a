// The socket of a simulated card driver: it listens at the path given with
// --card and carries the bytes between each engine connection and the
// driver's logic (card_driver_sim.h).
#pragma once

#include <poll.h>

#include <map>
#include <string>
#include <vector>

#include "tools/kvxsim/card_driver_sim.h"

namespace kvx::sim {

class DriverSocket {
 public:
  explicit DriverSocket(SimCardDriver& driver) : driver_(driver) {}
  ~DriverSocket();
  DriverSocket(const DriverSocket&) = delete;
  DriverSocket& operator=(const DriverSocket&) = delete;

  // Listens at path (a socket left there by an earlier run is replaced;
  // anything else there is refused), for this user only.
  bool listen(const std::string& path, std::string& error);
  const std::string& path() const { return path_; }

  // The descriptors to wait on, appended to fds.
  void pollFds(std::vector<pollfd>& fds);
  // Handles what poll said of one of them (false when it is none of ours).
  bool handle(const pollfd& p);
  // Writes what the driver has for its engines.
  void flush();

 private:
  void close(int fd);

  SimCardDriver& driver_;
  std::string path_;
  int listen_ = -1;
  std::map<int, int> connections_;  // descriptor -> the driver's connection
};

}  // namespace kvx::sim
