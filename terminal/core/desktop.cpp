/*
 * Connects the engine, the connection windows, the monitor and the operator's commands. Engine
 * records come in through the link's callbacks, are sorted by kind, and reach a window as events,
 * looked up by the remote callsign; what windows send goes back out through the same link. setUp
 * must run first, since it reads the settings, opens the link and starts the timers that step the
 * windows and send the beacon; cleanUp undoes the timers and the link. A window that is not
 * connected is free and is used again before a new one is made.
 */
#include "terminal/core/desktop.h"

#include <algorithm>
#include <cstdio>

#include "common/platform/message_box.h"
#include "common/platform/text.h"
#include "terminal/core/charset.h"
#include "terminal/core/time_text.h"

namespace kvx::term {

namespace {

constexpr const char* kCaption = "KVXTERMINAL";
// In seconds, added to the clock. The beacon is checked only once a minute, so with a start at 0
// the due time is 30 and the first beacon goes out at the check near 60.
constexpr int64_t kFirstBeaconDelay = 30;

}  // namespace

// The callbacks capture this, so the desktop must stay at one address while the link lives. The
// link is not opened here but in setUp.
Desktop::Desktop(DesktopWorld world, std::string settingsPath)
    : w_(world),
      path_(std::move(settingsPath)),
      link_(world.engine, EngineLink::Events{
                              [this](const std::string& t) { setState(t); },
                              [this](const EngineRecord& r) { record(r); },
                              [this] { engineGone(); },
                          }) {}

Desktop::~Desktop() = default;

void Desktop::setState(const std::string& t) {
  stateText_ = t;
  if (view_) view_->setStateText(t);
}

bool Desktop::setUp() {
  setState(kStateIdle);
  // Seeds the random delay of the QRA answer.
  random_.seed(uint32_t(w_.clock.now()));
  startup_ = readStartup(path_);
  oemAnsi_ = startup_.oemAnsi;
  monitorFlags_ = startup_.monitorFlags;
  beaconEvery_ = startup_.beaconEvery;
  beaconFile_ = startup_.beaconFile;
  nextBeacon_ = w_.clock.now() + kFirstBeaconDelay;
  // The link needs the callsign from the settings, so these are read first. Records that arrive
  // before the monitor is made below are dropped by record().
  link_.open(startup_.myCall);
  lastScrollBuffer_ = startup_.monitorScrollBuffer;
  monitor_ = std::make_unique<MonitorSession>(*this, startup_.monitorScrollBuffer, startup_.myCall);
  for (auto [id, ms] : {std::pair{kStepTimer, kStepMs}, std::pair{kBeaconTimer, kBeaconCheckMs}}) {
    if (!w_.timers.start(id, ms, false)) {
      messageBox("No Available Timers!\nApplication Terminates !", kCaption, MB_OK | MB_ICONSTOP);
      return false;
    }
    // Noted one by one, so that cleanUp kills just those that started, even when a later one fails
    // and setUp returns false.
    timersStarted_.push_back(id);
  }
  return true;
}

void Desktop::cleanUp() {
  // Each timer that was started, the QRA answer's among them.
  for (int id : timersStarted_) w_.timers.kill(id);
  timersStarted_.clear();
  link_.close();
}

// ---------------------------------------------------------------- windows

ConnectionSession* Desktop::createWindow(int scrollLines) {
  // Callers must expect null here: connect() turns it into a box, notice() into a refusal sent to
  // the station.
  if (windows_.size() >= kMaxWindows) return nullptr;
  windows_.push_back(
      std::make_unique<ConnectionSession>(*this, int(windows_.size()) + 1, scrollLines));
  // Refers to the session itself, not to the vector's slot, so it holds when the vector grows. The
  // session is set up before the view hears of it.
  ConnectionSession& s = *windows_.back();
  s.setUp();
  if (view_) view_->windowCreated(s);
  return &s;
}

// Only decides; the window stays until removeWindow. When the program is closing, even a connected
// window may go, without a question.
bool Desktop::mayCloseWindow(const ConnectionSession& s, bool appClosing) {
  if (appClosing) return true;
  if (s.connected()) {
    messageBox("You must Disconnect first!", kCaption, MB_OK);
    return false;
  }
  return messageBox("Do you Really Want To Close This Window ?", kCaption,
                    MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void Desktop::removeWindow(const ConnectionSession& s) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->get() != &s) continue;
    // Destroys the session, so the reference passed in is dead from here on and the loop must not
    // go on comparing.
    windows_.erase(it);
    return;
  }
}

