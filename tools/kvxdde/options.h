// kvxdde's command line: the commands, the options each one takes, and the
// checks on callsigns, all decided before anything talks to the engine, so
// a script learns of a typing error from the exit status 2 and a line on
// standard error instead of from a frame on the air.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace kvx::kvxdde {

struct Options {
  std::string command;  // ports, monitor, unproto, connect, heard
  int port = 1;         // the radio port as the operator counts, from 1
  bool portGiven = false;
  std::string dir, service;
  std::string from, to = "CQ", call;  // upper case once parsed
  std::vector<std::string> via;       // upper case, at most eight
  std::vector<std::string> args;      // what follows the command
  bool kiss = false;
  int quietMs = 2000;       // connect: the quiet time after the last answer
  int timeoutMs = 5000;     // the longest wait for an answer of the engine
  int startWaitMs = 15000;  // how long an engine that is starting is waited for
};

// A callsign as the engine carries it: one to six letters and digits, and
// "-" with an SSID of 0 to 15 when it is not 0. Upper case only (the parser
// folds letters first).
bool validCallsign(const std::string& call);

struct ParseResult {
  std::optional<Options> options;  // nothing: error says why (or help was asked)
  bool help = false;
  std::string error;
};
ParseResult parseOptions(const std::vector<std::string>& args);

void printUsage(std::FILE* out);

}  // namespace kvx::kvxdde
