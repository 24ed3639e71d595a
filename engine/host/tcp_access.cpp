/*
 * Turns the TCP settings into a TcpAccess and decides which peers it admits. readTcpAccess fetches
 * the keys and hands them to parseTcpAccess, which notes a bad text in problems and carries on.
 * IPv4-mapped addresses are reduced to plain IPv4 on both sides, ranges while parsing and peers in
 * allows(), so that the two can match.
 */
#include "engine/host/tcp_access.h"

#include <QRegularExpression>
#include <QStringList>

#include "common/platform/profile.h"

namespace kvx {

namespace {

// An IPv4 client of a socket listening on every address shows as
// ::ffff:a.b.c.d; it is compared as a.b.c.d.
QHostAddress plain(const QHostAddress& a) {
  bool v4 = false;
  const quint32 ip = a.toIPv4Address(&v4);
  return v4 ? QHostAddress(ip) : a;
}

}  // namespace

// With allowAll off and an empty list the loop finds nothing and the peer is refused.
bool TcpAccess::allows(const QHostAddress& peer) const {
  if (allowAll) return true;
  const QHostAddress p = plain(peer);
  for (const auto& [net, bits] : allow)
    if (p.isInSubnet(net, bits)) return true;
  return false;
}

bool TcpAccess::beyondLoopback() const {
  return !plain(bind).isLoopback();
}

TcpAccess parseTcpAccess(int port, const std::string& bind, const std::string& allow,
                         int perAddress) {
  TcpAccess a;
  a.port = port;
  a.perAddress = perAddress < 1 ? 1 : perAddress;
  const QString b = QString::fromStdString(bind).trimmed();
  if (!b.isEmpty()) {
    QHostAddress h;
    if (h.setAddress(b)) {
      a.bind = h;
      a.bindGiven = true;
    } else {
      a.problems.push_back("BIND=" + bind + " is not an address");
    }
  }
  const QString list = QString::fromStdString(allow);
  // Runs of commas and blanks count as one separator. A text of blanks alone gives no entries, so
  // allowAll stays true.
  const QStringList entries = list.split(QRegularExpression("[,\\s]+"), Qt::SkipEmptyParts);
  if (!entries.isEmpty()) {
    // Given: only what is listed. An entry that is no address lets nobody
    // in (and is said); should none be good, nobody may connect.
    a.allowAll = false;
    for (const QString& e : entries) {
      // An entry without a length means one host: ::1 becomes ::1/128.
      const QString withBits = e.contains('/') ? e : e + (e.contains(':') ? "/128" : "/32");
      const std::pair<QHostAddress, int> subnet = QHostAddress::parseSubnet(withBits);
      if (subnet.first.isNull()) {
        a.problems.push_back("ALLOW entry " + e.toStdString() + " is not an address or range");
        continue;
      }
      QHostAddress net = subnet.first;
      int bits = subnet.second;
      bool v4 = false;
      const quint32 ip = net.toIPv4Address(&v4);
      if (v4 && net.protocol() == QAbstractSocket::IPv6Protocol) {
        net = QHostAddress(ip);
        bits = bits > 96 ? bits - 96 : 0;
      }
      a.allow.push_back({net, bits});
    }
  }
  return a;
}

TcpAccess readTcpAccess(const std::string& mainIni) {
  return parseTcpAccess(profile::getInt("TCPIPINTERCONNECT", "PORT", 8000, mainIni),
                        profile::getString("TCPIPINTERCONNECT", "BIND", "", 256, mainIni),
                        profile::getString("TCPIPINTERCONNECT", "ALLOW", "", 4096, mainIni),
                        profile::getInt("TCPIPINTERCONNECT", "MAXPERADDRESS", 16, mainIni));
}

}  // namespace kvx
