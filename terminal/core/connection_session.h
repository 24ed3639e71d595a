// One connection window (TERMINAL) as logic: the conversation with one
// remote station, its state, what it shows and what it sends.
//
// States: 2 idle, 5 trying, 8 connected, 12 YAPP transfer, 14 sending a
// text file, 16 YAPP transfer ending. The desktop delivers the engine's
// events (Trying, ConnectedOut, ConnectedIn, Disconnected, RetryOut, Data)
// through event(); the window changes state, writes its lines to the
// receive pane, plays its sounds and hands received data along its data
// path (data_path.h). The Qt window shows the session: the pane through
// the pane's listener, caption and status gadget through ConnectionView.
//
// The connected flag is set as soon as a connect request goes out (state
// 5) and cleared when the conversation ends; it decides which window
// takes the next connection (the first whose flag is clear) and what may
// be sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "terminal/core/data_path.h"
#include "terminal/core/pane_text.h"
#include "terminal/core/settings.h"

namespace kvx::term {

class Clock;
class FileSystem;
class InputFile;
class Sounds;

enum class WindowState : uint8_t {
  Idle = 2,
  Trying = 5,
  Connected = 8,
  YappTransfer = 12,
  SendingText = 14,
  YappEnding = 16,
};

enum class WindowEvent { Disconnected, RetryOut, Trying, ConnectedOut, ConnectedIn, Data };

// What a connection window shows besides its receive pane.
class ConnectionView {
 public:
  virtual ~ConnectionView() = default;
  virtual void setCaption(const std::string& text) = 0;
  virtual void setGadgetText(const std::string& text) = 0;
  virtual void setGadgetColour(ColorRef colour) = 0;
};

// What a session needs from the desktop that owns it.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  virtual bool oemAnsi() const = 0;
  virtual Clock& clock() = 0;
  virtual FileSystem& files() = 0;
  virtual Sounds& sounds() = 0;
  virtual const std::string& settingsPath() const = 0;
  virtual const DataPathPlugins& plugins() const = 0;
  // The AX.25 side of a connection, through the engine link.
  virtual bool sendLinkData(int port, const std::string& call, const uint8_t* p, size_t n) = 0;
  virtual void linkDisconnect(int port, const std::string& call) = 0;
  virtual void linkStatusQuery(int port, const std::string& call) = 0;
  virtual int outstanding(int port) const = 0;
};

class ConnectionSession {
 public:
  // number: the window's number (1 for the first); title "%d%s Channel".
  ConnectionSession(SessionHost& host, int number, int scrollLines);
  ~ConnectionSession();
  ConnectionSession(const ConnectionSession&) = delete;
  ConnectionSession& operator=(const ConnectionSession&) = delete;

  int number() const { return number_; }
  const std::string& title() const { return title_; }
  WindowState state() const { return state_; }
  bool connected() const { return connected_; }
  const std::string& remoteCall() const { return remote_; }
  int port() const { return port_; }
  int blockSize() const { return pacLen_; }
  PaneText& pane() { return pane_; }
  const PaneText& pane() const { return pane_; }
  std::string caption() const { return caption_; }
  std::string gadgetText() const { return gadget_; }

  void setView(ConnectionView* v);

  // The window's set-up: PACLEN is read and the gadget shows "Disc".
  void setUp();

  // The connect procedure took this window for a call on a port: state 5,
  // connected flag, remote callsign. Trying is raised after the request.
  void prepareConnect(const std::string& call, int port);
  // The request could not go out: back to idle, as before.
  void abandonConnect();

  // An event from the desktop (or from the window's own carrier).
  void event(WindowEvent e, const uint8_t* data, size_t n, std::string_view call, int port);
  void event(WindowEvent e, std::string_view text, std::string_view call, int port) {
    event(e, reinterpret_cast<const uint8_t*>(text.data()), text.size(), call, port);
  }

  // ---- sending
  // Sends bytes on the connection: through the carrier when one stands in
  // for the link, else as link data while the connected flag is set, else
  // the box "No AX25Link Exists !".
  bool sendData(const uint8_t* p, size_t n);
  bool sendData(std::string_view s) {
    return sendData(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  // Sends a whole text file at once in blocks of PACLEN (welcome, help and
  // remote texts): CR LF becomes CR, ANSI to OEM when the switch is on.
  // A missing file sends nothing, and the pane says so.
  void sendTextFile(const std::string& path);
  // A line the operator typed (without its line end), as the send pane
  // gives it: sent with a CR and echoed in the pane after ":>".
  void typedLine(std::u16string_view line);
  // Text shown in the receive pane (ANSI bytes).
  void appendText(std::string_view ansi) { pane_.append(ansi); }

  // ---- commands of the active window
  // 1208 "Send Ascci": the refusals come before the file dialog; true when
  // the dialog may be shown.
  bool mayStartTextFileSend();
  // Then the chosen file: state 14, sent by the periodic step.
  bool startTextFileSend(const std::string& path);
  // 1203: asks the carrier to end the connection.
  void disconnectCommand();
  // 1217: the ring flag (a beep for every received block).
  bool ring() const { return ring_; }
  void setRing(bool on) { ring_ = on; }

  // The desktop's 200 ms step (timer 255).
  void step();

  // ---- the data path (data_path.h)
  // A carrier that stands in for the AX.25 link (a TCP socket), or null
  // for the link again. Not owned.
  void setCarrier(ConnectionCarrier* c) { carrier_ = c; }
  ConnectionCarrier& carrier();
  // A transfer takes every received block; the window is in state 12
  // until the transfer finishes.
  void startTransfer(std::unique_ptr<DataPathHandler> t);
  DataPathHandler* transfer() { return transfer_.get(); }
  void setScript(std::unique_ptr<DataPathHandler> s) { script_ = std::move(s); }
  DataPathHandler* script() { return script_.get(); }
  DataPathHandler* remoteServer() { return remoteServer_.get(); }
  // A state set by a handler (a remote TYPE enters 14 with its own file).
  void setState(WindowState s) { state_ = s; }
  void setTextFile(std::unique_ptr<InputFile> f);

  // The gadget's colour: red when data came while the window was not the
  // active one, black otherwise.
  void setGadgetColour(ColorRef c);

 private:
  class LinkCarrier;

  void connectedEvent(bool incoming, std::string_view call, int port);
  void endEvent(bool retryOut, std::string_view call);
  void dataEvent(const uint8_t* p, size_t n);
  void soundOut(std::string_view call);
  void sendTextStep();
  bool sendBlock(std::string& block);
  void setCaption(const std::string& c);
  void setGadget(const std::string& g);

  SessionHost& host_;
  const int number_;
  const std::string title_;
  PaneText pane_;
  ConnectionView* view_ = nullptr;
  std::string remote_ = "BEACON";
  bool connected_ = false;
  WindowState state_ = WindowState::Idle;
  int port_ = 0;
  int pacLen_ = 230;
  bool ring_ = false;
  bool stepping_ = false;
  std::string caption_, gadget_;
  std::unique_ptr<InputFile> textFile_;
  std::unique_ptr<LinkCarrier> link_;
  ConnectionCarrier* carrier_ = nullptr;
  std::unique_ptr<DataPathHandler> transfer_, script_, remoteServer_;
};

// The title of window n: "1st Channel", "2nd Channel", "3rd Channel",
// "4th Channel", ... ("th" for every number but 1, 2 and 3).
std::string channelTitle(int n);

}  // namespace kvx::term
