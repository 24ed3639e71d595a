// The remote server in a connection window's data path (data_path.h). A
// station whose block begins with "\REMOT" gets a handler; it looks the
// station up in the access list of the working directory and, when the
// station is listed, answers every later block as the server's commands
// (remote/remote_server.h) over the window's connection. A station that is
// refused, or says BYE, leaves the data path at the window's next step.
//
// TYPE sends its file through the window's text-file send (state 14); YGET
// asks the terminal to start a YAPP send (startYapp), as the operator's
// Send Yapp does but with PACLEN blocks.
#pragma once

#include <functional>
#include <string>

#include "terminal/core/data_path.h"
#include "terminal/core/remote/disk_remote_files.h"
#include "terminal/core/remote/remote_server.h"

namespace kvx::term {

class ConnectionSession;
class FileSystem;
class Sounds;

class RemoteHandler : public DataPathHandler, private remote::RemoteHost {
 public:
  // Starts a YAPP send of a file on the window; false when it could not.
  using StartYapp = std::function<bool(ConnectionSession&, const std::string& localPath)>;

  // workDir: the terminal's working directory (USERS/USERS.RMT and YAPP).
  RemoteHandler(ConnectionSession& session, Sounds& sounds, FileSystem& files,
                const std::string& workDir, StartYapp startYapp);

  const remote::RemoteServer& server() const { return server_; }

  // DataPathHandler
  void received(const uint8_t* p, size_t n) override;
  void connectionEnded() override { server_.reset(); }
  bool finished() const override { return !server_.active(); }

 private:
  // RemoteHost
  void send(const std::string& text) override;
  std::string toOem(const std::string& text) override;
  bool sendYapp(const std::string& localPath) override;
  void sendText(const std::string& localPath) override;
  void ring() override;
  void disconnect() override;

  ConnectionSession& session_;
  Sounds& sounds_;
  FileSystem& files_;
  StartYapp startYapp_;
  remote::DiskRemoteFiles tree_;
  remote::RemoteServer server_;
  bool windowRang_ = false;  // the block began with "Ring": the window has rung
};

// Local text (file names are UTF-8 on this system) in the character set
// stations read: UTF-8 to the ANSI set, then ANSI to OEM. Bytes that are
// no UTF-8 are taken as ANSI already.
std::string localToOem(const std::string& text);

}  // namespace kvx::term
