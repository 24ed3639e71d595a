#include "engine/ports/serialport.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/platform/app_mutex.h"
#include "common/platform/message_box.h"
#include "common/platform/profile.h"
#include "common/platform/serial_line.h"
#include "engine/core/shared_routines.h"
#include "engine/ports/port_context.h"
#include "engine/ports/port_driver.h"

namespace kvx {

namespace {
// The least time between two "Large Packet" boxes of one port.
constexpr int64_t kLargePacketQuietMs = 60000;
constexpr uint8_t kExitFrame[] = {kiss::FEND, 255, kiss::FEND, '\r'};
// How often a line that failed is tried again.
constexpr int kReopenEveryMs = 5000;

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

serialport::serialport(const PortSettings& s, std::string portFile, std::string mainSettingsPath,
                       PortContext& context, int number)
    : portFilePath(std::move(portFile)),
      mainIni(std::move(mainSettingsPath)),
      context_(context),
      portNumber(number),
      trayNumber(number),
      settings_(s) {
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
  params.PACLEN = s.paclen;
  params.SDCDTHRESHOLD = s.sdcdThreshold;
  framing = kiss::Framing(s.framing);
  kissId = s.kissIdByte();
  kind = s.kind;
  decoder.setFraming(framing);
  // Deviation: the box is shown without the port thread waiting for its
  // OK, and at most once a minute per port; a stream of oversized frames
  // (a broken TNC, or a station that sends them on purpose) stopped the
  // port's reading until the operator answered, and then raised the next
  // box at once.
  decoder.onLargePacket = [this] {
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (largePacketSaidMs_ >= 0 && now - largePacketSaidMs_ < kLargePacketQuietMs) return;
    largePacketSaidMs_ = now;
    context_.tell("Large Packet", "");
  };
  secondPort = s.secondPort;
  thirdPort = s.thirdPort;
  forthPort = s.forthPort;
  portDescription = s.description();
}

void serialport::start() {
  const PortDriver& driver = portDriver(kind);
  PortOpened opened;
  opened.secondPort = secondPort;
  opened.thirdPort = thirdPort;
  opened.forthPort = forthPort;
  // A kind without a driver on this system (the card families until their
  // drivers are wired) stays idle.
  if (driver.open)
    driver.open(PortStart{settings_, portNumber, portFilePath, mainIni, params, context_}, opened);
  device_ = std::move(opened.device);
  active = device_ != nullptr;
  owner = active && opened.owner;
  if (active && opened.secondary) trayNumber = portNumber - 1;
  line_ = std::move(opened.line);
  card_ = std::move(opened.card);
  adapter_ = std::move(opened.adapter);
  deliver_ = std::move(opened.deliver);
  lineName = std::move(opened.lineName);
  secondPort = opened.secondPort;
  thirdPort = opened.thirdPort;
  forthPort = opened.forthPort;
  sharedWith_ = opened.sharedWith;
  if (active && owner && context_.icons()) {
    context_.icons()->iconAdded(trayNumber, portDescription.substr(0, 63));
    iconAdded = true;
  }
  if (active) startThread();
}

serialport::~serialport() {
  stopThread(1000);
  if (owner && active) {
    if (iconAdded && context_.icons()) context_.icons()->iconRemoved(trayNumber);
    iconAdded = false;
    writeExitFrame();
    if (device_) device_->close();
  }
  device_.reset();
  txQueue.clear();
  clearQueue(heldFrames_);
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
    if (iconAdded && context_.icons()) context_.icons()->iconRemoved(trayNumber);
    iconAdded = false;
    if (device_) device_->close();
  }
}

void serialport::writeExitFrame() {
  if (!portDriver(kind).exitFrame || settings_.exitKiss == 0 || !device_ || lineDown_) return;
  // Frames the TNC has not taken yet go: the exit frame must not wait
  // behind them.
  device_->purgeOutput();
  if (!device_->writeAndWait(kExitFrame, sizeof kExitFrame))
    messageBox("The TNC " + deviceName() +
                   " takes no bytes: its exit frame was not sent, and it may still be in KISS "
                   "mode.",
               lineName, MB_OK | MB_ICONEXCLAMATION);
}

std::string serialport::deviceName() const {
  return line_ && !line_->device().empty() ? "on " + line_->device() : "of " + lineName;
}

void serialport::DeliverFrame(const uint8_t* frame, size_t len, int port, bool transmitted) {
  if (deliver_)
    deliver_(frame, len, port, transmitted);
  else
    context_.deliverFrame(frame, len, port, transmitted);
}

void serialport::icon(PortIcon s) {
  if (PortIconObserver* o = context_.icons()) o->iconChanged(trayNumber, s);
}

int serialport::Run() {
  AppMutex& app = AppMutex::instance();
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(stopMutex_);
      if (stopCv_.wait_for(lk, std::chrono::milliseconds(20), [this] { return terminate_.load(); }))
        return 0;
    }
    if (lineDown_) {
      whileLineDown();
      continue;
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

bool serialport::pauseUnlessStopping(int ms) {
  std::unique_lock<std::mutex> lk(stopMutex_);
  return !stopCv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return terminate_.load(); });
}

