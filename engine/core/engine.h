// The engine object KISS: the one object that holds all engine state -
// radio ports, client table, link table, DDE topics, the monitor and
// raw-frame records - and runs start-up, the received-frame path, the
// application services and shutdown.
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

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/protocol/dde_records.h"
#include "engine/core/frame_buffer.h"
#include "engine/core/link_table.h"
#include "engine/core/monitor_line.h"
#include "engine/ports/card_setup.h"
#include "engine/ports/port_context.h"

namespace kvx {

class EngineHost;
class serialport;
class IpAdapter;
class AX25CLASS;
class sockserver;

constexpr int kMaxRadioPorts = 10;
constexpr int kPortSlots = 12;
constexpr int kDialupSlot = 10;
constexpr int kTcpipSlot = 11;
constexpr int kAdapterPortNumber = 255;
constexpr int kMaxClients = 100;
constexpr int kMaxTopics = 50;
using protocol::kRecordSize;
constexpr const char* kEngineTitle = "KVX Packet Eng";
constexpr const char* kUnregisteredCall = "#########";

constexpr uint32_t kNoTopic = 0xFFFFFFFF;
constexpr uint32_t kHumanTopicId = 0;  // "QQ0KVX HUMAN", topic 0
constexpr const char* kHumanTopic = protocol::kMonitorTopic;

// One entry of the DDE topic list. Topics are known by a number that stays
// theirs while other topics come and go (the list moves down when one is
// removed).
struct TopicEntry {
  std::string name;
  uint32_t id = kNoTopic;
};

// One client of the service layer: a DDE conversation or a registration
// made over a socket connection.
struct ClientRecord {
  uint32_t conversation = 0;              // DDE conversation, 0 for a socket client
  char callsign[10] = "#########";        // registered callsign text
  uint32_t topic = kNoTopic;              // topic id of the conversation, none for a socket client
  uint8_t dataRecord[kRecordSize] = {0};  // where data records are built
  uint8_t statusRecord[protocol::kStatusRecordSize] = {0};  // where status records are built
  FrameQueue recordQueue;                                   // data records waiting to be fetched
  uint8_t socket = 0;                                       // 1 for a socket client
  int32_t socketIndex = -1;                                 // socket connection number, -1 for DDE
};

// Records that the engine publishes: the monitor record (a monitor line) and
// the raw-frame record (a frame as heard or sent). Observers are the DDE
// server, the socket server and the console monitor of a headless engine;
// they run on the user-interface thread, inside the frame's processing.
struct MonitorEvent {
  int port;
  char kind;  // 'I', 'S', 'U' or 'T'
  const char* fromCall;
  const char* toCall;
  const char* line;  // NUL-terminated
  size_t length;
};
class EngineObserver {
 public:
  virtual ~EngineObserver() = default;
  virtual void monitorPublished(const MonitorEvent&) {}
  // The raw-frame record, published when rawAdvise is set.
  virtual void rawPublished(const uint8_t* /*record*/, size_t /*size*/) {}
};

// How the service layer reaches its clients: DDE advises (the DDE server)
// and socket frames (the socket server).
class ClientDelivery {
 public:
  virtual ~ClientDelivery() = default;
  // Posts an advise for (topic, item); the server's ADVREQ for each
  // advising conversation runs before it returns. False when it failed.
  virtual bool postAdvise(uint32_t /*topicId*/, protocol::Item) { return true; }
  // Sends one socket frame (header fields and data) to a socket client.
  virtual void sendSocketFrame(int32_t /*socketIndex*/, uint8_t /*port*/, char /*kind*/,
                               const char* /*fromCall*/, const char* /*toCall*/,
                               const uint8_t* /*data*/, size_t /*len*/) {}
};

// The notices of the service layer.
enum class Notice { ConnectedIn, ConnectedOut, Disconnected, RetryOut, OwnCall };

// Decoders of higher protocols inside monitored frames (PIDs 0x01, 0xCC,
// 0xCD, 0xCE, 0xCF). Without one installed the payload is shown plainly.
class MonitorDecoders;

class KISS {
 public:
  // workDir: the working directory (no trailing slash).
  KISS(EngineHost& host, std::string workDir);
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
  // (port threads, DeliverFrame).
  void deliverFrame(const uint8_t* frame, size_t len, int port, bool transmitted);