// Compares callsigns without regard to case. A window that is still trying counts as connected
// too, so connect() refuses a second call to the same station and a failed attempt's disconnect
// notice finds its window.
ConnectionSession* Desktop::connectedWindow(std::string_view call) {
  for (auto& w : windows_)
    if (w->connected() && text::equalsNoCase(w->remoteCall(), call)) return w.get();
  return nullptr;
}

ConnectionSession* Desktop::trying(std::string_view call) {
  for (auto& w : windows_)
    if (w->connected() && w->state() == WindowState::Trying &&
        text::equalsNoCase(w->remoteCall(), call))
      return w.get();
  return nullptr;
}

ConnectionSession* Desktop::freeWindow() {
  for (auto& w : windows_)
    if (!w->connected()) return w.get();
  return nullptr;
}

// ---------------------------------------------------------------- connect

ConnectionSession* Desktop::connect(const ConnectRequest& r) {
  // With two radio ports the entries are 0 and 1 and the socket is 2; with no ports the
  // placeholder is 0 and the socket is 1. A socket connection therefore works without the engine.
  const int ports = link_.portCount();
  // The socket entry comes after the radio ports, or after the single
  // "No Server Connection !" entry when there are none.
  const bool tcp = openTcp && r.portIndex == std::max(ports, 1);
  if (!tcp && (ports == 0 || r.portIndex < 0 || r.portIndex >= ports)) {
    messageBox("No Server Connection! Run First Packet Engine!", kCaption, MB_OK);
    return nullptr;
  }
  // A leading blank counts as no entry. On a radio port this is the via list; for a socket the
  // same field carries the TCP port.
  const std::string via = (r.via.empty() || r.via[0] == ' ') ? std::string() : r.via;
  if (r.call.empty() || r.call[0] == ' ') {
    messageBox("Invalid Call !", kCaption, MB_OK);
    return nullptr;
  }
  if (connectedWindow(r.call)) {
    messageBox("Already Connected !", kCaption, MB_OK);
    return nullptr;
  }
  if (!tcp && !link_.callRegistered()) {
    // The engine gave our callsign to another client: a link asked for now
    // would be that client's, and this window would wait for ever.
    messageBox("Can't Register MyCall.\nTry Running First Packet Engine (KVXPE.EXE).", kCaption,
               MB_OK | MB_ICONSTOP);
    return nullptr;
  }
  ConnectionSession* s = freeWindow();
  if (!s) {
    // Read afresh for each new window and remembered, because windows made for incoming calls use
    // the remembered value.
    lastScrollBuffer_ = readWindowScrollBuffer(path_);
    s = createWindow(lastScrollBuffer_);
  }
  if (!s) {
    messageBox("All 99 Channels Are In Use !", kCaption, MB_OK | MB_ICONSTOP);
    return nullptr;
  }
  // Claims the window for this call before anything goes out; abandonConnect below is its
  // counterpart when the link refuses.
  s->prepareConnect(r.call, r.portIndex);
  if (!r.script.empty() && dataPlugins.script) s->setScript(dataPlugins.script(*s, r.script));
  if (tcp) {
    // Raised before the socket is opened, so the window is already trying should openTcp report
    // back at once. On the radio path it comes after link_.connect, which can still fail.
    s->event(WindowEvent::Trying, "", r.call, r.portIndex);
    openTcp(*s, r.call, via);
    return s;
  }
  if (!link_.connect(r.call, r.portIndex, via)) {
    // Nothing went out: the window is free again.
    s->abandonConnect();
    messageBox("Invalid Via List !", kCaption, MB_OK | MB_ICONSTOP);
    return nullptr;
  }
  s->event(WindowEvent::Trying, "", r.call, r.portIndex);
  return s;
}

