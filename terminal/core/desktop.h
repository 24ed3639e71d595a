// The desktop (TERMDSKTP) as logic: everything the terminal does that is
// not one window's own. It owns the engine link, the monitor session and
// the connection sessions (up to 99, numbered from 1), routes every
// engine record to the window it is for, runs the connect procedure, the
// beacon, the QRA answer and the alarm list, and drives the three window
// timers:
//   255  every 200 ms: each connection window's periodic step
//   256  every 60 s: the beacon when it is due
//   257  once, after a random delay below 45 s: the QRA answer
// The Qt desktop (terminal/ui) shows it through DesktopView and turns the
// operator's commands into calls here; terminal/host feeds it the
// engine's records and the timers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/core/connection_session.h"
#include "terminal/core/data_path.h"
#include "terminal/core/engine_link.h"
#include "terminal/core/monitor_session.h"
#include "terminal/core/settings.h"
#include "terminal/core/terminal_io.h"

namespace kvx::term {

constexpr int kStepTimer = 255;
constexpr int kBeaconTimer = 256;
constexpr int kQraTimer = 257;
constexpr int kStepMs = 200;
constexpr int kBeaconCheckMs = 60000;
constexpr int kQraMaxDelayMs = 45000;
constexpr size_t kMaxWindows = 99;
constexpr int kBeaconOff = 1000000;  // the interval when Properties set 0
constexpr size_t kBeaconBlock = 255;

// What the desktop's windows show.
class DesktopView {
 public:
  virtual ~DesktopView() = default;
  virtual void setStateText(const std::string& text) = 0;
  // A connection window was made for the session: show it.
  virtual void windowCreated(ConnectionSession& s) = 0;
  // The session's window is the active one on the desktop.
  virtual bool isActive(const ConnectionSession& s) const = 0;
  // The alarm: flash the desktop window once.
  virtual void flash() = 0;
};

struct DesktopWorld {
  Clock& clock;
  FileSystem& files;
  Sounds& sounds;
  Timers& timers;
  EngineConnection& engine;
};

class Desktop : public SessionHost, public MonitorHost {
 public:
  Desktop(DesktopWorld world, std::string settingsPath);
  ~Desktop() override;

  void setView(DesktopView* v) { view_ = v; }

  // The desktop's set-up: the state text, the settings, the engine link
  // and its port list, the monitor session and the timers. False (after
  // the box) when a timer cannot be had: the program ends.
  bool setUp();
  // The clean-up: timers killed, conversations ended.
  void cleanUp();

  EngineLink& link() { return link_; }
  const StartupSettings& startup() const { return startup_; }
  MonitorSession* monitor() { return monitor_.get(); }

  // ---- windows
  size_t windowCount() const { return windows_.size(); }
  ConnectionSession& window(size_t i) { return *windows_[i]; }
  // A new window numbered count + 1; null (after a message) when 99 exist.
  ConnectionSession* createWindow(int scrollLines);
  // The operator closes a window: the rules of closing (a connected one
  // stays; otherwise a Yes/No question, unless the program is closing).
  bool mayCloseWindow(const ConnectionSession& s, bool appClosing);
  // The window leaves the desktop; the session is gone after the call
  // (the caller lets go of its widget first). The other windows keep
  // their numbers.
  void removeWindow(const ConnectionSession& s);
  // Both, for callers without a widget.
  bool closeWindow(ConnectionSession& s, bool appClosing) {
    if (!mayCloseWindow(s, appClosing)) return false;
    removeWindow(s);
    return true;
  }
  // The window an activation change painted black.
  void activated(ConnectionSession& s) { s.setGadgetColour(0); }

