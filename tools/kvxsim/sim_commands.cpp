/*
 * Turns one command line into a verb, two callsigns and, for send, a text. The words are read from
 * left to right with one shared position, and the first thing that does not fit ends the parse
 * with a message.
 */
#include "tools/kvxsim/sim_commands.h"

#include <cctype>

#include "tools/kvxsim/sim_options.h"

namespace kvx::sim {

namespace {

// The next word from pos on, skipping the blanks before it.
std::string word(const std::string& s, size_t& pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  // With only blanks left the result is empty, which is how a missing callsign comes to fail
  // validCallsign.
  const size_t start = pos;
  while (pos < s.size() && s[pos] != ' ' && s[pos] != '\t') ++pos;
  return s.substr(start, pos - start);
}

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool parseCommand(const std::string& lineIn, SimCommand& out, std::string& error) {
  out = SimCommand{};
  if (lineIn.size() > kMaxCommandLength) {
    error = "command longer than " + std::to_string(kMaxCommandLength) + " characters";
    return false;
  }
  std::string line = lineIn;
  // Input with CR LF line ends still carries the CR here.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  size_t pos = 0;
  const std::string verb = word(line, pos);
  if (verb == "connect") {
    out.verb = SimCommand::Verb::Connect;
  } else if (verb == "send") {
    out.verb = SimCommand::Verb::Send;
  } else if (verb == "disconnect") {
    out.verb = SimCommand::Verb::Disconnect;
  } else {
    error = "unknown command \"" + verb + "\" (connect, send or disconnect)";
    return false;
  }
  out.call = upper(word(line, pos));
  out.remote = upper(word(line, pos));
  if (!validCallsign(out.call) || !validCallsign(out.remote)) {
    error = verb + " takes a station's callsign and a remote callsign";
    return false;
  }
  if (out.verb == SimCommand::Verb::Send) {
    // Only one blank is dropped, so further leading blanks belong to the text. A send without text
    // is accepted and leaves it empty.
    if (pos < line.size()) ++pos;  // the one blank after the remote call
    out.text = line.substr(pos);
  } else if (!word(line, pos).empty()) {
    error = verb + " takes two callsigns and nothing more";
    return false;
  }
  return true;
}

}  // namespace kvx::sim
