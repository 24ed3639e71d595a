#include "terminal/core/connection_session.h"

#include <cstdio>

#include "common/platform/message_box.h"
#include "terminal/core/charset.h"
#include "terminal/core/terminal_io.h"
#include "terminal/core/time_text.h"

namespace kvx::term {

namespace {

constexpr const char* kCaption = "KVXTERMINAL";
// The text-file send step waits while more blocks than this are queued,
// and sends at most kBlocksPerStep in one step.
constexpr int kMaxQueuedForText = 6;
constexpr int kBlocksPerStep = 7;

bool startsWithNoCase(const uint8_t* p, size_t n, std::string_view prefix) {
  if (n < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = char(p[i]), b = prefix[i];
    if (a >= 'a' && a <= 'z') a = char(a - 32);
    if (b >= 'a' && b <= 'z') b = char(b - 32);
    if (a != b) return false;
  }
  return true;
}

}  // namespace

// The AX.25 link through the engine, the carrier of every window that has
// no other.
class ConnectionSession::LinkCarrier : public ConnectionCarrier {
 public:
  explicit LinkCarrier(ConnectionSession& s) : s_(s) {}
  bool send(const uint8_t* p, size_t n) override {
    return s_.host_.sendLinkData(s_.port_, s_.remote_, p, n);
  }
  void disconnect() override { s_.host_.linkDisconnect(s_.port_, s_.remote_); }
  void queryOutstanding() override { s_.host_.linkStatusQuery(s_.port_, s_.remote_); }
  int outstanding() const override { return s_.host_.outstanding(s_.port_); }

