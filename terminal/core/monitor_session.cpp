/*
 * Filters engine traffic into the monitor pane by a table of rules, one per record kind, and sends
 * typed lines as unproto frames. Flags, character set and destination are asked of the host at
 * each call, so changed settings take effect at once.
 */
#include "terminal/core/monitor_session.h"

#include "common/platform/message_box.h"
#include "terminal/core/charset.h"
#include "terminal/core/engine_records.h"

namespace kvx::term {

namespace {

constexpr MonitorKindRule kRules[] = {
    {'I', kMonitorInfo, true, true, false},
    {'S', kMonitorSupervisory, false, false, false},
    {'T', kMonitorTransmitted, true, false, false},
    {'U', kMonitorUnproto, true, true, true},
};

}  // namespace

const MonitorKindRule* monitorRule(char kind) {
  for (const MonitorKindRule& r : kRules)
    if (r.kind == kind) return &r;
  return nullptr;
}

// Without a "-" find gives npos and the whole call is kept.
MonitorSession::MonitorSession(MonitorHost& host, int scrollLines, const std::string& ownCall)
    : host_(host), pane_(scrollLines, ownCall.substr(0, ownCall.find('-'))) {}

void MonitorSession::monitorRecord(char kind, std::string_view text) {
  const MonitorKindRule* r = monitorRule(kind);
  // A hidden kind also raises no alarm and no QRA answer.
  if (!r || !(host_.monitorFlags() & r->flag)) return;
  // Alarm and QRA tests see the text as received, before conversion.
  if (r->alarm) host_.alarmTest(text);
  std::string shown(text);
  if (r->convert && host_.oemAnsi()) oemToAnsi(shown);
  pane_.append(shown);
  if (r->qra && text.find("QRA") != std::string_view::npos) host_.qraHeard();
}

void MonitorSession::typedLine(std::u16string_view line) {
  std::string out = unicodeToAnsi(line) + "\r";
  if (host_.oemAnsi()) ansiToOem(out);
  const std::string to = host_.unprotoDestination();
  // Deviation: a destination longer than a callsign field is refused with
  // a message; cut short it would have gone to another station.
  if (to.empty() || to.size() > kMaxRecordCall) {
    messageBox("Invalid UnProto Call \"" + to + "\" in KVXTERM.INI [PACKET] UNCALL !",
               "KVXTERMINAL", MB_OK | MB_ICONSTOP);
    return;
  }
  host_.sendUnproto(out, unprotoPort_, to);
}

}  // namespace kvx::term
