// Commands for kvxsim's stations, read from standard input with
// --commands: one a line, "connect CALL REMOTE", "send CALL REMOTE TEXT"
// and "disconnect CALL REMOTE". Callsigns are taken in either case.
#pragma once

#include <string>

namespace kvx::sim {

// The longest command line taken; a longer one is refused whole.
constexpr size_t kMaxCommandLength = 4096;

struct SimCommand {
  enum class Verb { Connect, Send, Disconnect } verb = Verb::Connect;
  std::string call, remote;  // upper case
  std::string text;          // for send: the rest of the line
};

// Reads one line (without its line end). False with a message in error
// for anything it cannot take.
bool parseCommand(const std::string& line, SimCommand& out, std::string& error);

}  // namespace kvx::sim
