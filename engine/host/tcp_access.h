// Who may use the engine's TCP interface, from [TCPIPINTERCONNECT] of the
// main settings file:
//   PORT           the TCP port (8000)
//   BIND           the local address to listen on; absent or empty: every
//                  address (as files written before the key existed expect)
//   ALLOW          the addresses or CIDR ranges clients may come from,
//                  separated by commas or blanks ("127.0.0.1, 10.0.0.0/8,
//                  ::1"); absent or empty: every address
//   MAXPERADDRESS  connections one source address may hold at once (16);
//                  connections from 127.0.0.1 or ::1 are not counted,
//                  local programs may use all 1000
// Anybody who reaches the interface can put frames on the air under any
// callsign, so the engine says on stderr when it listens beyond this
// computer.
#pragma once

#include <QHostAddress>
#include <QString>
#include <string>
#include <utility>
#include <vector>

namespace kvx {

struct TcpAccess {
  int port = 8000;
  QHostAddress bind = QHostAddress(QHostAddress::Any);
  bool bindGiven = false;
  // Empty with allowAll: every address.
  std::vector<std::pair<QHostAddress, int>> allow;
  bool allowAll = true;
  int perAddress = 16;
  // Entries of BIND or ALLOW that are no address, said at start.
  std::vector<std::string> problems;

  // Whether a client from this address may connect.
  bool allows(const QHostAddress& peer) const;
  // Whether the listening address is reachable from other computers.
  bool beyondLoopback() const;
};

// Reads the keys from the main settings file.
TcpAccess readTcpAccess(const std::string& mainIni);
// The same from the texts of the keys (tests).
TcpAccess parseTcpAccess(int port, const std::string& bind, const std::string& allow,
                         int perAddress);

}  // namespace kvx
