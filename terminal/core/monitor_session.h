// The monitor window (TMONITOR) as logic: the radio traffic the engine
// reports, filtered by the monitor flags, and the unproto channel that
// sends what the operator types there.
//
// Monitor flags ([PACKET] MONITOR):
//   2  'I' information frames of other stations (converted, alarm test)
//   4  'U' unproto frames (converted, alarm test, QRA requests)
//   8  'S' supervisory frames (shown as they come)
//   32 'T' frames this station sent (converted)
// Conversion is OEM to ANSI, when the OEM/ANSI switch is on.
#pragma once

#include <string>
#include <string_view>

#include "terminal/core/pane_text.h"

namespace kvx::term {

constexpr int kMonitorInfo = 2;
constexpr int kMonitorUnproto = 4;
constexpr int kMonitorSupervisory = 8;
constexpr int kMonitorConnectedWhile = 16;
constexpr int kMonitorTransmitted = 32;

// How a monitor record of a kind is shown: the flag that lets it through,
// whether it is converted, whether the alarm list is tested on it and
// whether it may carry a QRA request.
struct MonitorKindRule {
  char kind;
  int flag;
  bool convert, alarm, qra;
};
const MonitorKindRule* monitorRule(char kind);

// What the monitor needs from the desktop.
class MonitorHost {
 public:
  virtual ~MonitorHost() = default;
  virtual int monitorFlags() const = 0;
  virtual bool oemAnsi() const = 0;
  // The alarm test on a line heard.
  virtual void alarmTest(std::string_view text) = 0;
  // A QRA request was heard: the answer timer starts, when answers are on.
  virtual void qraHeard() = 0;
  // Unproto text to a destination on a port.
  virtual bool sendUnproto(std::string_view text, int port, std::string_view destination) = 0;
  virtual std::string unprotoDestination() = 0;
};

constexpr const char* kMonitorTitle = "Unproto Channel";

class MonitorSession {
 public:
  // ownCall: MYCALL; the pane looks for it, cut at its first "-", in the
  // monitor headers.
  MonitorSession(MonitorHost& host, int scrollLines, const std::string& ownCall);

  PaneText& pane() { return pane_; }
  const PaneText& pane() const { return pane_; }
  int unprotoPort() const { return unprotoPort_; }
  void setUnprotoPort(int port) { unprotoPort_ = port; }

  // A monitor record of kind 'I', 'S', 'T' or 'U'.
  void monitorRecord(char kind, std::string_view text);
  // Text the monitor shows as it is (the notices of the desktop).
  void show(std::string_view ansi) { pane_.append(ansi); }
  // A line typed in the send pane: an unproto frame with its CR to the
  // destination [PACKET] UNCALL on the unproto port. Nothing is echoed.
  void typedLine(std::u16string_view line);

 private:
  MonitorHost& host_;
  PaneText pane_;
  int unprotoPort_ = 0;
};

}  // namespace kvx::term
