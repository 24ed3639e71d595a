// The serial KISS TNC driver: the open step of a port on a serial line, or
// on the line of an earlier port that owns it.
//
// Opening, in order: the line (or the box that offers to drop every port),
// its queues and KISS state, the wait for the TNC's CTS (retry, ignore or
// abort), the time-outs and purges, the wake-up of TNC models that need
// one, and the three commands that put the TNC into KISS mode.
//
// A TNC that goes away while the engine runs (unplugged, its pty closed,
// its TCP peer gone) is opened again by the reopen step, the same way but
// without a box: the port thread tries it every few seconds.
#include <string>

#include "common/platform/message_box.h"
#include "common/platform/profile.h"
#include "common/platform/runtime.h"
#include "common/platform/serial_line.h"
#include "common/platform/text.h"
#include "engine/core/shared_routines.h"
#include "engine/ports/port_context.h"
#include "engine/ports/port_driver.h"
#include "engine/ports/serialport.h"

namespace kvx {

namespace {

constexpr const char* kDeleteAllShort =
    "Delete All Ports ?\nNext Time Packet Engine Will Have No Ports!";

// TNC models that wake up on three carriage returns before their KISS
// commands, by the TYPE prefix that names them.
constexpr const char* kWakeUpModels[] = {"MFJ-1278"};

// Writes the text and waits for the write to complete, checking every
// second.
bool writeSerial(SerialLine& line, std::string_view text) {
  if (text.empty()) return true;
  return line.writeAndWait(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void sendTncCommand(SerialLine& line, const std::string& cmd) {
  std::string s = cmd;
  replaceChar(s, '^', char(27));
  s.push_back('\r');
  writeSerial(line, s);
}

// A secondary port writes through the line of the port that owns it; it is
// idle when that port is.
void openShared(const PortStart& start, PortOpened& out) {
  const int main = start.settings.mainPort;
  if (main < 0 || main >= start.number) return;
  serialport* owner = start.context.portNumbered(main);
  if (!owner || !owner->isActive() || !owner->serialLine()) return;
  out.line = owner->serialLine();
  out.device = std::make_unique<SerialDevice>(out.line, /*writeOnly=*/true);
  out.owner = false;
  out.secondary = true;
  out.sharedWith = owner;
}

void setQueues(SerialLine& line, const PortSettings& s) {
  line.setQueues(size_t(s.serialBuffer > 0 ? s.serialBuffer : 0),
                 size_t(s.serialBuffer > 0 ? s.serialBuffer / 2 : 0));
}

// From the time-outs on: the line is open and the TNC answers CTS. False
// when a pause was cut short (the engine or the port is stopping): the rest
// is not sent.
// The time-outs of the TNC's start-up (its answers to the commands), and
// of reading KISS frames afterwards.
constexpr SerialTimeouts kStartUpTimeouts{100, 100, 10};
constexpr SerialTimeouts kKissReadTimeouts{1, 0, 0};

bool startUpTnc(SerialLine& line, const PortSettings& s, const PortPause& pause) {
  line.setTimeouts(kStartUpTimeouts);
  line.purge(true, true);
  for (const char* model : kWakeUpModels) {
    if (!text::startsWith(s.type, model)) continue;
    for (int i = 0; i < 3; ++i) {
      writeSerial(line, "\r");
      if (!pause(150)) return false;
    }
    line.purge(true, false);
  }
  sendTncCommand(line, s.initKiss[0]);
  if (!pause(50)) return false;
  sendTncCommand(line, s.initKiss[1]);
  line.purge(true, false);
  if (!pause(50)) return false;
  sendTncCommand(line, s.initKiss[2]);
  const bool whole = pause(1000);
  line.purge(true, false);
  // Deviation: in the KISS state a read ends once the line has been quiet
  // for a millisecond, not 100 ms. With 100 ms a frame heard waited for the
  // line to fall quiet, and on a busy channel (frames closer than 100 ms)
  // for the read's 1100 bytes: seconds before any client saw it.
  line.setTimeouts(kKissReadTimeouts);
  return whole;
}

}  // namespace

void openSerialTnc(const PortStart& start, PortOpened& out) {
  const PortSettings& s = start.settings;
  if (!s.owner()) {
    openShared(start, out);
    return;
  }
  if (s.port.empty() || s.port[0] == '0') return;  // idle by choice
  const std::string name = s.port.substr(0, 4);
  const std::string& ini = start.mainSettingsPath;
  out.lineName = name + ":";
  auto line = std::make_shared<SerialLine>();
  const std::string device = SerialLine::resolve(name, ini);
  if (!line->open(device)) {
    // The box's own text, then what the operator can act on: the device,
    // the system's reason and the usual remedy.
    messageBox(std::string(lookupMessage("SERIAL", "NOOPEN",
                                         "Can't Open Serial Port\\n Tnc Will Be IDLE!!")) +
                   "\n" + SerialLine::describeOpenFailure(name, device, line->lastError()),
               out.lineName, MB_OK | MB_ICONSTOP);
    int r = messageBox(lookupMessage("SERIAL", "DELETEYES",
                                     "Delete All Ports ?\\nNext Time Packet Engine Will Have No "
                                     "Ports!\\n That way will be able to ReConfigure!"),
                       "OpenComm", MB_YESNO | MB_ICONQUESTION);
    if (r == IDYES) {
      profile::writeString("MAIN", "PORTS", "0", ini);
      start.context.exitNow(1);
    }
    return;
  }
  setQueues(*line, s);
  // Deviation: the start that fails here (a line that refuses its state,
  // a TNC the operator gave up on) ends the engine with status 1, not 0.
  if (!line->setKissState(s.baud)) {
    messageBox(lookupMessage("SERIAL", "ERRORINI", "ERROR Initialize Serial Port"), out.lineName,
               MB_OK | MB_ICONSTOP);
    start.context.postQuit(1);
  }
  for (;;) {
    ModemStatus ms;
    line->modemStatus(ms);
    if (ms.cts) break;
    int r = messageBox(
        lookupMessage("SERIAL", "NOTNC", "TNC No Present!\\n Power TNC and Press [RETRY]!"),
        out.lineName, MB_ABORTRETRYIGNORE | MB_ICONQUESTION);
    if (r == IDRETRY) continue;
    if (r == IDABORT) {
      if (messageBox(kDeleteAllShort, "OpenComm", MB_YESNO | MB_ICONQUESTION) == IDYES)
        profile::writeString("MAIN", "PORTS", "0", ini);
      start.context.postQuit(1);
    }
    line->close();
    return;
  }
  // The waits of the TNC's start-up end early when the engine is to stop.
  startUpTnc(*line, s, sleepUnlessStopped);
  out.device = std::make_unique<SerialDevice>(line);
  out.line = std::move(line);
}

bool reopenSerialTnc(const PortStart& start, SerialLine& line, const PortPause& pause) {
  const PortSettings& s = start.settings;
  if (!line.open(SerialLine::resolve(s.port.substr(0, 4), start.mainSettingsPath))) return false;
  setQueues(line, s);
  ModemStatus ms;
  if (!line.setKissState(s.baud) || !line.modemStatus(ms) || !ms.cts) {
    line.close();
    return false;
  }
  if (!startUpTnc(line, s, pause)) {
    line.close();
    return false;
  }
  return true;
}

}  // namespace kvx
