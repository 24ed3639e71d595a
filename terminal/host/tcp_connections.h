// Plain TCP connections of the connection windows (the connect dialog's
// last port entry, "TCP/IP Socket"): the socket stands in for the AX.25
// link as the window's carrier (data_path.h), so typed lines, text files,
// YAPP, scripts and the remote server run over it unchanged.
//
// A connection is opened with the host text of the callsign box (a name,
// looked up without blocking, or an address) and the port of the via
// field (23 when it is empty). Everything runs on the GUI thread from the
// event loop:
//   connected      ConnectedOut on the window (state 8);
//   data           Data events of at most 999 bytes;
//   peer closes    Disconnected ("*** Disconnected Fm <host>");
//   operator, or a script or the remote server, disconnects: the socket
//                  is closed after what was sent has gone out, and
//                  Disconnected follows from the event loop (never from
//                  inside the call, so a handler that asks for it is
//                  not destroyed under its own feet);
//   failure while connecting (no such host, refused, no answer within
//                  the time-out): the window says which, then RetryOut
//                  returns it to idle;
//   failure while connected (reset, broken): said, then Disconnected.
// A peer that sends without end cannot flood the terminal: the socket
// reads at most kReadBuffer bytes ahead (TCP holds the rest back), and
// each turn of the event loop hands the window at most kBurst blocks, so
// the operator's input is served in between. The window's pane bounds
// what is shown.
#pragma once

#include <QObject>
#include <QTimer>
#include <string>

namespace kvx::term {

class ConnectionSession;
class TcpConnection;

class TcpConnections {
 public:
  // Bytes the socket reads ahead of the window, and blocks per turn.
  static constexpr qint64 kReadBuffer = 64 * 1024;
  static constexpr int kBurst = 16;
  static constexpr int kBlock = 999;
  // The outstanding count the windows' flow control sees: bytes not yet
  // written, in blocks of this many.
  static constexpr int kCountedBlock = 256;
  static constexpr int kDefaultTimeoutMs = 30000;

  explicit TcpConnections(int connectTimeoutMs = kDefaultTimeoutMs);
  // Ends every connection at once; the windows are not told (the program
  // is closing).
  ~TcpConnections();
  TcpConnections(const TcpConnections&) = delete;
  TcpConnections& operator=(const TcpConnections&) = delete;

  // Opens a connection for a window that the connect procedure has made
  // ready (state 5); the window hears the outcome as its events.
  void open(ConnectionSession& s, const std::string& host, const std::string& port);
  // Connections alive, lingering ones included.
  size_t count() const;

 private:
  friend class TcpConnection;
  QObject root_;
  int timeoutMs_;
};

// The port of a via text: 23 when it is empty or starts with a blank; 0
// when it is no port number.
int tcpPort(const std::string& via);

}  // namespace kvx::term
