// One TCP connection of a connection window (see tcp_connections.h).
#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <QTimer>
#include <string>

#include "terminal/core/data_path.h"

class QTcpSocket;

namespace kvx::term {

class ConnectionSession;

class TcpConnection : public QObject, public ConnectionCarrier {
 public:
  TcpConnection(ConnectionSession& s, const std::string& host, int port, int timeoutMs,
                QObject* parent);
  ~TcpConnection() override;

  // ConnectionCarrier
  bool send(const uint8_t* p, size_t n) override;
  void disconnect() override;
  void queryOutstanding() override {}
  int outstanding() const override;
  bool replacesLink() const override { return true; }

 private:
  void start();
  void connected();
  void failed(QAbstractSocket::SocketError e);
  void closed();
  void timedOut();
  void schedulePump();
  void pump(int maxBlocks);
  // The ends: RetryOut while connecting, Disconnected after.
  void fail(const std::string& why);
  void end(const std::string& why);
  // The window is done with this connection: close the socket (letting
  // what was written go out) and go.
  void release();
  void say(const std::string& text);
  std::string where() const;

  ConnectionSession& s_;
  const std::string host_;
  const int port_;
  const int timeoutMs_;
  QTcpSocket* sock_;
  QTimer timer_;
  bool connected_ = false;
  bool ended_ = false;      // the window has heard the end
  bool lingering_ = false;  // closing after the end
  bool pumpPending_ = false;
};

}  // namespace kvx::term
