// RemoteServer: the small file server a connected station can turn its
// connection window into. A station that sends "\REMOTE" and is in the
// access list (access_list.h) gets a prompt and these commands, each a line
// of text:
//
//   HELP        the command list ("?" too)
//   DIR [pat]   the current directory, or what matches a DOS pattern
//   CD path     change directory ("CD ..", "CD \" for the top, "CD \A\B")
//   TYPE name   send a text file
//   YGET name   send a file with YAPP
//   RING        call the operator
//   BYE         disconnect
//
// The station sees only the tree below the server's root, the working
// directory's YAPP folder, whatever its paths say: ".." stops at the top,
// a leading backslash means the top (a drive letter is just a name), a
// link that leads out of the tree is not there (remote_files.h), and paths
// and names are bounded. Directories are shown to the station relative to
// that top, as "YAPP\SUB\DIR", never as this machine's own paths. Names
// are matched without regard to letter case, as the DOS systems stations
// run expect, preferring an exact match.
//
// The server reads no file and sends nothing itself: it is given the
// access list, reaches the tree through RemoteFiles and answers through
// RemoteHost. One line arrives per call or several; a line without its end
// waits for the next block.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/core/remote/access_list.h"
#include "terminal/core/remote/remote_files.h"

namespace kvx::remote {

class RemoteHost {
 public:
  virtual ~RemoteHost() = default;
  // Text to the station as connected data.
  virtual void send(const std::string& text) = 0;
  // Local text (file names as this machine holds them included) in the
  // character set stations read.
  virtual std::string toOem(const std::string& text) = 0;
  // Send the file with YAPP (YGET), with the block size PACLEN; false when
  // the transfer could not start (the file is then reported invalid).
  virtual bool sendYapp(const std::string& localPath) = 0;
  // Send the file as text (TYPE), as the window sends text files.
  virtual void sendText(const std::string& localPath) = 0;
  // Sound the station's callsign and the operator's bell.
  virtual void ring() = 0;
  virtual void disconnect() = 0;
};

class RemoteServer {
 public:
  static constexpr const char* kBanner = "KVXWIN 95.16 Remote Server";
  static constexpr const char* kPrompt = "[KVXWIN-95.16]>";
  // How the root shows to stations.
  static constexpr const char* kRootName = "YAPP";
  // Longest current directory, as shown; longer paths are refused.
  static constexpr size_t kMaxPath = 255;
  // Longest line kept while waiting for its end.
  static constexpr size_t kMaxLine = 512;

  RemoteServer(RemoteHost& host, RemoteFiles& files) : host_(host), files_(files) {}

  // A station sent "\REMOTE": admits it when the access list (nullopt: the
  // file is missing) holds it. Answers either way.
  void start(std::string_view remoteCall, const std::optional<AccessList>& access);
  // Received data while the server is on.
  void command(std::string_view data);
  // The connection ended.
  void reset();

  bool active() const { return active_; }
  // The current directory as the station sees it.
  std::string currentDir() const;
  const RemotePath& current() const { return cwd_; }

 private:
  void line(std::string_view l);
  void prompt();
  void help();
  void dir(std::string_view arg);
  void cd(std::string_view rest);
  void fetch(std::string_view name, bool yapp);
  // The real steps to the entry typed, from the current directory (or the
  // top when it begins with a backslash); nullopt when it is not there.
  std::optional<RemotePath> resolve(std::string_view typed);
  // The entry of dir named name, an exact match first.
  std::optional<RemoteEntry> find(const RemotePath& dir, std::string_view name);
  std::string shown(const RemotePath& p) const;

  RemoteHost& host_;
  RemoteFiles& files_;
  bool active_ = false;
  RemotePath cwd_;
  std::string pending_;  // a line still without its end
  bool transferStarted_ = false;
};

// "*" and "?" as DOS matches them, without regard to letter case; "*.*"
// matches every name, with or without a dot.
bool dosMatch(std::string_view pattern, std::string_view name);

}  // namespace kvx::remote
