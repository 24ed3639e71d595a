// A TCP server on 127.0.0.1 for tests that put a peer of their own at the
// far end of a connection the program under test makes: it listens on a
// free port, keeps every connection it takes in the order taken, and
// hands each one to accepted and each piece of data that arrives on it to
// received. Runs on the test's Qt event loop.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kvx::test {

struct LoopbackServer {
  QTcpServer server;
  int port = 0;  // 0 when no port could be listened on
  std::vector<QTcpSocket*> peers;
  std::function<void(QTcpSocket*)> accepted;
  std::function<void(QTcpSocket*, const QByteArray&)> received;

  LoopbackServer() {
    for (int i = 0; i < 20 && port == 0; ++i) {
      const int p = freeTcpPort();
      if (server.listen(QHostAddress::LocalHost, quint16(p))) port = p;
    }
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* c = server.nextPendingConnection()) {
        peers.push_back(c);
        QObject::connect(c, &QTcpSocket::readyRead, [this, c] {
          const QByteArray d = c->readAll();
          if (received) received(c, d);
        });
        if (accepted) accepted(c);
      }
    });
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
};

}  // namespace kvx::test
