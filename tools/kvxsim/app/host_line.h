// The host side of a virtual TNC: a pty whose slave an engine opens as
// its serial line, or a TCP port an engine connects to.
#pragma once

#include <string>

#include "common/platform/pty.h"

namespace kvx::sim {

class HostLine {
 public:
  HostLine() = default;
  ~HostLine();
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;

  // A new pty in raw mode. The slave stays open here as well, so the
  // master never sees a hang-up while no engine has the line open, and
  // the settings made here hold until an engine makes its own.
  bool openPty(std::string& error);
  // A listening socket on address:port (port 0: any free port).
  bool listenTcp(const std::string& address, int port, std::string& error);

  bool isTcp() const { return listenFd_ >= 0; }
  // What [COMPORTS] takes for this line: the slave path or tcp:HOST:PORT.
  const std::string& comPortValue() const { return path_; }

  // The descriptor to read from and write to (the pty master or the
  // connected client), -1 while a TCP line has no client.
  int dataFd() const { return isTcp() ? dataFd_ : pty_.master(); }
  int listenFd() const { return listenFd_; }

  // Takes a waiting connection. True when it became the line's client;
  // a second client while one is connected is refused (closed).
  bool acceptClient(bool& refused);
  // Drops the TCP client (end of file or an error); a pty stays.
  void dropClient();

 private:
  Pty pty_;
  int dataFd_ = -1;  // the TCP client
  int listenFd_ = -1;
  std::string path_;
};

}  // namespace kvx::sim
