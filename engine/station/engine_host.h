// What the engine object asks of the program that hosts it: posting work to
// the user-interface thread, timers, pauses and the end of the program.
//
// The Qt event loop of kvxpe implements it (engine/host); tests use a fake
// that records what was asked and runs posted work when told to.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "common/platform/message_box.h"

namespace kvx {

class EngineHost {
 public:
  virtual ~EngineHost() = default;

  // Message 999: a frame waits in the received-frame queue. Called from
  // port threads; the host later calls KISS::onFrameArrived on its
  // user-interface thread, once per post, in order.
  virtual void postFrameArrived(int port) = 0;
  // Message 1000: a link ended (called from the tick); the host later calls
  // KISS::onLinkEnded(linkId) on its user-interface thread.
  virtual void postLinkEnded(uint32_t linkId) = 0;
  // Ask the message loop to quit when control returns to it.
  virtual void postQuit(int code) = 0;
  // End the program at once (after the settings file was written).
  virtual void exitNow(int code) = 0;
  // Shows the operator a message without the caller waiting for it to be
  // answered (a port thread tells of its line); called from any thread.
  virtual void postNotice(const std::string& text, const std::string& caption) {
    messageBox(text, caption, MB_OK | MB_ICONEXCLAMATION);
  }

  // The periodic protocol timer; false when it cannot be had. It keeps
  // time on a thread of its own and runs each tick on the user-interface
  // thread, where the links live. stopProtocolTimer returns only when no
  // tick runs, and no tick runs after it.
  virtual bool startProtocolTimer(int periodMs, std::function<void()> tick) = 0;
  virtual void stopProtocolTimer() = 0;
  // Window timer 201 on the user-interface thread.
  virtual bool startAdjustTimer(int periodMs, std::function<void()> pass) = 0;
  virtual void stopAdjustTimer() = 0;

  // The one-second pause after each port is made; it ends early when a
  // stop is asked for.
  virtual void pause(int ms) = 0;
  // Whether the operator asked the engine to stop (a signal): start-up then
  // goes no further, and shutdown follows in its order.
  virtual bool stopRequested() { return false; }

  // Seconds since 1 January 1970, for time stamps.
  virtual int64_t now() = 0;
};

}  // namespace kvx
