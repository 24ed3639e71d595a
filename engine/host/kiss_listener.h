// The KISS server on the engine's thread: a TCP listener (one connection
// addresses every radio port by the KISS port nibble) and, when asked for,
// one pty per radio port. The rules of the protocol live in KissServer;
// this file moves bytes between it and the sockets and ptys, and keeps what
// waits for a slow reader bounded.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/platform/pty.h"
#include "engine/net/kiss_server.h"

namespace kvx {

// The engine side: where the frames clients send go.
class KissRadio {
 public:
  virtual ~KissRadio() = default;
  virtual KissRefusal transmit(int port, const uint8_t* frame, size_t len) = 0;
};

class KissListener : public QObject, private KissServerHost {
 public:
  // A TCP client with more than this waiting for it is closed.
  static constexpr qint64 kBacklogBound = 1024 * 1024;
  // What may wait for a pty nobody reads; beyond it heard frames are
  // dropped, as a TNC whose buffer is full drops them.
  static constexpr size_t kPtyBacklog = 64 * 1024;
  static constexpr int kMaxClients = 100;

  KissListener(KissRadio& radio, int ports, KissServerSettings settings, QObject* parent = nullptr);
  ~KissListener() override;

  // Listens and opens the ptys. Each line of what it did (or could not do)
  // goes to lines, for the start-up summary; false when nothing could be
  // offered. The engine carries on without the server either way.
  bool start(std::vector<std::string>& lines);

  // A frame heard on a radio port (AX.25 frame, no flags, no FCS).
  void frameHeard(int port, const uint8_t* frame, size_t len) {
    server_.frameHeard(port, frame, len);
  }

  quint16 tcpPort() const { return tcp_.serverPort(); }
  std::vector<std::string> ptyPaths() const;
  int clientCount() const { return server_.clientCount(); }

 private:
  struct PtyPort {
    Pty pty;
    int client = 0;
    std::unique_ptr<QSocketNotifier> readable, writable;
    std::string backlog;
    uint64_t dropped = 0;
  };

  void onNewConnection();
  void onReadable(int client, QTcpSocket* s);
  void dropSocket(int client, const char* why);
  void readPty(PtyPort& p);
  void flushPty(PtyPort& p);

  // KissServerHost
  KissRefusal transmit(int port, const uint8_t* frame, size_t len) override;
  void write(int client, const uint8_t* bytes, size_t len) override;
  void log(const std::string& line) override;

  KissRadio& radio_;
  int ports_;
  KissServerSettings settings_;
  KissServer server_;
  QTcpServer tcp_;
  std::map<int, QTcpSocket*> sockets_;
  std::vector<std::unique_ptr<PtyPort>> ptys_;
};

}  // namespace kvx