// ---------------------------------------------------------------- records

void Desktop::record(const EngineRecord& r) {
  if (!monitor_) return;  // nothing is shown before the monitor window exists
  switch (r.kind) {
    case 'C':
      notice(r);
      return;
    case 'D':
      data(r);
      return;
    case 'H':
      if (r.call.empty() || r.call[0] == ' ' || !heardSink) return;
      heardSink(heardLine(r.port, r.call, r.firstHeard, r.lastHeard));
      return;
    case 'I':
    case 'S':
    case 'T':
    case 'U':
      monitor_->monitorRecord(r.kind, r.text);
      return;
    default:
      // The kind goes through uint8_t so that a byte such as 0xFF is reported as 255 and not as -1
      // where char is signed.
      link_.refuse("the engine sent a record of unknown kind " +
                   std::to_string(int(uint8_t(r.kind))));
      monitor_->show("ERROR RECEIVED\r");
      return;
  }
}

// Cuts the fifth token out of a notice: "a b c d QQ4XY\r" gives "QQ4XY". A CR ends only the last
// two tokens; in the first three it is an ordinary character. With fewer than five tokens the
// result is empty and notice() ignores the record.
std::string Desktop::noticeCall(std::string_view n) {
  std::vector<std::string> tokens;
  size_t i = 0;
  auto next = [&](std::string_view seps) {
    while (i < n.size() && seps.find(n[i]) != std::string_view::npos) ++i;
    const size_t start = i;
    while (i < n.size() && seps.find(n[i]) == std::string_view::npos) ++i;
    return std::string(n.substr(start, i - start));
  };
  for (int k = 0; k < 3; ++k)
    if (next(" ").empty()) return {};
  if (next(" \r").empty()) return {};
  return next(" \r");
}

// Tells three cases apart by their text, and the order matters. A disconnection is looked for
// first; then "To" marks a station connecting in, which takes a free or new window; whatever is
// left answers a call of our own and goes to the window trying that callsign, or nowhere.
void Desktop::notice(const EngineRecord& r) {
  const std::string call = noticeCall(r.text);
  if (call.empty()) return;
  if (r.text.find("*** DISCONNECTED") != std::string_view::npos) {
    ConnectionSession* s = connectedWindow(call);
    if (!s) return;
    const bool retry = r.text.find("RETRYOUT") != std::string_view::npos;
    s->event(retry ? WindowEvent::RetryOut : WindowEvent::Disconnected, "", call, r.port);
    return;
  }
  if (r.text.find("To") != std::string_view::npos) {
    ConnectionSession* s = freeWindow();
    if (!s) s = createWindow(lastScrollBuffer_);
    if (!s) {
      // Every channel is taken: the station is told goodbye at once
      // rather than left talking to nobody.
      link_.disconnect(call, r.port);
      monitor_->show("*** " + call + " refused: all 99 channels are in use\r");
      return;
    }
    s->event(WindowEvent::ConnectedIn, "", call, r.port);
    return;
  }
  if (ConnectionSession* s = trying(call)) s->event(WindowEvent::ConnectedOut, "", call, r.port);
}

// Finds the window by callsign alone; the port is only passed along. A block from a station
// without a window is dropped.
void Desktop::data(const EngineRecord& r) {
  ConnectionSession* s = connectedWindow(r.call);
  if (!s) return;
  s->event(WindowEvent::Data, r.data, r.size, r.call, r.port);
  // Red marks unread data in a window that is not in front, and also applies when there is no
  // view. activated() sets it back to black.
  s->setGadgetColour(view_ && view_->isActive(*s) ? 0 : kRed);
}

