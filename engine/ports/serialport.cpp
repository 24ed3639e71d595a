#include "engine/ports/serialport.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "common/platform/app_mutex.h"
#include "common/platform/message_box.h"
#include "common/platform/profile.h"
#include "common/platform/runtime.h"
#include "common/platform/serial_line.h"
#include "common/platform/text.h"
#include "engine/core/engine.h"
#include "engine/core/engine_host.h"
#include "engine/core/shared_routines.h"

namespace kvx {

namespace {
constexpr const char* kDeleteAllShort =
    "Delete All Ports ?\nNext Time Packet Engine Will Have No Ports!";
constexpr uint8_t kExitFrame[] = {kiss::FEND, 255, kiss::FEND, '\r'};
}  // namespace

serialport::serialport(const std::string& portFile, const std::string& mainSettingsPath, KISS* eng,
                       int number)
    : portFilePath(portFile),
      mainIni(mainSettingsPath),
      engine(eng),
      portNumber(number),
      trayNumber(number) {
  settings_ = readPortSettings(portFile);
  const PortSettings& s = settings_;
  params.AUTO = uint8_t(s.autoMode != 0);
  params.ONAIR = s.onAir;
  MAXBYTES = s.maxBytes;
  params.PERSIST = s.persist;
  params.SLOTIME = s.slotTime;
  params.TXTAIL = s.txTail;
  params.TXDELAY = s.txDelay;
  params.RETRIES = s.retries;
  params.TIMER1 = s.timer1;
  params.TIMER2 = s.timer2;
  params.TIMER3 = s.timer3;
  params.SOFTDCD = s.softDcd;
  params.FULLDUPLEX = s.fullDuplex;
  params.MAXFRAME = s.maxFrame;
  params.SDCDTHRESHOLD = s.sdcdThreshold;
  framing = kiss::Framing(s.framing);
  kissId = s.kissIdByte();
  kind = s.kind;
  decoder.setFraming(framing);
  decoder.onLargePacket = [] { messageBox("Large Packet", "", MB_OK); };

  switch (kind) {
    case PortKind::SerialTnc:
      if (!s.owner())
        openSecondary();
      else
        openSerial();
      break;
    case PortKind::SoundCard:
      openSoundCard();
      break;
    default:
      // The card families and driver ports need their kernel drivers; a
      // port whose driver is not there stays idle.
      break;
  }
  finishSetup();
}

serialport::~serialport() {
  stopThread(1000);
  if (owner && active) {
    if (iconAdded && engine->iconObserver()) engine->iconObserver()->iconRemoved(trayNumber);
    iconAdded = false;
    writeExitFrame();
    if (device_) device_->close();
  }
  device_.reset();
  txQueue.clear();
  clearQueue(heldFrames_);
}

void serialport::sleepMs(int ms) {
  // The waits of the TNC's start-up end early when the engine is to stop.
  sleepUnlessStopped(ms);
}

void serialport::openSecondary() {
  serialport* main = nullptr;
  if (settings_.mainPort >= 0 && settings_.mainPort < portNumber &&
      settings_.mainPort < kMaxRadioPorts)
    main = engine->ports[size_t(settings_.mainPort)];
  if (!main || !main->active || !main->line_) return;  // idle
  line_ = main->line_;
  device_ = std::make_unique<SerialDevice>(line_, /*writeOnly=*/true);
  owner = false;
  active = true;
  trayNumber = portNumber - 1;
}

void serialport::sendTncCommand(const std::string& cmd) {
  std::string s = cmd;
  replaceChar(s, '^', char(27));
  s.push_back('\r');
  writeSerial(*line_, s);
}

void serialport::openSerial() {
  const PortSettings& s = settings_;
  if (s.port.empty() || s.port[0] == '0') return;  // idle by choice
  std::string name = s.port.substr(0, 4);
  lineName = name + ":";
  line_ = std::make_shared<SerialLine>();
  if (!line_->open(SerialLine::resolve(name, mainIni))) {
    messageBox(lookupMessage("SERIAL", "NOOPEN", "Can't Open Serial Port\\n Tnc Will Be IDLE!!"),
               lineName, MB_OK | MB_ICONSTOP);
    int r = messageBox(lookupMessage("SERIAL", "DELETEYES",
                                     "Delete All Ports ?\\nNext Time Packet Engine Will Have No "
                                     "Ports!\\n That way will be able to ReConfigure!"),
                       "OpenComm", MB_YESNO | MB_ICONQUESTION);
    line_.reset();
    if (r == IDYES) {
      profile::writeString("MAIN", "PORTS", "0", mainIni);
      engine->host().exitNow(1);
    }
    return;
  }
  line_->setQueues(size_t(s.serialBuffer > 0 ? s.serialBuffer : 0),
                   size_t(s.serialBuffer > 0 ? s.serialBuffer / 2 : 0));
  if (!line_->setKissState(s.baud)) {
    messageBox(lookupMessage("SERIAL", "ERRORINI", "ERROR Initialize Serial Port"), lineName,
               MB_OK | MB_ICONSTOP);
    engine->host().postQuit(0);
  }
  for (;;) {
    ModemStatus ms;
    line_->modemStatus(ms);
    if (ms.cts) break;
    int r = messageBox(
        lookupMessage("SERIAL", "NOTNC", "TNC No Present!\\n Power TNC and Press [RETRY]!"),
        lineName, MB_ABORTRETRYIGNORE | MB_ICONQUESTION);
    if (r == IDRETRY) continue;
    if (r == IDABORT) {
      if (messageBox(kDeleteAllShort, "OpenComm", MB_YESNO | MB_ICONQUESTION) == IDYES)
        profile::writeString("MAIN", "PORTS", "0", mainIni);
      engine->host().postQuit(0);
    }
    line_->close();
    line_.reset();
    return;
  }
  line_->setTimeouts({100, 100, 10});
  line_->purge(true, true);
  if (text::startsWith(s.type, "MFJ-1278")) {
    for (int i = 0; i < 3; ++i) {
      writeSerial(*line_, "\r");
      sleepMs(150);
    }
    line_->purge(true, false);
  }
  sendTncCommand(s.initKiss[0]);
  sleepMs(50);
  sendTncCommand(s.initKiss[1]);
  line_->purge(true, false);
  sleepMs(50);
  sendTncCommand(s.initKiss[2]);
  sleepMs(1000);
  line_->purge(true, false);
  device_ = std::make_unique<SerialDevice>(line_);
  owner = true;
  active = true;
}

void serialport::initHeard() {
  for (HeardEntry& h : heard) {
    std::memset(h.call, ' ', 10);
    h.call[10] = 0;
    h.lastHeard = h.firstHeard = 0;
  }
}

void serialport::finishSetup() {
  secondPort = settings_.secondPort;
  thirdPort = settings_.thirdPort;
  forthPort = settings_.forthPort;
  initHeard();
  portDescription = settings_.description();
  if (active && owner && engine->iconObserver()) {
    engine->iconObserver()->iconAdded(trayNumber, portDescription.substr(0, 63));
    iconAdded = true;
  }
  if (active) startThread();
}

void serialport::startThread() {
  terminate_ = false;
  finished_ = false;
  const bool normalPriority = profile::getInt("MAIN", "PRIORITY", 0, mainIni) != 0;
  thread_ = std::thread([this, normalPriority] {
    if (!normalPriority) ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), 19);
    Run();
    std::lock_guard<std::mutex> g(stopMutex_);
    finished_ = true;
    stopCv_.notify_all();
  });
}

