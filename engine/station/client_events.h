// What the service layer tells its clients, as typed events, and the
// interfaces that carry them: the DDE server encodes each event into its
// records and advises, the socket server into socket frames. The service
// layer chooses the client and the event; how it travels is the server's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/core/heard_table.h"
#include "engine/station/client_registry.h"

namespace kvx {

// The notices of the service layer.
enum class Notice { ConnectedIn, ConnectedOut, Disconnected, RetryOut, OwnCall };

struct NoticeEvent {
  int port;
  Notice notice;
  std::string_view text;  // the notice text, ending in CR
  // The callsign fields of a socket frame: the remote station and none for
  // a link's notice, the client's own callsign (and the remote station
  // when the notice answers a disconnect) for the own-call notice.
  const char* from;
  const char* to;
};

struct DataEvent {
  int port;
  const char* remote;  // the station it came from
  const char* own;     // the callsign of the link it came on
  const uint8_t* data;
  size_t length;
};

struct OutstandingEvent {
  int port;
  // The status form (a record of kind 'M', local clients only), else the
  // form of kind 'Y'.
  bool statusForm;
  const char* own;  // the callsigns as the request gave them
  const char* remote;
  const char* linkRemote;  // the link's remote station
  size_t count;            // I-frame payloads waiting on the link
};

class ClientEvents {
 public:
  virtual ~ClientEvents() = default;
  virtual void notice(const ClientRecord& c, const NoticeEvent& e) = 0;
  // Connected data received on one of the client's links.
  virtual void connectedData(const ClientRecord& c, const DataEvent& e) = 0;
  // The heard table of a port, in table order, empty entries included.
  virtual void heardList(const ClientRecord& c, int port, const HeardTable& heard) = 0;
  virtual void outstanding(const ClientRecord& c, const OutstandingEvent& e) = 0;
  // A client record is gone: nothing kept for it is wanted any more.
  virtual void clientRemoved(const ClientRecord& /*c*/) {}
};

// Decoders of higher protocols inside monitored frames.
class MonitorDecoders;

// What the engine object is given at construction to reach its client
// interfaces and decoders. Each has a do-nothing default, which is what an
// engine without that interface (a test, a tool) gets.
class EngineWiring {
 public:
  virtual ~EngineWiring() = default;
  // The local client interface: its names and service (start-up), the end
  // of its conversations and the withdrawal of its names (shutdown). False
  // from registerLocalNames when a name could not be made or registered
  // (after telling the operator).
  virtual bool registerLocalNames() { return true; }
  virtual void endLocalConversations() {}
  virtual void unregisterLocalNames() {}
  // The TCP interface: started at the end of start-up when enabled; false
  // when it could not listen (after telling the operator).
  virtual bool startTcp() { return false; }
  virtual bool tcpActive() const { return false; }
  virtual int tcpConnections() const { return 0; }
  // Where the events of a client go: its DDE server or socket server.
  virtual ClientEvents* eventsFor(const ClientRecord& /*c*/) { return nullptr; }
  // The last client record is gone (the monitor and raw-frame advise loops
  // are forgotten).
  virtual void clientsGone() {}
  // The decoders of monitored payloads; none shows every payload plainly.
  virtual MonitorDecoders* decoders() { return nullptr; }
};

}  // namespace kvx
