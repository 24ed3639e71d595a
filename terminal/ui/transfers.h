// YAPP and the remote server in the running terminal: the data path's
// plug-ins for a YAPP reception and for a station that asks for the
// remote server, the "Send Yapp" command (1207), and the progress dialog
// that every transfer shows while it runs.
#pragma once

#include <memory>
#include <string>

#include "terminal/core/yapp/disk_files.h"
#include "terminal/core/yapp/yapp_transfer.h"

namespace kvx::term {

class Clock;
class ConnectionSession;
class Desktop;
class MainFrame;
class YappHandler;

class Transfers {
 public:
  // Installs the plug-ins and the command; workDir is the terminal's
  // working directory.
  Transfers(Desktop& desktop, MainFrame& frame, Clock& clock, std::string workDir);
  ~Transfers();

  // Sends a file on a window, with the progress dialog; false (after
  // " Error Open File! " when the operator asked) when it cannot be opened.
  bool send(ConnectionSession& s, const std::string& path, const yapp::SendOptions& o,
            bool operatorAsked);
  // The Send Yapp command on the active connection window.
  void sendYappCommand();

 private:
  std::unique_ptr<YappHandler> handler(ConnectionSession& s);
  void showDialog(YappHandler& h);

  Desktop& desktop_;
  MainFrame& frame_;
  Clock& clock_;
  std::string workDir_;
  yapp::DiskFiles files_;
};

}  // namespace kvx::term
