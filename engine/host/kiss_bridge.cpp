#include "engine/host/kiss_bridge.h"

#include <cstring>

#include "engine/station/engine.h"
#include "engine/ports/serialport.h"

namespace kvx {

KissBridge::KissBridge(KISS& engine) : engine_(engine) {}

KissBridge::~KissBridge() {
  stop();
}

void KissBridge::start(std::vector<std::string>& lines) {
  const KissServerSettings s = readKissServerSettings(engine_.mainSettingsPath());
  if (!s.enable) return;
  listener_ = std::make_unique<KissListener>(*this, engine_.portTable().radioCount(), s);
  if (!listener_->start(lines)) {
    listener_.reset();
    return;
  }
  engine_.monitor().add(this);
}

void KissBridge::stop() {
  if (!listener_) return;
  engine_.monitor().remove(this);
  listener_.reset();
}

bool KissBridge::wantsRawFrames() const {
  return listener_ && listener_->clientCount() > 0;
}

void KissBridge::rawPublished(const RawFrameEvent& e) {
  // The engine's own transmissions are not heard by its own TNC; the
  // adapter ports (255) are not radio ports.
  if (e.sent || !listener_ || e.length < 2) return;
  listener_->frameHeard(e.port, e.frame + 1, e.length - 1);
}

KissRefusal KissBridge::transmit(int port, const uint8_t* frame, size_t len) {
  // The engine's one rule for frames its clients put on the air: the
  // port's queue bound included.
  switch (engine_.transmitFrame(port, frame, len)) {
    case Refusal::None:
      return KissRefusal::None;
    case Refusal::NoSuchPort:
      return KissRefusal::NoSuchPort;
    case Refusal::PortIdle:
      return KissRefusal::PortIdle;
    case Refusal::QueueFull:
      return KissRefusal::QueueFull;
    case Refusal::TooShort:
      return KissRefusal::TooShort;
    default:
      return KissRefusal::TooLong;
  }
}

}  // namespace kvx