  // ---- commands
  struct ConnectRequest {
    std::string call;
    int portIndex = 0;  // into the connect dialog's port list
    std::string via;
    std::string script;
  };
  // The connect procedure after the connect dialog; the window that took
  // the connection, or null when it was refused.
  ConnectionSession* connect(const ConnectRequest& r);
  // 1205, and the beacon timer when it is due.
  void sendBeacon();
  // 1209 after the port choice: the QRA request on that port.
  void askQra(int port);
  // 1215 and 1216.
  bool addAlarm(const std::string& call);
  void disableAlarms() { alarms_.clear(); }
  const std::vector<std::string>& alarms() const { return alarms_; }
  // 1213, and the font choice.
  void setOemAnsi(bool on) { oemAnsi_ = on; }
  // After the property sheet stored its pages (OK or Apply): the values
  // re-read, the monitor flags (chosen on the sheet) written.
  void propertiesApplied(int monitorFlags);
  // The colours of own text and of monitor headers, as last read.
  ColorRef myCallColor() const { return startup_.myCallColor; }
  ColorRef headerColor() const { return startup_.headerColor; }
  bool qraAnswers() const { return startup_.qra; }
  const std::string& qraText() const { return startup_.qraId; }
  int scrollBuffer() const { return lastScrollBuffer_; }
  // The open heard list, fed with one line per heard record; empty when
  // none is open.
  std::function<void(const std::string&)> heardSink;

  // The timers.
  void timer(int id);
  int64_t nextBeacon() const { return nextBeacon_; }
  int beaconInterval() const { return beaconEvery_; }

  // Plug-ins of the windows' data paths (YAPP, remote server).
  DataPathPlugins dataPlugins;
  // Opens a TCP connection for a window (the connect dialog's last port
  // entry); empty when the terminal has none.
  std::function<void(ConnectionSession&, const std::string& host, const std::string& port)> openTcp;
  bool tcpAvailable() const { return bool(openTcp); }

  // ---- SessionHost
  bool oemAnsi() const override { return oemAnsi_; }
  Clock& clock() override { return w_.clock; }
  FileSystem& files() override { return w_.files; }
  Sounds& sounds() override { return w_.sounds; }
  const std::string& settingsPath() const override { return path_; }
  const DataPathPlugins& plugins() const override { return dataPlugins; }
  bool sendLinkData(int port, const std::string& call, const uint8_t* p, size_t n) override;
  void linkDisconnect(int port, const std::string& call) override;
  void linkStatusQuery(int port, const std::string& call) override;
  int outstanding(int port) const override { return link_.outstanding(port); }

  // ---- MonitorHost
  int monitorFlags() const override { return monitorFlags_; }
  void alarmTest(std::string_view text) override;
  void qraHeard() override;
  bool sendUnproto(std::string_view text, int port, std::string_view destination) override;
  std::string unprotoDestination() override;

  // The heard line of a heard record: "Port%d>%9.9s %24.24s  %24.24s".
  static std::string heardLine(int port, std::string_view call, uint32_t first, uint32_t last);
  // The callsign of a notice: the fifth token (three separated by blanks,
  // then two by blank or CR); empty when there is none.
  static std::string noticeCall(std::string_view notice);

 private:
  void record(const EngineRecord& r);
  void notice(const EngineRecord& r);
  void data(const EngineRecord& r);
  void engineGone();
  ConnectionSession* connectedWindow(std::string_view call);
  ConnectionSession* trying(std::string_view call);
  ConnectionSession* freeWindow();
  void setState(const std::string& t);

  DesktopWorld w_;
  std::string path_;
  DesktopView* view_ = nullptr;
  EngineLink link_;
  StartupSettings startup_;
  std::unique_ptr<MonitorSession> monitor_;
  std::vector<std::unique_ptr<ConnectionSession>> windows_;
  std::vector<std::string> alarms_;
  bool oemAnsi_ = true;
  int monitorFlags_ = kMonitorUnproto;
  int beaconEvery_ = 0;
  int64_t nextBeacon_ = 0;
  std::string beaconFile_;
  std::string stateText_;
  bool stepping_ = false;
  int lastScrollBuffer_ = 200;  // [PACKET] SCROLLBUFFER as last read
  std::string toldCall_;        // the new callsign the operator was last told about
  std::mt19937 random_;
  std::vector<int> timersStarted_;
};

}  // namespace kvx::term