  // ---- application services ----
  // Client registry. The add functions give the new index, or -1 when the
  // table is full (the operator is told).
  int addDdeClient(uint32_t conversation, uint32_t topicId);
  int addSocketClient(int32_t socketIndex);
  // Registers a callsign for every record of a DDE conversation, or of a
  // socket connection. False when another client holds it (ALREADYAPP box)
  // or it does not fit its field.
  bool registerDdeCallsign(const char* call, uint32_t conversation);
  bool registerSocketCallsign(const char* call, int32_t socketIndex);
  void unregisterSocketCallsign(int32_t socketIndex, const char* call);
  // A DDE conversation ended / a socket connection closed.
  void removeDdeClient(uint32_t conversation);
  void removeSocketClient(int32_t socketIndex);
  void removeClient(int index);
  // Drops every link a socket connection owns (no frames are sent).
  void removeLinksOfSocket(int32_t socketIndex);
  // Topics: register a name (kind 'X'), look one up by name.
  bool registerTopic(const char* name);
  uint32_t findTopic(const char* name) const;
  const TopicEntry* topicAt(int index) const;

  // Links (own = a registered callsign).
  int findLink(const char* own, const char* remote, int port) const;
  void connect(const char* own, const char* remote, int port, uint8_t pid);
  // digis: count byte, then count 10-byte callsign fields (at most 8).
  void connectVia(const char* own, const char* remote, int port, const uint8_t* digis, size_t len);
  // A link for a frame heard for a registered callsign (status new); via is
  // the heard path, last digipeater first after reversal. Gives the index
  // or -1.
  int linkForIncomingFrame(const uint8_t* frame, size_t len, int port, const std::string& via);
  void disconnect(const char* own, const char* remote, int port);
  void sendData(const char* own, const char* remote, int port, const uint8_t* data, size_t len);
  void removeLink(int index);

  // Frames without a link.
  void sendUnproto(const char* to, const char* from, const uint8_t* text, size_t len, int port);
  // data: digipeater list (count byte, 10-byte fields) and the text.
  void sendUnprotoVia(const char* to, const char* from, const uint8_t* data, size_t len, int port);
  void sendRaw(const uint8_t* bytes, size_t len, int port);

  // Queries.
  void outstandingStatus(const char* own, const char* remote, int port);  // kind 'M'
  void outstandingY(const char* own, const char* remote, int port);       // kind 'Y'
  void heardListDde(int port, const char* own);
  void heardListSocket(int port, int32_t socketIndex);

  // Notices and connected data.
  void notifyLinkOwner(int linkIndex, Notice n);
  void notifyOwnCall(int clientIndex, int port, const char* remote);
  void deliverConnectedData(int linkIndex, const uint8_t* data, size_t len);

  // A request refused for bad input: one line on stderr, so that a
  // headless engine shows it too (clients get no answer for a refusal).
  void refuse(const char* what);

  // The DDE server delivers advises, the socket server socket frames.
  void setDelivery(ClientDelivery* d) { fanout_.dde = d; }
  void setSocketDelivery(ClientDelivery* d) { fanout_.socket = d; }
  ClientDelivery& delivery() { return fanout_; }

  // Link side of the received-frame path and of shutdown.
  void dispatchToLink(const uint8_t* frame, size_t len, int port, const std::string& via,
                      bool dama);
  void destroyAllLinks();
  // The client registered with this callsign (letter case ignored), or -1.
  int findClientByCall(const char* call) const;

