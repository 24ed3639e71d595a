// The data path of a connection window, and what can be plugged into it.
//
// A connection window (ConnectionSession) carries one conversation. Its
// bytes leave through a ConnectionCarrier: the AX.25 link through the
// engine by default, or a TCP socket that takes its place. What arrives
// comes back to the window as its events (ConnectionSession::event), from
// whichever carrier the connection runs on.
//
// Three kinds of handler can be plugged into a window's data path:
//   - a transfer (a YAPP file transfer): while it runs the window is in
//     state 12 and every received block goes to it instead of the pane;
//   - a script and the remote server: they see each received block after
//     the pane has shown it, the script first.
// A handler sends through the session it was given (ConnectionSession::
// sendData, appendText), may read its state, port and remote callsign, and
// is stepped every 200 ms by the desktop's timer. Plugins (below) are the
// factories the desktop calls when a block asks for a handler: a YAPP
// reception begins, or a station asks for the remote server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kvx::term {

class ConnectionSession;

// The far end of a connection as the window sees it.
class ConnectionCarrier {
 public:
  virtual ~ConnectionCarrier() = default;
  // Sends bytes on the connection. False when they could not be sent.
  virtual bool send(const uint8_t* p, size_t n) = 0;
  // Asks for the end of the connection; the end comes back as an event.
  virtual void disconnect() = 0;
  // Flow control: asks for a fresh count of the blocks still queued on
  // the connection, and gives the last count that came back.
  virtual void queryOutstanding() = 0;
  virtual int outstanding() const = 0;
  // True for a carrier that stands in for the AX.25 link (a TCP socket).
  virtual bool replacesLink() const { return false; }
};

// Something plugged into a window's data path.
class DataPathHandler {
 public:
  virtual ~DataPathHandler() = default;
  // A block received on the connection.
  virtual void received(const uint8_t* p, size_t n) = 0;
  // The desktop's 200 ms step.
  virtual void step() {}
  // The connection ended (the window is about to go idle); the handler
  // is dropped right after.
  virtual void connectionEnded() {}
  // A handler that is done says so; the window drops it at its next step
  // (a transfer: the window then returns to the connected state).
  virtual bool finished() const { return false; }
};

// The factories the desktop uses; an empty one means the feature is not
// there, and the block is shown as text.
struct DataPathPlugins {
  // A received block that begins with 0x05 0x01 starts a YAPP reception;
  // the handler gets that first block through received().
  std::function<std::unique_ptr<DataPathHandler>(ConnectionSession&)> yappReceiver;
  // A connected station whose block begins with "\REMOT" asks for the
  // remote server; the handler decides whether it is let in.
  std::function<std::unique_ptr<DataPathHandler>(ConnectionSession&)> remoteServer;
  // A script file attached to a window (the connect dialog's Run Script,
  // or the window's Run ScriptFile command).
  std::function<std::unique_ptr<DataPathHandler>(ConnectionSession&, const std::string& file)>
      script;
};

}  // namespace kvx::term