void serialport::lineFailed(int error) {
  lineDown_ = true;
  readPending = writePending = false;
  readFailed = false;
  if (line_) line_->close();
  decoder.reset();
  icon(PortIcon::Idle);
  nextReopenMs_ = steadyMs() + kReopenEveryMs;
  // Deviation: said once, with the device and the reason, where a failed
  // read showed its error number in a box on every run of failures; and the
  // port does not go on reading a dead line, it opens it again.
  context_.tell("The TNC " + deviceName() + " is gone (" + std::strerror(error ? error : EIO) +
                    "). The port is idle; its line is opened again every " +
                    std::to_string(kReopenEveryMs / 1000) + " seconds.",
                lineName);
}

void serialport::whileLineDown() {
  // Frames for a port without a line are lost, not shown as sent.
  txQueue.clear();
  if (steadyMs() < nextReopenMs_) return;
  const PortReopenFn reopen = portDriver(kind).reopen;
  const bool back =
      reopen && line_ &&
      reopen(PortStart{settings_, portNumber, portFilePath, mainIni, params, context_}, *line_,
             [this](int ms) { return pauseUnlessStopping(ms); });
  if (!back) {
    nextReopenMs_ = steadyMs() + kReopenEveryMs;
    return;
  }
  // The engine's end may be waiting for this thread with the mutex held.
  AppMutex& app = AppMutex::instance();
  while (!app.try_lock_for(std::chrono::milliseconds(50))) {
    if (terminate_) {
      lineDown_ = false;  // the other ports have stopped: the exit frame may go
      return;
    }
  }
  lineDown_ = false;
  ++lineComebacks_;
  requestParameters();
  app.unlock();
  context_.tell("The TNC " + deviceName() + " is back; it was set up again.", lineName);
}

void serialport::followSharedLine() {
  const uint32_t n = sharedWith_->lineComebacks_;
  if (n == comebacksSeen_) return;
  comebacksSeen_ = n;
  writePending = false;
  requestParameters();
}

void serialport::decodeBatch(const uint8_t* p, size_t n) {
  decoder.decode(p, n,
                 [this](const uint8_t* f, size_t len) { DeliverFrame(f, len, portNumber, false); });
}

void serialport::pass() {
  if (!device_) return;
  if (sharedWith_) {
    // The line this port shares is being opened again: hands off it.
    if (sharedWith_->lineDown_) {
      txQueue.clear();
      return;
    }
    followSharedLine();
  }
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
        if (owner && portDriver(kind).reopen) return lineFailed(device_->lastError());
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
          // The frame is lost, as on a failed line; a TNC that went away
          // is opened again.
          if (owner && portDriver(kind).reopen) {
            freeFrame(f);
            return lineFailed(line_ ? line_->lastError() : 0);
          }
          break;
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
    if (portDriver(kind).dcdThreshold) queueParameter(15, params.SDCDTHRESHOLD);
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
