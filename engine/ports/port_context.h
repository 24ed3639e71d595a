// What a port sees of the engine: the one narrow interface a serialport and
// its driver are given instead of the engine object. The engine implements
// it; a test may give its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/platform/message_box.h"

namespace kvx {

class serialport;
class FamilyRecords;

// Tray icon states of a port.
enum class PortIcon { Idle, Receive, Send };
// Where a port's tray icon goes: added when an owning port starts, changed
// with every read and write, removed when it closes. Called from the port
// threads as well as from the user-interface thread.
class PortIconObserver {
 public:
  virtual ~PortIconObserver() = default;
  virtual void iconAdded(int /*iconNumber*/, const std::string& /*tip*/) {}
  virtual void iconChanged(int /*iconNumber*/, PortIcon) {}
  virtual void iconRemoved(int /*iconNumber*/) {}
};

class PortContext {
 public:
  virtual ~PortContext() = default;
  // Hands one frame (from its KISS command byte on) to the engine's
  // received-frame queue; transmitted marks the port's own frames. Called
  // from the port threads.
  virtual void deliverFrame(const uint8_t* frame, size_t len, int port, bool transmitted) = 0;
  // The engine quits when control returns to its loop.
  virtual void postQuit(int code) = 0;
  // Tells the operator something without waiting for an answer: a port
  // thread must not stop until someone presses OK. Called from the port
  // threads.
  virtual void tell(const std::string& text, const std::string& caption) {
    messageBox(text, caption, MB_OK | MB_ICONEXCLAMATION);
  }
  // The engine ends at once (after the settings file was written).
  virtual void exitNow(int code) = 0;
  // A port made earlier, by its number (a port that shares another's line
  // or driver looks for it), or null.
  virtual serialport* portNumbered(int number) = 0;
  // Where tray icon states go; null when nobody draws them.
  virtual PortIconObserver* icons() = 0;
  // The engine-wide records of the card families whose ports share one
  // driver (cleared before the ports are made).
  virtual FamilyRecords& cardFamilies() = 0;
};

}  // namespace kvx
