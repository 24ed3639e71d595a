// The engine object KISS: start-up and shutdown of the packet engine, the
// received-frame path and the application service layer, over the
// components that hold the engine's state.
//
// Names. Some names in the engine are the ones the station's documents and
// its operators use, kept so they can be searched for; each is one of:
//   KISS          this class: the engine object (the window of kvxpe). Not
//                 the KISS protocol, whose framings are kiss::Framing in
//                 engine/ports/kiss_codec.h.
//   serialport    one radio or adapter port, whatever drives it
//                 (engine/ports/serialport.h).
//   AX25CLASS     one AX.25 connection (engine/core/ax25_link.h).
//   sockserver    the TCP interface's listener; SOCKWIN one of its client
//                 connections (engine/host/sockserver.h). Neither is a
//                 window here.
//   SetupWindow, CleanupWindow, Create, Tick, Receive, Stop, DeliverFrame,
//   Run           the start-up, shutdown and per-event operations under
//                 their historical names.
//   DDE           the local client interface (common/platform/dde.h).
//   "KISS id"     the first byte of every frame queued for a port.
//
// Components. KISS owns, each with its own state behind its own interface:
//   PortTable       the ports (port_table.h)
//   ClientRegistry  the clients, their callsigns and the topics
//                   (client_registry.h)
//   LinkTable       the links, their tick pass and what frames do to them
//                   (link_table.h)
//   MonitorPublisher the monitor lines and raw frames to their observers,
//                   over the pure buildMonitorLine (monitor_publisher.h,
//                   monitor_line_builder.h)
// The service layer (services.cpp, link_services.cpp) works on these and
// tells clients what happened as typed events (client_events.h); the DDE
// server and the socket server encode the events into their records. What
// KISS needs of its client interfaces and decoders is given to it at
// construction (EngineWiring); its ports see it only as a PortContext.
//
// Threads and locks. The user-interface thread handles every posted
// message (frames arrived, protocol ticks, links ended), the DDE and socket
// traffic and the two-minute timer while it holds the application mutex
// (AppMutex); each port thread holds the same mutex for a whole pass. The
// protocol timer thread only posts the tick to the user-interface thread,
// so the links and their table live on that one thread and have no lock.
// The other locks are always taken in this order, never the other way
// round:
//
//   AppMutex  ->  received-frame queue guard  ->  a port's transmit queue guard
//             ->  frame buffer pool
//
// (the user-interface thread holds the received-frame guard while it
// processes one frame, which may dispatch the frame to a link, which queues
// frames on the port).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "engine/station/client_events.h"
#include "engine/core/client_refusal.h"
#include "engine/station/client_registry.h"
#include "engine/core/frame_buffer.h"
#include "engine/core/link_table.h"
#include "engine/core/monitor_line.h"
#include "engine/ports/card_setup.h"
#include "engine/ports/port_context.h"
#include "engine/station/client_events.h"
#include "engine/station/client_registry.h"
#include "engine/station/monitor_publisher.h"
#include "engine/station/port_table.h"

namespace kvx {

class EngineHost;
class HeardTable;
class IpAdapter;

class KISS {
 public:
  // workDir: the working directory (no trailing slash). The wiring must
  // outlive the engine; without one the engine has no client interface
  // and shows every payload plainly.
  KISS(EngineHost& host, std::string workDir, EngineWiring& wiring = noWiring());
  ~KISS();
  KISS(const KISS&) = delete;
  KISS& operator=(const KISS&) = delete;

  // Start-up, in order: language, settings, ports, DDE names, timers, SMACK
  // probes and parameter requests, the TCP listener.
  void SetupWindow();
  // Shutdown, in order: timers, links, ports, clients, DDE names.
  void CleanupWindow();

  // Message 999: process one frame of the received-frame queue.
  void onFrameArrived();
  // Message 1000: a link reported its end.
  void onLinkEnded(uint32_t linkId);
  // The protocol tick and the two-minute pass (timer 201), both on the
  // user-interface thread.
  void protocolTick();
  void selfAdjustPass();

  // Appends a frame to the received-frame queue and posts message 999
  // (port threads).
  void deliverFrame(const uint8_t* frame, size_t len, int port, bool transmitted);
  // Processes one frame: bytes from the KISS id on, as a port delivered it.
  void processFrame(const uint8_t* frame, size_t len, int port, bool echo);

