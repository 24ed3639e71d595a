// The engine's TCP interface: the listener and one client window per
// connection, on the user-interface thread. Each read notification runs a
// reading pass over what the socket holds; every frame to a client is
// written whole; every monitor line goes to every client.
#pragma once

#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <array>
#include <cstdint>

#include "engine/core/shared_routines.h"
#include "engine/net/socket_events.h"
#include "engine/net/socket_frame_reader.h"
#include "engine/station/engine.h"
#include "engine/station/server_wiring.h"

namespace kvx {

class sockserver;

class SOCKWIN : public QObject {
 public:
  SOCKWIN(sockserver& server, QTcpSocket* socket, int number);
  ~SOCKWIN() override;
  int number() const { return number_; }
  // Writes one frame whole; a client that stops reading is dropped once
  // its unsent output passes the bound.
  void send(const std::vector<uint8_t>& frame);
  void close();

 private:
  void onRead();
  void onClosed();

  sockserver& server_;
  QTcpSocket* socket_;
  int number_;
  SocketFrameReader reader_;
  bool closing_ = false;
};

class sockserver : public QObject,
                   public SocketClientEvents,
                   public TcpService,
                   public MonitorObserver {
 public:
  // A client whose unsent output passes this is closed.
  static constexpr qint64 kOutputBound = 4 * 1024 * 1024;

  sockserver(KISS& engine, int port, QObject* parent = nullptr);
  ~sockserver() override;
  // Listens on any local address; false (after telling the operator) when
  // the port cannot be had. From then on it hears every monitor line.
  bool start();
  int clientCount() const { return count_; }
  quint16 port() const { return server_.serverPort(); }

  // TcpService: this server's encoding of the events, and what the
  // engine's summary shows.
  ClientEvents& clientEvents() override { return *this; }
  bool listening() const override { return server_.isListening(); }
  int connections() const override { return count_; }
  // SocketClientEvents: one whole frame to a client.
  void sendFrame(int32_t socketIndex, const std::vector<uint8_t>& frame) override;
  // MonitorObserver: every monitor line to every client.
  void monitorPublished(const MonitorEvent& ev) override;

  KISS& engine() { return engine_; }
  void clientClosed(SOCKWIN* w);

 private:
  void onNewConnection();

  KISS& engine_;
  int port_;
  QTcpServer server_;
  std::array<SOCKWIN*, kMaxSocketClients> clients_{};
  int count_ = 0;
  std::vector<uint8_t> scratch_;
};

}  // namespace kvx