bool serialport::stopThread(int waitMs) {
  if (!thread_.joinable()) return true;
  {
    std::unique_lock<std::mutex> lk(stopMutex_);
    terminate_ = true;
    stopCv_.notify_all();
    if (!stopCv_.wait_for(lk, std::chrono::milliseconds(waitMs),
                          [this] { return finished_.load(); })) {
      lk.unlock();
      messageBox("Timeout while terminating thread", "KVXPE.EXE", MB_OK);
    }
  }
  // The thread sees the terminate flag at its next wait; a pass never
  // blocks for long, so joining here is bounded.
  ScopedAppMutexRelease release;
  thread_.join();
  return true;
}

void serialport::Stop() {
  if (active) stopThread(60000);
  if (owner && active) {
    readPending = true;
    owner = false;
    writeExitFrame();
    if (iconAdded && engine->iconObserver()) engine->iconObserver()->iconRemoved(trayNumber);
    iconAdded = false;
    if (device_) device_->close();
  }
}

void serialport::writeExitFrame() {
  if (kind != PortKind::SerialTnc || settings_.exitKiss == 0 || !device_) return;
  device_->writeAndWait(kExitFrame, sizeof kExitFrame);
}

void serialport::DeliverFrame(const uint8_t* frame, size_t len, int port, bool transmitted) {
  engine->deliverFrame(frame, len, port, transmitted);
}

void serialport::icon(PortIcon s) {
  if (PortIconObserver* o = engine->iconObserver()) o->iconChanged(trayNumber, s);
}

int serialport::Run() {
  AppMutex& app = AppMutex::instance();
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(stopMutex_);
      if (stopCv_.wait_for(lk, std::chrono::milliseconds(20), [this] { return terminate_.load(); }))
        return 0;
    }
    while (!app.try_lock_for(std::chrono::milliseconds(50)))
      if (terminate_) return 0;
    if (terminate_) {
      app.unlock();
      return 0;
    }
    pass();
    app.unlock();
  }
}

void serialport::decodeBatch(const uint8_t* p, size_t n) {
  decoder.decode(p, n,
                 [this](const uint8_t* f, size_t len) { DeliverFrame(f, len, portNumber, false); });
}