  // ---- application services: clients ----
  // Every refusal below is the answer to the client that asked; what it
  // means is refusalText's, and tellRefusal says it to the operator.
  //
  // The new record's index, or -1 when the table (a socket client's share
  // of it) is full.
  int addDdeClient(uint32_t conversation, uint32_t topicId);
  int addSocketClient(int32_t socketIndex);
  // Registers a callsign for every record of a DDE conversation.
  Refusal registerDdeCallsign(const char* call, uint32_t conversation);
  // A socket client's 'X': a new record of the connection, and the callsign
  // for each of its records.
  Refusal registerSocket(const char* call, int32_t socketIndex);
  // The callsign for every record the socket connection has (false when
  // refused).
  bool registerSocketCallsign(const char* call, int32_t socketIndex);
  // The records of a socket connection with this callsign go, and the links
  // the connection owns are released.
  void unregisterSocketCallsign(int32_t socketIndex, const char* call);
  // A DDE conversation ended / a socket connection closed: its records go,
  // its links are released as a disconnect request would (a DISC, then
  // their removal), and the topics it held or registered and nobody uses.
  void removeDdeClient(uint32_t conversation);
  void removeSocketClient(int32_t socketIndex);
  // A client's topic (kind 'X'), registered by client record registrant.
  Refusal registerTopic(const char* name, uint32_t registrant = 0);
  // A data conversation on the topic was refused: the topic goes unless a
  // conversation holds it, so that refusals do not use the list up.
  void topicRefused(uint32_t topicId);

  // ---- application services: links (own = a registered callsign) ----
  // socket: the socket connection that asks, which must have registered
  // own and own the link; -1 for a local client, for which the link must
  // belong to the client that holds own.
  Refusal connect(const char* own, const char* remote, int port, uint8_t pid, int32_t socket = -1);
  // digis: count byte, then count 10-byte callsign fields (at most 8).
  Refusal connectVia(const char* own, const char* remote, int port, const uint8_t* digis,
                     size_t len, int32_t socket = -1);
  Refusal disconnect(const char* own, const char* remote, int port, int32_t socket = -1);
  Refusal sendData(const char* own, const char* remote, int port, const uint8_t* data, size_t len,
                   int32_t socket = -1);
  // The data requests waiting on a link, to its owner: the status form (a
  // record of kind 'M', local clients only) or the form of kind 'Y'.
  Refusal outstanding(const char* own, const char* remote, int port, bool statusForm,
                      int32_t socket = -1);
  // The link with these callsigns on this port, or -1.
  int findLink(const char* own, const char* remote, int port) const;
  // A frame heard for a registered callsign, to its link (made when there
  // is none); via is the heard path.
  void dispatchToLink(const uint8_t* frame, size_t len, int port, const std::string& via,
                      bool dama);
  // Drops link i (no frame goes out).
  void removeLink(int index);
  void destroyAllLinks();

  // ---- application services: frames without a link, queries ----
  Refusal sendUnproto(const char* to, const char* from, const uint8_t* text, size_t len, int port);
  // data: digipeater list (count byte, 10-byte fields) and the text.
  Refusal sendUnprotoVia(const char* to, const char* from, const uint8_t* data, size_t len,
                         int port);
  // bytes: any first byte (it becomes the port's KISS id), then the frame.
  Refusal sendRaw(const uint8_t* bytes, size_t len, int port);
  // The one rule for a frame a client wants on the air (the socket and
  // local interfaces, the KISS server): the port must be a running radio
  // port whose queue has room for clients, the frame (AX.25, without KISS
  // byte, flags or FCS) at least two addresses and a control byte and at
  // most what a frame buffer holds. transmitFrame queues it when the
  // answer is None.
  Refusal transmitCheck(int port, size_t frameLen) const;
  Refusal transmitFrame(int port, const uint8_t* frame, size_t len);
  // The heard list of a port to the client registered as own.
  Refusal heardList(int port, const char* own);
  // The heard table of radio port p, or null.
  const HeardTable* heardTable(int port) const;
  // The IP adapter of the adapter port (dial-up or Ethernet), or null.
  IpAdapter* ipAdapter() const;
  // The port list text: "%d;" then one item per port. Kept from one call
  // to the next while no port changes between active and idle: clients
  // may ask for it as often as they like without a file read each time.
  std::string portList() const;

  // The own-call notice ("*** DISCONNECTED With Station" and the client's
  // own callsign) to client record c.
  void notifyOwnCall(int clientIndex, int port, const char* remote);

  // Something refused or dropped that concerns no one client: one line on
  // stderr.
  void refuse(const char* what);
  // "<what> longer than a frame holds (at most <limit> bytes)".
  static std::string tooLong(const std::string& what, size_t limit);
  // A client's request refused: one stderr line the first time for this
  // client (clientKey, as its interface numbers it) and reason, and the
  // operator's notice line (the latest refusal) every time. who names the
  // client ("TCP client 4 (10.0.0.7:4711)"), about what it asked.
  void tellRefusal(uint64_t clientKey, const std::string& who, Refusal r, const std::string& about);
  // The client is gone: its refusals are said again should its key come
  // back.
  void forgetRefusals(uint64_t clientKey);
  // Something the operator should know that nobody need answer (a
  // client's refusal, a fault of the local interface): a line on stderr
  // and the notice line.
  void tellOperator(const std::string& line);
  // Where the operator's notice line is shown (the engine window sets it
  // while it lives); it holds the latest notice, which stays readable.
  void setNoticeObserver(std::function<void(const std::string&)> o) {
    noticeObserver_ = std::move(o);
  }
  const std::string& lastNotice() const { return lastNotice_; }

