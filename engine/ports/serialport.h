// serialport: one radio port of the engine (or one adapter port), whatever
// serves it - a serial KISS TNC, a line shared with another port, the sound
// card modem or a card driver. Which one is the driver of its kind
// (port_driver.h, where the table says how to add one); the port sees the
// engine only through its PortContext (port_context.h).
//
// The port thread moves frames between the device and the engine: it reads
// the KISS byte stream and hands decoded frames to the engine's
// received-frame queue, and it sends one frame of the port transmit queue
// per pass, echoing each to the engine as sent once the device has sent it.
// Between frames it serves the parameter, persistence and step-up requests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/core/frame_buffer.h"
#include "engine/core/heard_table.h"
#include "engine/core/live_params.h"
#include "engine/ports/kiss_codec.h"
#include "engine/ports/port_device.h"
#include "engine/ports/port_settings.h"

namespace kvx {

class CardDriver;
class IpAdapter;
class PortContext;
class SerialLine;
enum class PortIcon;

class serialport {
 public:
  // Takes the port's settings, read from portFile: the live parameters,
  // framing and KISS id. Does no I/O; start() opens the device.
  serialport(const PortSettings& settings, std::string portFile, std::string mainSettingsPath,
             PortContext& context, int portNumber);
  // The start step: opens the line or driver by the kind's driver
  // (port_driver.h) - with every message box and TNC command that takes -
  // and starts the port thread when the port is active.
  void start();
  // The window's cleanup: stops the thread (one second), writes the exit
  // frame, closes the device, frees the queues.
  ~serialport();
  serialport(const serialport&) = delete;
  serialport& operator=(const serialport&) = delete;

  // Engine shutdown: stops the thread (up to 60 s), sends the exit frame on
  // a serial TNC and closes the device.
  void Stop();
  bool CanClose() const { return true; }

  // Hands one frame to the engine's received-frame queue.
  void DeliverFrame(const uint8_t* frame, size_t len, int port, bool transmitted);
  // The port thread's body; its result is the thread's.
  int Run();

  // Queues one frame (KISS id first) for sending. The queue takes the
  // buffer.
  void send(FrameBuffer* b) { txQueue.append(b); }

  // Request flags, set by the engine and served by the port thread.
  void requestParameters() { paramsRequest = 1; }
  void requestPersistence() { persistRequest = 1; }
  void requestStepUp() { stepUpRequest = 1; }

  // Active and not waiting for its line to come back (the port list shows
  // it idle meanwhile).
  bool isActive() const { return active && !lineDown(); }
  // The line of this port, or of the port it shares one with, failed and
  // is being opened again.
  bool lineDown() const { return lineDown_ || (sharedWith_ && sharedWith_->lineDown_); }
  bool isOwner() const { return owner; }
  int number() const { return portNumber; }
  uint8_t kissIdByte() const { return kissId; }
  const std::string& description() const { return portDescription; }
  const PortSettings& settings() const { return settings_; }
  const std::string& portFile() const { return portFilePath; }
  // The device this port reads and writes, as later ports may share it:
  // the serial line, or the card driver.
  const std::shared_ptr<SerialLine>& serialLine() const { return line_; }
  const std::shared_ptr<CardDriver>& cardDriver() const { return card_; }
  // The IP adapter of an adapter port (null for a radio port).
  IpAdapter* ipAdapter() const { return adapter_.get(); }

  // One pass of the port thread (public for tests that drive a port
  // without its thread).
  void pass();
  // Queues the parameter frames of each request (port thread).
  void serveParametersRequest();
  void servePersistenceRequest();
  void serveStepUpRequest();
  // Decodes a batch of bytes read from the device.
  void decodeBatch(const uint8_t* p, size_t n);

  // ---- what the engine reads and sets of the port ----
  // Traffic figures of the channel-access logic: the current two-minute
  // period's byte count, the last period's (the traffic level, 1 when it was
  // empty) and the traffic class last applied.
  std::atomic<uint32_t> byteCount{0};
  std::atomic<uint32_t> trafficLevel{1};
  int32_t trafficClass = 0;
  std::atomic<uint32_t> MAXBYTES{15000};
  std::atomic<int32_t> channelGrab{0};  // DAMA links on the port
  GuardedQueue txQueue;                 // the port transmit queue
  LiveParams params;
  PortKind kind = PortKind::SerialTnc;
  kiss::Framing framing = kiss::PLAIN;
  HeardTable heard;
  int secondPort = 0, thirdPort = 0, forthPort = 0;
  std::atomic<uint8_t> paramsRequest{0}, persistRequest{0}, stepUpRequest{0};

  // For tests.
  void setDevice(std::unique_ptr<PortDevice> d) { device_ = std::move(d); }
  // A port driven without its thread or line, taken as active.
  void markActiveForTest() { active = true; }
  PortDevice* device() const { return device_.get(); }

 private:
  void startThread();
  bool stopThread(int waitMs);
  void icon(PortIcon s);
  void queueParameter(uint8_t command, int32_t value);
  void writeExitFrame();
  // "on /dev/ttyUSB0" (the device the port's line opened), for messages.
  std::string deviceName() const;
  // Echoes as sent the held frames the device has sent, and frees those
  // it lost.
  void echoHeldFrames();
  // The line failed (the TNC went away): it is closed, the port shows idle
  // and the port thread opens it again every few seconds.
  void lineFailed(int error);
  // The port thread while the line is down: drops what is queued and tries
  // to open the line again when it is time; outside the application mutex.
  void whileLineDown();
  // Waits ms unless the port is to stop; false then.
  bool pauseUnlessStopping(int ms);
  // A port sharing the line of one whose line came back sends its
  // parameters again.
  void followSharedLine();

  std::string portFilePath;
  std::string mainIni;
  PortContext& context_;
  int portNumber;
  int trayNumber;
  bool active = false;
  bool owner = false;
  bool readPending = false;
  bool writePending = false;
  bool readFailed = false;
  uint8_t kissId = 0;
  std::string portDescription;
  std::string lineName;  // "COM2:" - the caption of the line's messages
  PortSettings settings_;
  std::shared_ptr<SerialLine> line_;
  std::shared_ptr<CardDriver> card_;
  std::shared_ptr<IpAdapter> adapter_;
  std::function<void(const uint8_t*, size_t, int, bool)> deliver_;
  std::unique_ptr<PortDevice> device_;
  // The line's failure and return: set and cleared under the application
  // mutex; while it is set, no port touches the line but its owner's
  // thread, which opens it again.
  std::atomic<bool> lineDown_{false};
  std::atomic<uint32_t> lineComebacks_{0};  // times the line came back
  uint32_t comebacksSeen_ = 0;              // a sharing port's count of the owner's
  int64_t nextReopenMs_ = 0;
  serialport* sharedWith_ = nullptr;  // the owner of the line a secondary port shares
  kiss::Decoder decoder;
  // When this port last said "Large Packet" (steady clock, ms; port
  // thread only).
  int64_t largePacketSaidMs_ = -1;
  uint8_t readBuffer[1802];
  uint8_t encodeBuffer[kiss::kEncodeSize];
  // Frames the device holds to send later, oldest first (port thread).
  FrameQueue heldFrames_;
  bool iconAdded = false;

  std::thread thread_;
  std::mutex stopMutex_;
  std::condition_variable stopCv_;
  std::atomic<bool> terminate_{false};
  std::atomic<bool> finished_{false};
};

}  // namespace kvx
