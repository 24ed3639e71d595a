// Script files (*.hdr): what a connection window's script runner carries
// out, checked as a whole before any of it runs.
//
// A script is plain text, one command a line; lines end with CR, LF or
// CR LF, empty lines are skipped, and so are comment lines that begin
// with ';' or '#'. A line's first word is its command, recognised without
// regard to letter case on its leading characters (SEN, SEND and SENDING
// are all SEND); the rest of the line after the first blank is its
// argument:
//
//   WAITFOR text          wait for a block that begins with text
//   WAITSEARCH text       wait for a block that holds text anywhere
//   DISCCONTINUE a,b      wait for a block holding b; one holding a
//                         instead ends the connection
//   SEND [text]           send text and a CR at once (a lone CR without)
//   PASSWORD secret       wait for a five-number challenge and answer it
//                         with the characters of secret at those places
//   WAITPROMPT            wait for a block that ends in a prompt ("...>")
//
// The whole file is read and checked first, so a script with a mistake in
// it sends nothing: a line longer than kMaxScriptLine characters, a line
// holding control characters (a binary file), an unknown command, or a
// waiting command without its text is refused with the number of the line
// and the reason, and nothing of the script runs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::term::script {

// The longest line a script may hold, and the largest file.
constexpr size_t kMaxScriptLine = 100;
constexpr size_t kMaxScriptFile = 64 * 1024;

enum class Op { WaitFor, WaitSearch, DiscContinue, Send, Password, WaitPrompt };

struct Command {
  Op op;
  int line;           // 1-based, in the file
  std::string text;   // what to wait for or send; the password for PASSWORD
  std::string other;  // DISCCONTINUE: the text that ends the connection
};

struct ParsedScript {
  std::vector<Command> commands;
  // Set when the file is refused: the line (0 for the file as a whole)
  // and why, in words that never quote a password.
  int errorLine = 0;
  std::string error;
  bool ok() const { return error.empty(); }
};

ParsedScript parseScript(std::string_view bytes);

// The command's name as the operator reads it ("WAITFOR").
const char* opName(Op op);

}  // namespace kvx::term::script
