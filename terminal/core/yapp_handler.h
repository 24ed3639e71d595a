// A YAPP transfer in a connection window's data path (data_path.h): the
// window gives the handler every block while it is in the transfer state
// and steps it every 200 ms; the handler runs a YappTransfer on the
// window's connection (its blocks out through the window's carrier, flow
// control from the carrier's outstanding count) and appends the report to
// the window's receive pane at the end. What shows the transfer (the
// progress dialog) is a YappView the handler holds, so it goes when the
// window drops the handler.
//
// Received files go to the YAPP folder of the terminal's working
// directory; the block sizes follow PACLEN and [PACKET] YAPPMAX.
#pragma once

#include <memory>
#include <string>

#include "terminal/core/data_path.h"
#include "terminal/core/yapp/yapp_transfer.h"

namespace kvx::term {

class Clock;
class ConnectionSession;

class YappView {
 public:
  virtual ~YappView() = default;
};

class YappHandler : public DataPathHandler, private yapp::YappHost {
 public:
  // downloadDir: where receptions write (the working directory's YAPP).
  YappHandler(ConnectionSession& session, Clock& clock, yapp::YappFiles& files,
              std::string downloadDir);
  ~YappHandler() override;

  // Sends path; false when it cannot be opened (nothing else happened).
  // Without a call to it the handler receives: the first block it is given
  // (the other station's SI) starts the reception.
  bool startSend(const std::string& path, const yapp::SendOptions& options);

  yapp::YappTransfer& transfer() { return transfer_; }
  void setView(std::unique_ptr<YappView> v) { view_ = std::move(v); }
  int64_t nowMs() const;

  // DataPathHandler
  void received(const uint8_t* p, size_t n) override;
  void step() override;
  void connectionEnded() override;
  bool finished() const override { return transfer_.reported(); }

 private:
  // YappHost
  void send(const uint8_t* p, size_t n) override;
  void queryOutstanding() override;
  int outstanding() const override;
  void ended(const std::string& report) override;

  ConnectionSession& session_;
  Clock& clock_;
  std::string dir_;
  yapp::YappTransfer transfer_;
  bool started_ = false;
  std::unique_ptr<YappView> view_;
};

// The block sizes of a send: the operator's Send Yapp offers large blocks
// of 512 bytes when YAPPMAX is 1; a remote YGET offers PACLEN. Ordinary
// blocks are PACLEN (at most 256) either way.
yapp::SendOptions operatorSendOptions(int pacLen, bool yappMax);
yapp::SendOptions remoteSendOptions(int pacLen, bool yappMax);

// [PACKET] YAPPMAX of the settings file.
bool yappMaxSetting(const std::string& settingsPath);
// The YAPP folder beside the settings file.
std::string downloadDirectory(const std::string& settingsPath);

}  // namespace kvx::term