// Windows on a carrier that replaces the link, such as a TCP socket, carry on, as the engine had
// no part in them.
void Desktop::engineGone() {
  // The engine took every link with it: the windows that had one end
  // their conversations, so that they can be closed and used again.
  for (auto& w : windows_)
    if (w->connected() && !(w->carrier().replacesLink()))
      w->event(WindowEvent::Disconnected, "", w->remoteCall(), w->port());
}

// Ports count from 0 inside and from 1 on screen, so port 0 prints as "Port1". The callsign is
// copied first because a string_view need not end in a null, which %s relies on. It is
// right-aligned in nine columns, and each time fills exactly 24, so the list lines up.
std::string Desktop::heardLine(int port, std::string_view call, uint32_t first, uint32_t last) {
  char buf[128];
  const std::string c(call.substr(0, 9));
  std::snprintf(buf, sizeof buf, "Port%d>%9.9s %24.24s  %24.24s", port + 1, c.c_str(),
                clockText(first).c_str(), clockText(last).c_str());
  return buf;
}

// ---------------------------------------------------------------- link side

bool Desktop::sendLinkData(int port, const std::string& call, const uint8_t* p, size_t n) {
  // Longer data goes as several records; each holds what one poke can.
  do {
    // The loop tests its condition at the end, so an empty block still goes out as one empty
    // record. When a record fails, the ones before it have already been sent.
    const size_t k = std::min(n, kMaxRecordData);
    if (!link_.sendRecord('D', port, call, p, k)) return false;
    p += k;
    n -= k;
  } while (n > 0);
  return true;
}

void Desktop::linkDisconnect(int port, const std::string& call) {
  link_.disconnect(call, port);
}

void Desktop::linkStatusQuery(int port, const std::string& call) {
  link_.statusQuery(call, port);
}

// ---------------------------------------------------------------- monitor side

void Desktop::alarmTest(std::string_view text) {
  // The match is case-sensitive and may lie anywhere in the text. Each entry found sounds and
  // flashes by itself, so a text holding two listed callsigns alarms twice.
  for (const std::string& a : alarms_) {
    if (text.find(a) == std::string_view::npos) continue;
    w_.sounds.exclamation();
    if (view_) view_->flash();
  }
}

bool Desktop::addAlarm(const std::string& call) {
  if (call.empty() || call[0] == ' ') return false;
  if (alarms_.size() >= kMaxAlarms) {
    messageBox("The Alarm List Is Full !", kCaption, MB_OK | MB_ICONSTOP);
    return false;
  }
  alarms_.push_back(call.substr(0, kCallLength));
  return true;
}

void Desktop::qraHeard() {
  if (!startup_.qra) return;
  // Gives 0 to 44999 ms. The timer is one-shot and may be started many times in a run, so its id
  // is noted only the first time.
  std::uniform_int_distribution<int> delay(0, kQraMaxDelayMs - 1);
  if (w_.timers.start(kQraTimer, delay(random_), true) &&
      std::find(timersStarted_.begin(), timersStarted_.end(), kQraTimer) == timersStarted_.end())
    timersStarted_.push_back(kQraTimer);
}

bool Desktop::sendUnproto(std::string_view text, int port, std::string_view destination) {
  return link_.unproto(text, port, destination);
}

std::string Desktop::unprotoDestination() {
  return readUnprotoCall(path_);
}

void Desktop::askQra(int port) {
  // The monitor's own unproto port follows the choice made here.
  if (monitor_) monitor_->setUnprotoPort(port);
  link_.unproto("\r", port, "QRA");
}

