// The script runner of a connection window: a checked script file
// (script_file.h) carried out against what the remote station sends.
//
// The runner sits in the window's data path (data_path.h) and sees every
// block the window has shown. It carries out commands until it meets one
// that waits; then each block is tested against what it waits for, and on
// a match the following commands run, up to the next wait or the end of
// the script:
//   WAITFOR       the block begins with the text, letter case aside; the
//                 text's last character is not compared (so CONNECTED
//                 matches "connecte...");
//   WAITSEARCH    the text appears anywhere (exact case);
//   DISCCONTINUE  the second text appears: go on; else the first text
//                 appears: the window disconnects and the runner waits on;
//   WAITPROMPT    the block's second-to-last character is '>';
//   PASSWORD      after the block's first word, a run of exactly five
//                 numbers: the characters of the password at those
//                 places (counted from 1, in the order given) and a CR are
//                 sent; any other block is not a challenge.
// SEND goes out at once with a CR and is echoed in the pane after ":>";
// a SEND reached while the connection is still being made waits for it.
//
// A script started with the connection (the connect dialog's Run Script)
// runs its first lines at once; one started in a connected window (Run
// ScriptFile) runs them with the next block received. It ends when its
// last command is done, when the connection ends, when the operator stops
// it, or when a challenge asks for a place the password does not have;
// the pane says which (the end of a connection says it already). The
// password is never shown: not in the pane, not in the state text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "terminal/core/data_path.h"
#include "terminal/core/script/script_file.h"

namespace kvx::term {

class Clock;
class ConnectionSession;
class FileSystem;

class ScriptRunner : public DataPathHandler {
 public:
  enum class Start { Now, NextBlock };
  // What the runner waits for; the numbers are the script's wait modes.
  enum class Mode : uint8_t {
    LeadingText = 0,           // WAITFOR
    Prompt = 1,                // WAITPROMPT
    Challenge = 2,             // PASSWORD
    Running = 3,               // nothing: the next commands run
    Anywhere = 4,              // WAITSEARCH
    AnywhereOrDisconnect = 5,  // DISCCONTINUE
  };

  // Reads and checks a script file for a window. A file that cannot be
  // read or is refused gives a runner that has said so in the window's
  // pane and is finished at once.
  static std::unique_ptr<ScriptRunner> open(ConnectionSession& s, Clock& clock, FileSystem& files,
                                            const std::string& path, Start start);

  // name: the script's file name as the operator knows it.
  ScriptRunner(ConnectionSession& s, Clock& clock, std::string name, script::ParsedScript parsed,
               Start start);
  ~ScriptRunner() override;
  ScriptRunner(const ScriptRunner&) = delete;
  ScriptRunner& operator=(const ScriptRunner&) = delete;

  const std::string& name() const { return name_; }
  Mode mode() const { return mode_; }
  // The line of the command being waited on (0 before the first).
  int line() const { return line_; }
  bool waitingForConnection() const { return waitConnection_; }
  // One line for the operator: the script, its line and what it waits for.
  std::string stateText() const;

  // The operator stops the script.
  void stop();

  // DataPathHandler
  void received(const uint8_t* p, size_t n) override;
  void connectionEnded() override;
  bool finished() const override { return finished_; }

 private:
  void run();
  bool match(std::string_view block);
  bool answerChallenge(std::string_view block);
  void wait(Mode m, const script::Command& c);
  void end(const std::string& why);
  void say(const std::string& text);

  ConnectionSession& s_;
  Clock& clock_;
  std::string name_;
  script::ParsedScript script_;
  size_t next_ = 0;  // the next command to carry out
  Mode mode_ = Mode::Running;
  const script::Command* waitingOn_ = nullptr;
  int line_ = 0;
  int64_t since_ = 0;
  bool waitConnection_ = false;
  bool disconnectAsked_ = false;
  bool finished_ = false;
  // The end of the blocks already searched, so that a text split between
  // two blocks is found too.
  std::string carry_;
};

// Run ScriptFile (1210) in a connected window. A script already running
// is stopped only when the operator says so ("I already Run a Script
// File.Do you Wish to Stop??", Yes/No); then choose gives the file (empty
// for none) and the new script runs with the next block received. True
// when a script was attached.
bool runScriptFile(ConnectionSession& s, Clock& clock, FileSystem& files,
                   const std::function<std::string()>& choose);

}  // namespace kvx::term
