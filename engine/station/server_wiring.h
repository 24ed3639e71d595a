// The wiring of an engine with its client interfaces: the DDE server for
// conversations, a TCP interface for socket clients, the monitor decoders.
// kvxpe and the tests that want a whole engine set one up; the engine is
// given it at construction, the servers are put in once they exist.
#pragma once

#include <functional>

#include "engine/station/client_events.h"
#include "engine/station/dde_server.h"

namespace kvx {

// What the engine asks of its TCP interface: the events of socket clients,
// and for its summary whether it listens and how many connections it has.
class TcpService {
 public:
  virtual ~TcpService() = default;
  virtual ClientEvents& clientEvents() = 0;
  virtual bool listening() const = 0;
  virtual int connections() const = 0;
};

class ServerWiring : public EngineWiring {
 public:
  DdeServer* dde = nullptr;
  // Starts the TCP interface (the end of start-up, when it is enabled):
  // gives it, or null when it could not listen.
  std::function<TcpService*()> startTcpService;
  TcpService* tcp = nullptr;
  // Where socket clients' events go while there is no TCP service (tests).
  ClientEvents* socketEvents = nullptr;
  MonitorDecoders* monitorDecoders = nullptr;

  bool registerLocalNames() override { return !dde || dde->registerNames(); }
  void endLocalConversations() override {
    if (dde) dde->disconnectConversations();
  }
  void unregisterLocalNames() override {
    if (dde) dde->unregisterNames();
  }
  bool startTcp() override {
    if (startTcpService) tcp = startTcpService();
    return tcp != nullptr;
  }
  bool tcpActive() const override { return tcp && tcp->listening(); }
  int tcpConnections() const override { return tcp ? tcp->connections() : 0; }
  ClientEvents* eventsFor(const ClientRecord& c) override {
    if (c.socket) return tcp ? &tcp->clientEvents() : socketEvents;
    return dde;
  }
  void clientsGone() override {
    if (dde) dde->clientsGone();
  }
  MonitorDecoders* decoders() override { return monitorDecoders; }
};

}  // namespace kvx