void Desktop::sendBeacon() {
  if (beaconEvery_ == 0) return;
  // Moved on before the file is opened, so an unreadable file is reported once per interval and
  // not at every minute's check. Counting from the old due time keeps the rhythm: due at 1000 with
  // an interval of 3600 and sent at 1045, the next is due at 4600.
  nextBeacon_ += beaconEvery_;
  std::unique_ptr<InputFile> f = w_.files.open(beaconFile_);
  if (!f) {
    // Deviation: a beacon that cannot go out is said in the monitor, where
    // it was left unsaid before.
    if (monitor_) monitor_->show("*** Can't read the beacon file " + beaconFile_ + "\r");
    return;
  }
  std::string block;
  for (;;) {
    block.resize(kBeaconBlock);
    const size_t got = f->read(block.data(), block.size());
    if (got == 0) break;
    // Trims the buffer to what was read. The end test below uses got, because crlfToCr may shorten
    // the block and make a full read look like the last one. A file of 600 bytes is read as 255,
    // 255 and 90; one of 510 ends on an empty read.
    block.resize(got);
    crlfToCr(block);
    if (oemAnsi_) ansiToOem(block);
    for (int port = 0; port < link_.portCount(); ++port) link_.unproto(block, port, "BEACON");
    if (got < kBeaconBlock) break;
  }
}

void Desktop::propertiesApplied(int monitorFlags) {
  oemAnsi_ = readInt(path_, Key::OemAnsi) != 0;
  // A negative interval is treated like 0. Any other value makes the next beacon due 30 seconds
  // from now, whatever was planned before.
  const int every = std::max(0, int(readInt(path_, Key::BeaconEvery, 3600)));
  if (every != 0) {
    beaconEvery_ = every;
    nextBeacon_ = w_.clock.now() + kFirstBeaconDelay;
  } else {
    beaconEvery_ = kBeaconOff;
  }
  beaconFile_ = readText(path_, Key::BTextFile);
  monitorFlags_ = monitorFlags;
  if (!write(path_, Key::Monitor, std::to_string(monitorFlags)))
    messageBox("Can't write the settings file " + path_ +
                   ".\nThe monitor frames chosen hold until the program ends.",
               kCaption, MB_OK | MB_ICONSTOP);
  // Deviation: the colours, the QRA answer and the scroll-back of new
  // windows are taken over at once too, where before they waited for the
  // next start, so that a confirmed change shows at once.
  startup_.myCallColor = ColorRef(readInt(path_, Key::MyCallColor)) & 0xFFFFFFu;
  startup_.headerColor = ColorRef(readInt(path_, Key::HeaderColor)) & 0xFFFFFFu;
  startup_.qra = readInt(path_, Key::Qra) != 0;
  startup_.qraId = readText(path_, Key::QraId);
  lastScrollBuffer_ = readWindowScrollBuffer(path_);
  const std::string call = readText(path_, Key::MyCall).substr(0, kCallLength);
  // Told once for each new callsign: Apply and then OK store the same.
  if (call != link_.myCall() && call != toldCall_)
    messageBox("You Must Restart The Program To Change Your Call!", kCaption, MB_OK);
  // Going back to the callsign in use clears the note, so choosing the new one again later brings
  // the box up again.
  toldCall_ = call == link_.myCall() ? std::string() : call;
}

// ---------------------------------------------------------------- timers

void Desktop::timer(int id) {
  switch (id) {
    case kStepTimer:
      // A tick that arrives while a step is still running is skipped, so windows are never stepped
      // from within another step.
      if (stepping_) return;
      stepping_ = true;
      // A step may end a conversation or start another; the list is
      // walked by index, as a step never adds or removes a window.
      for (size_t i = 0; i < windows_.size(); ++i) windows_[i]->step();
      stepping_ = false;
      return;
    case kBeaconTimer:
      if (w_.clock.now() > nextBeacon_) sendBeacon();
      return;
    case kQraTimer:
      // The port is read now, when the delay is over, so the answer goes to the port of the latest
      // record at this moment.
      w_.timers.kill(kQraTimer);
      link_.unproto(startup_.qraId, link_.lastRecordPort(), "ID");
      return;
    default:
      return;
  }
}

}  // namespace kvx::term