  // Process one frame: bytes from the KISS id on, as a port delivered it.
  void processFrame(const uint8_t* frame, size_t len, int port, bool echo);

  // The port list text: "%d;" then one item per port.
  std::string portList() const;

  // The links (read-only for the windows; the service layer changes them).
  const LinkTable& linkTable() const { return links_; }
  LinkTable& linkTable() { return links_; }
  // The keys of the main settings file links are made with (read at
  // start-up; their defaults before).
  void setLinkSettings(const LinkSettings& s) { linkSettings_ = s; }

  // Paths.
  const std::string& workDir() const { return workDir_; }
  const std::string& mainSettingsPath() const { return mainIni_; }
  EngineHost& host() { return host_; }
  // What the ports see of the engine.
  PortContext& portContext() { return portSide_; }

  // Observers (not owned).
  void addObserver(EngineObserver* o);
  void removeObserver(EngineObserver* o);
  void setIconObserver(PortIconObserver* o) { iconObserver_ = o; }
  PortIconObserver* iconObserver() const { return iconObserver_; }
  void setDecoders(MonitorDecoders* d) { decoders_ = d; }

  // Hooks filled by the DDE and socket servers; start-up runs without them.
  std::function<bool()> registerDdeNames;               // step 7; false: a name failed
  std::function<void()> unregisterDdeNames;             // shutdown step 5
  std::function<void()> disconnectClientConversations;  // shutdown step 4
  std::function<bool()> startSocketServer;              // step 11

  // ---- state (the Part's members, in their order) ----
  uint8_t GMT = 0;
  int topicCount = 1;
  uint8_t monitorAdvise = 0;
  uint8_t rawAdvise = 0;
  uint8_t monitorRecord[kRecordSize] = {0};
  uint8_t rawRecord[kRecordSize] = {0};
  int tickMs = 100;
  std::array<ClientRecord, kMaxClients> clients;
  int clientCount = 0;
  std::array<TopicEntry, kMaxTopics> topics;
  std::array<serialport*, kPortSlots> ports{};
  int portCount = 0;  // radio ports
  MonitorLine line;
  char lineKind = 'S';
  char fromCall[10] = {0};
  char toCall[10] = {0};
  sockserver* socketServer = nullptr;
  int socketCount = 0;

  int monitorFormat = 0;
  GuardedQueue receivedFrames;

  serialport* radioPort(int p) const {
    return (p >= 0 && p < portCount) ? ports[size_t(p)] : nullptr;
  }
  // The IP adapter of the adapter port (dial-up or Ethernet), or null.
  IpAdapter* ipAdapter() const;

 private:
  void publish(int port);
  void updateHeard(serialport* port, const char* call, int64_t t);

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
  serialport* makePort(const std::string& portFile, int number);

  EngineHost& host_;
  PortSide portSide_{*this};
  FamilyRecords families_;
  std::string workDir_;
  std::string mainIni_;
  std::vector<EngineObserver*> observers_;
  PortIconObserver* iconObserver_ = nullptr;
  MonitorDecoders* decoders_ = nullptr;
  struct Fanout : ClientDelivery {
    ClientDelivery* dde = nullptr;
    ClientDelivery* socket = nullptr;
    bool postAdvise(uint32_t topic, protocol::Item item) override {
      return dde ? dde->postAdvise(topic, item) : true;
    }
    void sendSocketFrame(int32_t s, uint8_t port, char kind, const char* from, const char* to,
                         const uint8_t* data, size_t len) override {
      if (socket) socket->sendSocketFrame(s, port, kind, from, to, data, len);
    }
  };
  Fanout fanout_;
  ClientDelivery* delivery_ = &fanout_;
  uint32_t nextTopicId_ = 1;
  // The links, and the keys of the main settings file they are made with.
  LinkTable links_;
  LinkSettings linkSettings_;
  bool timersRunning_ = false;
};

}  // namespace kvx
