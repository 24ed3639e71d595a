#include "engine/core/engine.h"

#include <algorithm>
#include <cstdio>

#include "common/platform/message_box.h"
#include "common/platform/profile.h"
#include "common/platform/runtime.h"
#include "engine/core/ax25_codec.h"
#include "engine/core/engine_host.h"
#include "engine/core/main_settings.h"
#include "engine/core/shared_routines.h"
#include "engine/ports/serialport.h"

namespace kvx {

KISS::KISS(EngineHost& host, std::string workDir)
    : host_(host), workDir_(std::move(workDir)), mainIni_(workDir_ + "/KVXPE.INI") {
  // The constructor's part: empty link table, one topic, no advise loops,
  // no socket server.
  topics[0] = {kHumanTopic, kHumanTopicId};
  topicCount = 1;
  monitorAdvise = rawAdvise = 0;
  socketServer = nullptr;
  socketCount = 0;
}

KISS::~KISS() {
  // Ports left over when set-up was cut short (CleanupWindow ran or not).
  for (serialport*& p : ports) {
    delete p;
    p = nullptr;
  }
}

void KISS::addObserver(EngineObserver* o) {
  if (std::find(observers_.begin(), observers_.end(), o) == observers_.end())
    observers_.push_back(o);
}

void KISS::removeObserver(EngineObserver* o) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), o), observers_.end());
}

void KISS::SetupWindow() {
  // 1. The received-frame queue and its guard exist with the object.
  // 2. Language and help file.
  chooseLanguage(workDir_, mainIni_, userLanguageId());
  // 3. An empty received-frame queue, and no card family in use yet.
  receivedFrames.clear();
  families_.clear();

  // 4. Main settings, GMT and MONITORFORMAT written back.
  int wanted = profile::getInt("MAIN", "PORTS", 0, mainIni_);
  tickMs = profile::getInt("TNC", "TIMER", 100, mainIni_);
  if (tickMs < 1) tickMs = 100;  // a tick period must be a period
  GMT = profile::getInt("TNC", "GMT", 0, mainIni_) != 0;
  profile::writeString("TNC", "GMT", GMT ? "1" : "0", mainIni_);
  monitorFormat = profile::getInt("TNC", "MONITORFORMAT", 0, mainIni_);
  linkSettings_ = readLinkSettings(mainIni_);
  // A settings file that cannot be read or written is reported by the
  // settings layer, once.
  profile::writeString("TNC", "MONITORFORMAT", std::to_string(monitorFormat), mainIni_);

  if (wanted > kMaxRadioPorts) {
    messageBox("KVXPE.INI asks for " + std::to_string(wanted) +
                   " radio ports; the engine runs the first 10.",
               kEngineTitle, MB_OK | MB_ICONINFORMATION);
    wanted = kMaxRadioPorts;
  }
  if (wanted < 0) wanted = 0;

  // 5. One port object per port file, a second's pause after each. A stop
  // asked for meanwhile (a signal) ends start-up here: what was made is
  // taken down by the shutdown, in its order.
  for (int n = 0; n < wanted; ++n) {
    if (host_.stopRequested()) return;
    char name[32];
    std::snprintf(name, sizeof name, "/port%d.ini", n);
    serialport* p = makePort(workDir_ + name, n);
    ports[size_t(n)] = p;
    portCount = n + 1;
    host_.pause(1000);
    portTimersToTicks(p->params);
  }
  if (host_.stopRequested()) return;

  // 6. The adapter port: dial-up wins over TCP/IP.
  ports[size_t(kDialupSlot)] = nullptr;
  ports[size_t(kTcpipSlot)] = nullptr;
  if (profile::getInt("MAIN", "DIALUP", 0, mainIni_) != 0)
    ports[size_t(kDialupSlot)] = makePort(workDir_ + "/kvxDialup.ini", kAdapterPortNumber);
  else if (profile::getInt("MAIN", "TCPIP", 0, mainIni_) != 0)
    ports[size_t(kTcpipSlot)] = makePort(workDir_ + "/kvxtcpip.ini", kAdapterPortNumber);

  // 7. DDE names (the DDE server fills this in). Deviation: a start that
  // fails ends with status 1, not 0, so that whoever started the engine
  // (a service manager, a script) sees the failure; the same below.
  if (registerDdeNames && !registerDdeNames()) host_.postQuit(1);

  // 8. The protocol timer.
  const std::string timerFail =
      message("KISSMSG", "TIMERFAIL", "No Available Timers!\\nApplication Terminates !");
  if (!host_.startProtocolTimer(tickMs, [this] { protocolTick(); })) {
    messageBox(timerFail, kEngineTitle, MB_OK | MB_ICONINFORMATION);
    host_.postQuit(1);
  }
  // 9. Timer 201, the two-minute self-adjustment.
  if (!host_.startAdjustTimer(120000, [this] { selfAdjustPass(); })) {
    messageBox(timerFail, kEngineTitle, MB_OK | MB_ICONINFORMATION);
    host_.postQuit(1);
  }
  timersRunning_ = true;

  // 10. SMACK probes, then every port sends its KISS parameters.
  static const uint8_t kProbe[] = {'K', 'V', 'X'};
  for (int n = 0; n < portCount; ++n) {
    serialport* p = ports[size_t(n)];
    if (p && p->framing == kiss::SMACK) {
      FrameBuffer* b = allocFrame();
      ax25::buildUnproto(b, p->kissIdByte(), "KVX", "KVX", kProbe, sizeof kProbe);
      p->send(b);
    }
  }
  for (int n = 0; n < portCount; ++n)
    if (ports[size_t(n)]) ports[size_t(n)]->requestParameters();

  // 11. The TCP listener.
  if (profile::getInt("TCPIPINTERCONNECT", "ENABLE", 0, mainIni_) == 0) {
    profile::writeString("TCPIPINTERCONNECT", "ENABLE", "0", mainIni_);
    return;
  }
  if (startSocketServer) startSocketServer();
}