  // ---- the components ----
  const PortTable& portTable() const { return ports_; }
  PortTable& portTable() { return ports_; }
  serialport* radioPort(int p) const { return ports_.radio(p); }
  const ClientRegistry& clients() const { return clients_; }
  const LinkTable& linkTable() const { return links_; }
  LinkTable& linkTable() { return links_; }
  MonitorPublisher& monitor() { return monitor_; }
  GuardedQueue& receivedFrames() { return receivedFrames_; }

  // ---- settings read at start-up, paths, host ----
  bool gmt() const { return gmt_; }
  void setGmt(bool on) { gmt_ = on; }
  int tickMs() const { return tickMs_; }
  int monitorFormat() const { return monitorFormat_; }
  void setMonitorFormat(int f) { monitorFormat_ = f; }
  // The keys of the main settings file links are made with (read at
  // start-up; their defaults before).
  void setLinkSettings(const LinkSettings& s) { linkSettings_ = s; }
  const std::string& workDir() const { return workDir_; }
  const std::string& mainSettingsPath() const { return mainIni_; }
  EngineHost& host() { return host_; }
  // The TCP interface, for the summary.
  bool tcpActive() const { return wiring_.tcpActive(); }
  int tcpConnections() const { return wiring_.tcpConnections(); }

  // What the ports see of the engine, and where their tray icons go (the
  // engine's window sets it while it shows them).
  PortContext& portContext() { return portSide_; }
  void setIconObserver(PortIconObserver* o) { iconObserver_ = o; }
  PortIconObserver* iconObserver() const { return iconObserver_; }

  // The wiring of an engine without client interfaces.
  static EngineWiring& noWiring();

 private:
  // The engine as its ports see it.
  class PortSide : public PortContext {
   public:
    explicit PortSide(KISS& k) : k_(k) {}
    void deliverFrame(const uint8_t* frame, size_t len, int port, bool transmitted) override {
      k_.deliverFrame(frame, len, port, transmitted);
    }
    void postQuit(int code) override;
    void exitNow(int code) override;
    void tell(const std::string& text, const std::string& caption) override;
    serialport* portNumbered(int number) override;
    PortIconObserver* icons() override { return k_.iconObserver_; }
    FamilyRecords& cardFamilies() override { return k_.families_; }

   private:
    KISS& k_;
  };

  // Makes and starts the port of one settings file.
  std::unique_ptr<serialport> makePort(const std::string& portFile, int number);
  // Removes client record i and what depends on it.
  void removeClient(int index);
  // Releases every link for which owned holds: the owner is forgotten, a
  // link that is up or being made sends its DISC and goes when it ends,
  // others go at once.
  void releaseLinks(const std::function<bool(const LinkEntry&)>& owned);
  // The link request's checks: own is a registered callsign of the client
  // that asks (its record index in client) and, when the link exists
  // (link >= 0), that client owns it.
  Refusal linkRequest(const char* own, const char* remote, int port, int32_t socket, int& client,
                      int& link) const;
  // A link for a frame heard for a registered callsign (status New); via
  // is the heard path. Gives the index or -1.
  int linkForIncomingFrame(const uint8_t* frame, size_t len, int port, const std::string& via);
  // The notices and connected data of a link, to its owner.
  void notifyLinkOwner(int linkIndex, Notice n);
  void deliverConnectedData(int linkIndex, const uint8_t* data, size_t len);
  ClientEvents* eventsFor(int clientIndex);

  EngineHost& host_;
  EngineWiring& wiring_;
  std::string workDir_;
  std::string mainIni_;
  PortSide portSide_{*this};

  bool gmt_ = false;
  int tickMs_ = 100;
  int monitorFormat_ = 0;
  LinkSettings linkSettings_;

  PortTable ports_;
  FamilyRecords families_;
  ClientRegistry clients_;
  LinkTable links_;
  MonitorPublisher monitor_;
  MonitorLine line_;  // the line being built (kept: it is large)
  GuardedQueue receivedFrames_;
  PortIconObserver* iconObserver_ = nullptr;
  bool timersRunning_ = false;
  // The refusals said on stderr, per client key: one bit per reason.
  std::unordered_map<uint64_t, uint32_t> refusalsSaid_;
  std::function<void(const std::string&)> noticeObserver_;
  std::string lastNotice_;
  // The port list and the active ports it was made for (bit per port).
  mutable std::string portList_;
  mutable uint32_t portListActive_ = 0xFFFFFFFF;
};

}  // namespace kvx
