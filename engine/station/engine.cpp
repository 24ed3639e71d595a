#include "engine/station/engine.h"

#include <cstdio>

#include "common/platform/message_box.h"
#include "common/platform/profile.h"
#include "common/platform/runtime.h"
#include "engine/core/ax25_codec.h"
#include "engine/core/main_settings.h"
#include "engine/core/shared_routines.h"
#include "engine/ports/serialport.h"
#include "engine/station/engine_host.h"

namespace kvx {

EngineWiring& KISS::noWiring() {
  static EngineWiring none;
  return none;
}

KISS::KISS(EngineHost& host, std::string workDir, EngineWiring& wiring)
    : host_(host),
      wiring_(wiring),
      workDir_(std::move(workDir)),
      mainIni_(workDir_ + "/KVXPE.INI") {}

// The links go before the ports they send on (member order); ports left
// over when start-up was cut short go with the table.
KISS::~KISS() = default;

void KISS::SetupWindow() {
  // The language and help file; an empty received-frame queue, and no card
  // family in use yet.
  chooseLanguage(workDir_, mainIni_, userLanguageId());
  receivedFrames_.clear();
  families_.clear();

  // The main settings; GMT and MONITORFORMAT are written back.
  int wanted = profile::getInt("MAIN", "PORTS", 0, mainIni_);
  tickMs_ = profile::getInt("TNC", "TIMER", 100, mainIni_);
  if (tickMs_ < 1) tickMs_ = 100;  // a tick period must be a period
  gmt_ = profile::getInt("TNC", "GMT", 0, mainIni_) != 0;
  profile::writeString("TNC", "GMT", gmt_ ? "1" : "0", mainIni_);
  monitorFormat_ = profile::getInt("TNC", "MONITORFORMAT", 0, mainIni_);
  linkSettings_ = readLinkSettings(mainIni_);
  // A settings file that cannot be read or written is reported by the
  // settings layer, once.
  profile::writeString("TNC", "MONITORFORMAT", std::to_string(monitorFormat_), mainIni_);

  if (wanted > kMaxRadioPorts) {
    messageBox("KVXPE.INI asks for " + std::to_string(wanted) +
                   " radio ports; the engine runs the first 10.",
               kEngineTitle, MB_OK | MB_ICONINFORMATION);
    wanted = kMaxRadioPorts;
  }
  if (wanted < 0) wanted = 0;

  // One port per port file, a second's pause after each; then its link
  // timers count ticks. A stop asked for meanwhile (a signal) ends start-up
  // here: what was made is taken down by the shutdown, in its order.
  for (int n = 0; n < wanted; ++n) {
    if (host_.stopRequested()) return;
    char name[32];
    std::snprintf(name, sizeof name, "/port%d.ini", n);
    ports_.setRadio(n, makePort(workDir_ + name, n));
    host_.pause(1000);
    portTimersToTicks(ports_.radio(n)->params);
  }
  if (host_.stopRequested()) return;

  // The adapter port: dial-up wins over TCP/IP.
  if (profile::getInt("MAIN", "DIALUP", 0, mainIni_) != 0)
    ports_.setAdapter(kDialupSlot, makePort(workDir_ + "/kvxDialup.ini", kAdapterPortNumber));
  else if (profile::getInt("MAIN", "TCPIP", 0, mainIni_) != 0)
    ports_.setAdapter(kTcpipSlot, makePort(workDir_ + "/kvxtcpip.ini", kAdapterPortNumber));

  // The names of the local client interface. Deviation: a start that fails
  // ends with status 1, not 0, so that whoever started the engine (a
  // service manager, a script) sees the failure; the same below.
  if (!wiring_.registerLocalNames()) host_.postQuit(1);

  // The protocol timer and timer 201, the two-minute self-adjustment.
  const std::string timerFail =
      message("KISSMSG", "TIMERFAIL", "No Available Timers!\\nApplication Terminates !");
  if (!host_.startProtocolTimer(tickMs_, [this] { protocolTick(); })) {
    messageBox(timerFail, kEngineTitle, MB_OK | MB_ICONINFORMATION);
    host_.postQuit(1);
  }
  if (!host_.startAdjustTimer(120000, [this] { selfAdjustPass(); })) {
    messageBox(timerFail, kEngineTitle, MB_OK | MB_ICONINFORMATION);
    host_.postQuit(1);
  }
  timersRunning_ = true;

  // SMACK probes, then every port sends its KISS parameters.
  static const uint8_t kProbe[] = {'K', 'V', 'X'};
  for (int n = 0; n < ports_.radioCount(); ++n) {
    serialport* p = ports_.radio(n);
    if (p && p->framing == kiss::SMACK) {
      FrameBuffer* b = allocFrame();
      ax25::buildUnproto(b, p->kissIdByte(), "KVX", "KVX", kProbe, sizeof kProbe);
      p->send(b);
    }
  }
  for (int n = 0; n < ports_.radioCount(); ++n)
    if (serialport* p = ports_.radio(n)) p->requestParameters();

  // The TCP listener, when enabled.
  if (profile::getInt("TCPIPINTERCONNECT", "ENABLE", 0, mainIni_) == 0) {
    profile::writeString("TCPIPINTERCONNECT", "ENABLE", "0", mainIni_);
    return;
  }
  wiring_.startTcp();
}

void KISS::CleanupWindow() {
  // The timers; the links, last first, without frames; the ports, last
  // first, then the adapter ports.
  if (timersRunning_) {
    host_.stopProtocolTimer();
    host_.stopAdjustTimer();
    timersRunning_ = false;
  }
  destroyAllLinks();
  ports_.stopAll();
  // The client conversations (with what they have queued), then the names
  // of the local client interface.
  wiring_.endLocalConversations();
  wiring_.unregisterLocalNames();
  // The port objects go with the window.
  ports_.clear();
  receivedFrames_.clear();
}

std::unique_ptr<serialport> KISS::makePort(const std::string& portFile, int number) {
  auto p = std::make_unique<serialport>(readPortSettings(portFile), portFile, mainIni_, portSide_,
                                        number);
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
  return number >= 0 && number < kMaxRadioPorts ? k_.ports_.slot(number) : nullptr;
}

void KISS::deliverFrame(const uint8_t* frame, size_t len, int port, bool transmitted) {
  if (len + 2 > kFrameCapacity) len = kFrameCapacity - 2;
  FrameBuffer* b = allocFrame();
  uint8_t head[2] = {uint8_t(transmitted ? 1 : 0), uint8_t(port)};
  appendBytes(b, head, 2);
  appendBytes(b, frame, len);
  receivedFrames_.append(b);
  host_.postFrameArrived(port);
}

void KISS::onFrameArrived() {
  std::lock_guard<std::mutex> g(receivedFrames_.guard());
  FrameBuffer* b = receivedFrames_.takeLocked();
  if (!b) return;
  if (b->length >= 2) processFrame(b->data + 2, b->length - 2u, b->data[1], b->data[0] != 0);
  freeFrame(b);
}

std::string KISS::portList() const {
  uint32_t active = uint32_t(ports_.radioCount()) << 16;
  for (int n = 0; n < ports_.radioCount(); ++n) {
    serialport* p = ports_.radio(n);
    if (p && p->isActive()) active |= 1u << n;
  }
  if (active == portListActive_) return portList_;
  std::string s = std::to_string(ports_.radioCount()) + ";";
  for (int n = 0; n < ports_.radioCount(); ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/port%d.ini", n);
    s += portListItem(workDir_ + name, n, (active >> n) & 1);
  }
  portList_ = s;
  portListActive_ = active;
  return s;
}

const HeardTable* KISS::heardTable(int port) const {
  const serialport* p = ports_.radio(port);
  return p ? &p->heard : nullptr;
}

IpAdapter* KISS::ipAdapter() const {
  for (int slot : {kDialupSlot, kTcpipSlot})
    if (serialport* a = ports_.slot(slot))
      if (IpAdapter* ip = a->ipAdapter()) return ip;
  return nullptr;
}

}  // namespace kvx