 private:
  ConnectionSession& s_;
};

std::string channelTitle(int n) {
  const char* suffix = n == 1 ? "st" : n == 2 ? "nd" : n == 3 ? "rd" : "th";
  return std::to_string(n) + suffix + " Channel";
}

ConnectionSession::ConnectionSession(SessionHost& host, int number, int scrollLines)
    : host_(host),
      number_(number),
      title_(channelTitle(number)),
      pane_(scrollLines),
      caption_(title_),
      gadget_("Disc"),
      link_(std::make_unique<LinkCarrier>(*this)) {}

ConnectionSession::~ConnectionSession() = default;

void ConnectionSession::setView(ConnectionView* v) {
  view_ = v;
  if (view_) {
    view_->setCaption(caption_);
    view_->setGadgetText(gadget_);
  }
}

void ConnectionSession::setUp() {
  pacLen_ = readPacLen(host_.settingsPath());
  setGadget("Disc");
}

ConnectionCarrier& ConnectionSession::carrier() {
  return carrier_ ? *carrier_ : *link_;
}

void ConnectionSession::setCaption(const std::string& c) {
  caption_ = c;
  if (view_) view_->setCaption(c);
}

void ConnectionSession::setGadget(const std::string& g) {
  gadget_ = g;
  if (view_) view_->setGadgetText(g);
}

void ConnectionSession::setGadgetColour(ColorRef c) {
  if (view_) view_->setGadgetColour(c);
}

void ConnectionSession::prepareConnect(const std::string& call, int port) {
  port_ = port;
  state_ = WindowState::Trying;
  connected_ = true;
  remote_ = call;
}

void ConnectionSession::abandonConnect() {
  state_ = WindowState::Idle;
  connected_ = false;
  remote_ = " ";
}

// ---------------------------------------------------------------- events

void ConnectionSession::event(WindowEvent e, const uint8_t* data, size_t n, std::string_view call,
                              int port) {
  switch (e) {
    case WindowEvent::Trying:
      setCaption("Try Connect " + std::string(call));
      setGadget("TRY");
      return;
    case WindowEvent::ConnectedOut:
    case WindowEvent::ConnectedIn:
      connectedEvent(e == WindowEvent::ConnectedIn, call, port);
      return;
    case WindowEvent::Disconnected:
    case WindowEvent::RetryOut:
      endEvent(e == WindowEvent::RetryOut, call);
      return;
    case WindowEvent::Data:
      dataEvent(data, n);
      return;
  }
}

void ConnectionSession::soundOut(std::string_view call) {
  for (char c : call) {
    if (c == '-') break;
    host_.sounds().play(c == '.' ? std::string("point.wav") : std::string(1, c) + ".wav");
  }
}

void ConnectionSession::connectedEvent(bool incoming, std::string_view callView, int port) {
  const std::string call(callView);
  const int64_t now = host_.clock().now();
  host_.sounds().play("conn.wav");
  soundOut(call);
  setGadget(call);
  remote_ = call;
  const std::string line =
      "\r\n*** Connected To " + call + " <" + dateText(now) + " " + timeText(now) + ">\r\n";
  pane_.append(line);
  setCaption(call);
  state_ = WindowState::Connected;
  connected_ = true;
  port_ = port;
  if (!incoming) {
    if (script_) script_->received(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    return;
  }
  // A station of its own gets its own welcome: USERS/<call>.WLC, the
  // callsign taken without its SSID; everyone else the common one.
  const std::string base = call.substr(0, call.find('-'));
  // Only a callsign names a file: nothing from outside picks another path.
  bool plain = !base.empty();
  for (char c : base)
    plain = plain && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
  const std::string own = "USERS/" + base + ".WLC";
  if (plain && host_.files().exists(own))
    sendTextFile(own);
  else
    sendTextFile(readWelcomeFile(host_.settingsPath()));
}

void ConnectionSession::endEvent(bool retryOut, std::string_view callView) {
  const std::string call(callView);
  const int64_t now = host_.clock().now();
  carrier_ = nullptr;
  host_.sounds().play("disc.wav");
  soundOut(call);
  setGadget("Disc");
  if (retryOut)
    pane_.append("\r\n*** Retry Count Exceeded <" + dateText(now) + ">\r\n");
  else
    pane_.append("\r\n*** Disconnected Fm " + call + " <" + dateText(now) + " " + timeText(now) +
                 ">\r\n");
  // The common end of a conversation: the window is free again.
  remote_ = " ";
  setCaption(title_);
  if (transfer_) {
    transfer_->connectionEnded();
    transfer_.reset();
  }
  textFile_.reset();
  state_ = WindowState::Idle;
  connected_ = false;
  if (remoteServer_) {
    remoteServer_->connectionEnded();
    remoteServer_.reset();
  }
  if (script_) {
    script_->connectionEnded();
    script_.reset();
  }
}

void ConnectionSession::dataEvent(const uint8_t* p, size_t n) {
  // A transfer that has ended takes nothing more: until the next step
  // returns the window to conversation, what arrives is conversation.
  if (state_ == WindowState::YappTransfer && transfer_ && !transfer_->finished()) {
    transfer_->received(p, n);
    return;
  }
  const DataPathPlugins& plugins = host_.plugins();
  if (n >= 2 && p[0] == 0x05 && p[1] == 0x01 && plugins.yappReceiver) {
    if (auto t = plugins.yappReceiver(*this)) {
      startTransfer(std::move(t));
      transfer_->received(p, n);
      return;
    }
  }
  if (ring_) host_.sounds().beep();
  if (n >= 1 && p[0] == '?') sendTextFile("Help.txt");
  if (startsWithNoCase(p, n, "Ring")) {
    soundOut(remote_);
    host_.sounds().play("SYSOP.WAV");
  }
  std::string text(reinterpret_cast<const char*>(p), n);
  if (host_.oemAnsi()) oemToAnsi(text);
  pane_.append(text);
  if (script_) {
    script_->received(p, n);
  } else if (remoteServer_) {
    remoteServer_->received(p, n);
  } else if (startsWithNoCase(p, n, "\\REMOT") && plugins.remoteServer) {
    remoteServer_ = plugins.remoteServer(*this);
  }
}

// ---------------------------------------------------------------- sending

bool ConnectionSession::sendData(const uint8_t* p, size_t n) {
  if (carrier_ && carrier_->replacesLink()) return carrier_->send(p, n);
  if (connected_) return link_->send(p, n);
  messageBox("No AX25Link Exists !", kCaption, MB_OK);
  return false;
}

bool ConnectionSession::sendBlock(std::string& block) {
  crlfToCr(block);
  if (host_.oemAnsi()) ansiToOem(block);
  return sendData(block);
}

void ConnectionSession::sendTextFile(const std::string& path) {
  std::unique_ptr<InputFile> f = host_.files().open(path);
  if (!f) {
    // Deviation: the operator learns that the file is missing (or cannot
    // be read) from a line in the window, where nothing was said before;
    // the window carries on.
    pane_.append("*** Can't read " + path + ": nothing sent\r");
    return;
  }
  std::string block(size_t(pacLen_), '\0');
  for (;;) {
    block.resize(size_t(pacLen_));
    const size_t got = f->read(block.data(), block.size());
    block.resize(got);
    if (got > 0 && !sendBlock(block)) return;
    if (got < size_t(pacLen_)) return;
  }
}

void ConnectionSession::typedLine(std::u16string_view line) {
  // Deviation: a line is sent whole, where a fixed line buffer cut it at
  // 249 characters; and it is echoed only when it went out, so the pane
  // never shows as sent what was not.
  const std::string ansi = unicodeToAnsi(line);
  std::string out = ansi + "\r";
  if (host_.oemAnsi()) ansiToOem(out);
  if (!sendData(out)) return;
  if (host_.oemAnsi()) oemToAnsi(out);
  pane_.append(":>" + out);
}

bool ConnectionSession::mayStartTextFileSend() {
  if (state_ == WindowState::YappTransfer) {
    messageBox("Already Sending Yapp File!", kCaption, MB_OK);
    return false;
  }
  if (state_ == WindowState::SendingText) {
    messageBox("Already Sending Ascii File!", kCaption, MB_OK);
    return false;
  }
  if (!connected_) {
    messageBox("No AX25Link Exists !", "WARNING", MB_OK | MB_ICONSTOP);
    return false;
  }
  return true;
}

bool ConnectionSession::startTextFileSend(const std::string& path) {
  if (!mayStartTextFileSend()) return false;
  std::unique_ptr<InputFile> f = host_.files().open(path);
  if (!f) {
    messageBox("Error Open File!", kCaption, MB_OK | MB_ICONSTOP);
    return false;
  }
  setTextFile(std::move(f));
  setCaption(remote_ + " [ASCII TX]");
  return true;
}

void ConnectionSession::setTextFile(std::unique_ptr<InputFile> f) {
  textFile_ = std::move(f);
  state_ = WindowState::SendingText;
}

void ConnectionSession::sendTextStep() {
  if (!textFile_) {
    state_ = WindowState::Connected;
    return;
  }
  ConnectionCarrier& c = carrier();
  c.queryOutstanding();
  if (c.outstanding() > kMaxQueuedForText) return;
  std::string block;
  bool ended = false;
  for (int i = 0; i < kBlocksPerStep && !ended; ++i) {
    block.resize(size_t(pacLen_));
    const size_t got = textFile_->read(block.data(), block.size());
    block.resize(got);
    ended = got < size_t(pacLen_);
    if (got > 0 && !sendBlock(block)) ended = true;
  }
  if (ended) {
    textFile_.reset();
    state_ = WindowState::Connected;
    setCaption(remote_);
  }
}

void ConnectionSession::disconnectCommand() {
  carrier().disconnect();
}

void ConnectionSession::startTransfer(std::unique_ptr<DataPathHandler> t) {
  // A text file still going out (a remote TYPE, or one a station's own
  // transfer interrupts) ends here: the connection now carries the
  // transfer, and the file would otherwise stay open, never sent.
  textFile_.reset();
  transfer_ = std::move(t);
  state_ = WindowState::YappTransfer;
}

void ConnectionSession::step() {
  if (stepping_) return;
  stepping_ = true;
  switch (state_) {
    case WindowState::YappTransfer:
      if (transfer_) transfer_->step();
      if (!transfer_ || transfer_->finished()) state_ = WindowState::YappEnding;
      break;
    case WindowState::SendingText:
      sendTextStep();
      break;
    case WindowState::YappEnding:
      transfer_.reset();
      state_ = WindowState::Connected;
      break;
    default:
      break;
  }
  // A script whose file has ended, and a server that let its station go,
  // leave the data path.
  if (script_) script_->step();
  if (script_ && script_->finished()) script_.reset();
  if (remoteServer_) remoteServer_->step();
  if (remoteServer_ && remoteServer_->finished()) remoteServer_.reset();
  stepping_ = false;
}

}  // namespace kvx::term