void KISS::CleanupWindow() {
  // 1. Timers.
  if (timersRunning_) {
    host_.stopProtocolTimer();
    host_.stopAdjustTimer();
    timersRunning_ = false;
  }
  // 2. Links, last first, without frames.
  destroyAllLinks();
  // 3. Ports, last first, then the adapter ports.
  for (int n = portCount - 1; n >= 0; --n)
    if (ports[size_t(n)]) ports[size_t(n)]->Stop();
  for (int slot : {kDialupSlot, kTcpipSlot})
    if (ports[size_t(slot)]) ports[size_t(slot)]->Stop();
  // 4. Client conversations and their queued records.
  if (disconnectClientConversations) disconnectClientConversations();
  for (int i = 0; i < clientCount; ++i) clearQueue(clients[size_t(i)].recordQueue);
  // 5. DDE names.
  if (unregisterDdeNames) unregisterDdeNames();
  // 6. The port objects go with the window.
  for (int n = kPortSlots - 1; n >= 0; --n) {
    delete ports[size_t(n)];
    ports[size_t(n)] = nullptr;
  }
  portCount = 0;
  receivedFrames.clear();
}

serialport* KISS::makePort(const std::string& portFile, int number) {
  auto* p = new serialport(readPortSettings(portFile), portFile, mainIni_, portSide_, number);
  p->start();
  return p;
}

void KISS::PortSide::postQuit(int code) {
  k_.host_.postQuit(code);
}

void KISS::PortSide::exitNow(int code) {
  k_.host_.exitNow(code);
}

void KISS::PortSide::tell(const std::string& text, const std::string& caption) {
  k_.host_.postNotice(text, caption);
}

serialport* KISS::PortSide::portNumbered(int number) {
  return number >= 0 && number < kMaxRadioPorts ? k_.ports[size_t(number)] : nullptr;
}

void KISS::deliverFrame(const uint8_t* frame, size_t len, int port, bool transmitted) {
  if (len + 2 > kFrameCapacity) len = kFrameCapacity - 2;
  FrameBuffer* b = allocFrame();
  uint8_t head[2] = {uint8_t(transmitted ? 1 : 0), uint8_t(port)};
  appendBytes(b, head, 2);
  appendBytes(b, frame, len);
  receivedFrames.append(b);
  host_.postFrameArrived(port);
}

void KISS::onFrameArrived() {
  std::lock_guard<std::mutex> g(receivedFrames.guard());
  FrameBuffer* b = receivedFrames.takeLocked();
  if (!b) return;
  if (b->length >= 2) processFrame(b->data + 2, b->length - 2u, b->data[1], b->data[0] != 0);
  freeFrame(b);
}

std::string KISS::portList() const {
  std::string s = std::to_string(portCount) + ";";
  for (int n = 0; n < portCount; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/port%d.ini", n);
    serialport* p = ports[size_t(n)];
    s += portListItem(workDir_ + name, n, p && p->isActive());
  }
  return s;
}

IpAdapter* KISS::ipAdapter() const {
  for (int slot : {kDialupSlot, kTcpipSlot})
    if (serialport* a = ports[size_t(slot)])
      if (IpAdapter* ip = a->ipAdapter()) return ip;
  return nullptr;
}

}  // namespace kvx
