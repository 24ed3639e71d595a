// Ties the KISS server to the engine: frames heard on the radio ports go to
// its clients, the frames its clients send go out through the engine's
// transmit path (channel access, the echo and its monitor line as for any
// client's raw frame).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/station/monitor_publisher.h"
#include "engine/host/kiss_listener.h"

namespace kvx {

class KISS;

class KissBridge : public MonitorObserver, public KissRadio {
 public:
  explicit KissBridge(KISS& engine);
  ~KissBridge() override;
  KissBridge(const KissBridge&) = delete;
  KissBridge& operator=(const KissBridge&) = delete;

  // Reads [KISSSERVER] of the main settings file and starts the server when
  // it is enabled (after the engine's start-up, when its ports are known).
  // What it did goes to lines, for the start-up summary.
  void start(std::vector<std::string>& lines);
  void stop();
  KissListener* listener() const { return listener_.get(); }

  // MonitorObserver: raw frames only while a client is connected.
  bool wantsRawFrames() const override;
  void rawPublished(const RawFrameEvent& e) override;

  // KissRadio
  KissRefusal transmit(int port, const uint8_t* frame, size_t len) override;

 private:
  KISS& engine_;
  std::unique_ptr<KissListener> listener_;
};

}  // namespace kvx
