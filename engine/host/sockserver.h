// The engine's TCP interface: the listener and one client window per
// connection, on the user-interface thread. Each read notification runs a
// reading pass over what the socket holds; every frame to a client is
// written whole; every monitor line goes to every client.
//
// Hostile and stuck clients. Who may connect is tcp_access.h's. A reading
// pass takes a bounded amount of a client's input (kPassBytes, at most
// kRequestsPerPass requests) and carries on in a later pass, so that one
// client's burst never keeps the radio ports and other clients waiting. A
// client whose answers wait unread (more than kPauseAt) is not read from
// until they have gone, and one that leaves more than kOutputBound unread -
// which only the monitor lines can do then - is closed. The system's send
// buffer of each connection is bounded too (kSystemSendBuffer), so that a
// stuck client pins little memory and is found out early. A refused request
// is answered with a refusal frame. Connections are numbered from a
// counter: a number is never given to a new connection while anything in
// the engine still refers to it, and once a connection is closing nothing
// more is done for it.
#pragma once

#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdint>
#include <map>
#include <string>

#include "engine/core/shared_routines.h"
#include "engine/host/tcp_access.h"
#include "engine/net/socket_events.h"
#include "engine/net/socket_frame_reader.h"
#include "engine/station/engine.h"
#include "engine/station/server_wiring.h"

namespace kvx {

class sockserver;

class SOCKWIN : public QObject {
 public:
  SOCKWIN(sockserver& server, QTcpSocket* socket, int32_t number);
  ~SOCKWIN() override;
  int32_t number() const { return number_; }
  const QHostAddress& peer() const { return peer_; }
  // Writes one frame whole; a client that stopped reading is closed once
  // what it left unread passes the bound. A broadcast (a monitor line for
  // every client) is handed to the system at once.
  void send(const std::vector<uint8_t>& frame, bool broadcast = false);
  // Ends the connection: at once (abort), or after what was written has
  // gone (a refusal that explains the close).
  void close(bool afterWrites = false);
  bool closing() const { return closing_; }

 private:
  void onRead();
  void pass();
  void schedulePass();
  void onWritten();
  void onClosed();
  // What the client has not read yet: written but not taken by the
  // system (after giving it all it takes).
  qint64 unread();
  std::string who() const;

  sockserver& server_;
  QTcpSocket* socket_;
  int32_t number_;
  QHostAddress peer_;
  quint16 peerPort_ = 0;
  SocketFrameReader reader_;
  bool closing_ = false;     // nothing more is done for this client
  bool gone_ = false;        // its registrations are gone
  bool passPosted_ = false;  // a pass is scheduled
  bool waitDrain_ = false;   // reading waits until the answers have gone
};

class sockserver : public QObject,
                   public SocketClientEvents,
                   public TcpService,
                   public MonitorObserver {
 public:
  // Input one pass takes, and requests it carries out, at most.
  static constexpr size_t kPassBytes = 64 * 1024;
  static constexpr size_t kRequestsPerPass = 256;
  // Unread answers beyond which a client's requests wait.
  static constexpr qint64 kPauseAt = 256 * 1024;
  // A client that leaves this much unread is closed.
  static constexpr qint64 kOutputBound = 1024 * 1024;
  // The system's send buffer of a client connection (the system may
  // double it): enough for a fast link, and little for one that is stuck.
  static constexpr size_t kSystemSendBuffer = 128 * 1024;

  sockserver(KISS& engine, TcpAccess access, QObject* parent = nullptr);
  ~sockserver() override;
  // Listens; false (after telling the operator) when the address or port
  // cannot be had. From then on it hears every monitor line.
  bool start();
  int clientCount() const { return int(clients_.size()); }
  quint16 port() const { return server_.serverPort(); }

  // TcpService: this server's encoding of the events, and what the
  // engine's summary shows.
  ClientEvents& clientEvents() override { return *this; }
  bool listening() const override { return server_.isListening(); }
  int connections() const override { return clientCount(); }
  // SocketClientEvents: one whole frame to a client.
  void sendFrame(int32_t socketIndex, const std::vector<uint8_t>& frame) override;
  // MonitorObserver: every monitor line to every client.
  void monitorPublished(const MonitorEvent& ev) override;

  KISS& engine() { return engine_; }
  void clientClosed(SOCKWIN* w);

 private:
  void onNewConnection();
  int32_t nextNumber();
  // A connection turned away: said on stderr, at most once a minute with
  // the count of those since.
  void turnedAway(const QHostAddress& peer, const char* why);

  KISS& engine_;
  TcpAccess access_;
  QTcpServer server_;
  std::map<int32_t, SOCKWIN*> clients_;
  std::map<QString, int> perAddress_;  // connections from each non-loopback address
  int32_t lastNumber_ = -1;
  std::vector<uint8_t> scratch_;
  int64_t turnedAwayAt_ = -1;
  int turnedAwaySince_ = 0;
};

}  // namespace kvx
