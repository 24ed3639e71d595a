// The monitor publisher: every frame heard or sent becomes one monitor line
// (monitor_line_builder.h), and, for whoever asks, a raw frame. Observers -
// the DDE server, the socket server, the console monitor of a headless
// engine - run on the user-interface thread, inside the frame's
// processing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvx {

struct MonitorEvent {
  int port;
  char kind;  // 'I', 'S', 'U' or 'T'
  const char* fromCall;
  const char* toCall;
  const char* line;  // NUL-terminated
  size_t length;
};

struct RawFrameEvent {
  int port;
  const uint8_t* frame;  // from the KISS id byte on
  size_t length;
  bool sent = false;  // this engine sent it (an echo), else it was heard
};

class MonitorObserver {
 public:
  virtual ~MonitorObserver() = default;
  virtual void monitorPublished(const MonitorEvent&) {}
  // Raw frames go only to observers that want them now.
  virtual bool wantsRawFrames() const { return false; }
  virtual void rawPublished(const RawFrameEvent&) {}
};

class MonitorPublisher {
 public:
  void add(MonitorObserver* o) {
    if (std::find(observers_.begin(), observers_.end(), o) == observers_.end())
      observers_.push_back(o);
  }
  void remove(MonitorObserver* o) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), o), observers_.end());
  }
  bool wantsRawFrames() const {
    for (const MonitorObserver* o : observers_)
      if (o->wantsRawFrames()) return true;
    return false;
  }
  void publishRaw(const RawFrameEvent& e) const {
    for (MonitorObserver* o : observers_)
      if (o->wantsRawFrames()) o->rawPublished(e);
  }
  void publish(const MonitorEvent& e) const {
    for (MonitorObserver* o : observers_) o->monitorPublished(e);
  }

 private:
  std::vector<MonitorObserver*> observers_;
};

}  // namespace kvx