void serialport::pass() {
  if (!device_) return;
  if (!owner) readPending = true;
  if (!readPending) {
    icon(PortIcon::Idle);
    size_t got = 0;
    switch (device_->startRead(readBuffer, 1100, got)) {
      case PortDevice::Io::Complete:
        readFailed = false;
        icon(PortIcon::Receive);
        decodeBatch(readBuffer, got);
        break;
      case PortDevice::Io::Pending:
        readFailed = false;
        readPending = true;
        break;
      case PortDevice::Io::Held:  // only writes are held
        break;
      case PortDevice::Io::Error:
        // Reported once per run of failures: a line that stays broken
        // would otherwise raise a box every pass.
        if (!readFailed) {
          readFailed = true;
          messageBox(std::to_string(device_->lastError()), lineName, MB_OK);
        }
        device_->clearError();
        break;
    }
  }
  echoHeldFrames();
  if (!writePending) {
    if (FrameBuffer* f = device_->readyToWrite() ? txQueue.take() : nullptr) {
      icon(PortIcon::Send);
      size_t n = kiss::encode(f->data, f->length, framing, encodeBuffer);
      const PortDevice::Io io = device_->write(encodeBuffer, n);
      // Only a frame the device took is shown as sent; one it holds, once
      // it has gone.
      // Deviation: every frame taken off the queue used to be shown as
      // sent, also those the sound card dropped or had not sent yet.
      if (io == PortDevice::Io::Complete || io == PortDevice::Io::Pending)
        DeliverFrame(f->data, f->length, portNumber, true);
      switch (io) {
        case PortDevice::Io::Complete:
          writePending = false;
          icon(PortIcon::Idle);
          break;
        case PortDevice::Io::Pending:
          writePending = true;
          break;
        case PortDevice::Io::Held:
          enqueue(heldFrames_, f);
          f = nullptr;
          icon(PortIcon::Idle);
          break;
        case PortDevice::Io::Error:
          break;  // the frame is lost, as on a failed line
      }
      if (f) freeFrame(f);
    } else {
      if (paramsRequest.exchange(0)) serveParametersRequest();
      if (persistRequest.exchange(0)) servePersistenceRequest();
      if (stepUpRequest.exchange(0)) serveStepUpRequest();
      device_->idleStep();
    }
  }
  if (readPending) {
    unsigned ev = device_->wait(5, owner, writePending);
    if ((ev & PortDevice::kReadDone) && owner) {
      size_t got = device_->readResult();
      decodeBatch(readBuffer, got);
      icon(PortIcon::Receive);
      readPending = false;
    }
    if (writePending && (ev & PortDevice::kWriteDone)) {
      writePending = false;
      icon(PortIcon::Idle);
    }
  }
}

void serialport::echoHeldFrames() {
  while (heldFrames_.head) {
    const PortDevice::Sent fate = device_->takeSent();
    if (fate == PortDevice::Sent::Waiting) return;
    FrameBuffer* f = dequeue(heldFrames_);
    if (fate == PortDevice::Sent::OnAir) DeliverFrame(f->data, f->length, portNumber, true);
    freeFrame(f);
  }
}

void serialport::queueParameter(uint8_t command, int32_t value) {
  if (portNumber > 250) return;
  uint8_t id = framing == kiss::SMACK ? uint8_t(kissId & 0x7F) : kissId;
  uint8_t f[2] = {uint8_t(command | id), uint8_t(value & 0xFF)};
  txQueue.append(copyFrame(f, 2));
}

void serialport::serveParametersRequest() {
  if (!active) return;
  icon(PortIcon::Send);
  queueParameter(1, params.TXDELAY);
  queueParameter(4, params.TXTAIL);
  if (params.SOFTDCD) {
    queueParameter(7, 1);
    if (kind == PortKind::BayCom || kind == PortKind::Qq5Mod)
      queueParameter(15, params.SDCDTHRESHOLD);
  } else {
    queueParameter(7, 0);
  }
  if (channelGrab != 0) {
    queueParameter(2, 255);
    queueParameter(3, 1);
    queueParameter(5, 1);
  } else {
    queueParameter(2, params.PERSIST);
    queueParameter(3, params.SLOTIME);
    queueParameter(5, params.FULLDUPLEX ? 1 : 0);
  }
  icon(PortIcon::Idle);
}

void serialport::servePersistenceRequest() {
  if (!active || channelGrab != 0) return;
  queueParameter(2, params.PERSIST);
  queueParameter(3, params.SLOTIME);
}

void serialport::serveStepUpRequest() {
  struct Step {
    const char* key;
    int32_t def;
  };
  // MAXBYTES of each on-air class, from the main settings file.
  static constexpr Step kSteps[] = {{"MAXBYTES1200", 15000},
                                    {"MAXBYTES2400", 30000},
                                    {"MAXBYTES4800", 70000},
                                    {"MAXBYTES9600", 140000},
                                    {"MAXBYTES19200", 300000}};
  for (int round = 0; round < 5 && MAXBYTES < trafficLevel; ++round) {
    int32_t cls = params.ONAIR + 1;
    params.ONAIR = cls;
    if (cls >= 0 && cls <= 4)
      MAXBYTES = uint32_t(profile::getInt("AUTO", kSteps[cls].key, kSteps[cls].def, mainIni));
  }
  profile::writeString("TNC", "ONAIR", std::to_string(params.ONAIR.load()), portFilePath);
}

}  // namespace kvx
