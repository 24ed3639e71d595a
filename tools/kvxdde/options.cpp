/*
 * Turns an argument list into an Options value, a refusal text or a request for help. parseOptions
 * walks the arguments twice: the first pass only finds the command, the second looks options up in
 * the table from rules() and runs their setters on a local Options. Checks that depend on the
 * command's needs, such as a missing --call, come after both passes. The local value is moved into
 * the result at the very end, so a refusal or a help request leaves no half-filled options behind.
 */
#include "tools/kvxdde/options.h"

#include <cmath>
#include <cstdlib>
#include <functional>

#include "common/platform/text.h"

namespace kvx::kvxdde {

namespace {

// Works on its own copy, so the caller's string keeps its case and can still be quoted as typed in
// an error.
std::string upper(std::string s) {
  for (char& c : s) c = text::upper(c);
  return s;
}

// Seconds as the operator writes them ("2", "0.5"), in milliseconds.
bool readSeconds(const std::string& v, double lowest, int& ms) {
  char* end = nullptr;
  // strtod stops at the first character it cannot use, so a nonzero *end means trailing text, as
  // in "2s". An empty string also leaves end at the terminator and is therefore tested separately.
  // The isfinite test is needed because NaN would pass both range comparisons.
  const double s = std::strtod(v.c_str(), &end);
  if (v.empty() || *end || !std::isfinite(s) || s < lowest || s > 3600) return false;
  // Rounds to the nearest millisecond, so 0.5 becomes 500. The ceiling of 3600 seconds gives at
  // most 3600000, which fits an int.
  ms = int(std::lround(s * 1000));
  return true;
}

// Callsigns separated by commas or blanks.
std::vector<std::string> splitCalls(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  // The appended comma flushes the last callsign without a second push after the loop. Empty
  // pieces are dropped, so "qq2x, qq3y" gives QQ2X and QQ3Y although a comma and a blank stand
  // together.
  for (char c : s + ",") {
    if (c == ',' || c == ' ') {
      if (!cur.empty()) out.push_back(upper(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

// Shared by the refusals of callOption, --via and the station check, so the wording stays the same
// in all three.
const char* const kCallRule = "one to six letters and digits, then -SSID 1 to 15 when not 0";

// One option: its name, the commands that take it (empty: every command),
// and what it does with its value (no value when set is given none).
struct OptionRule {
  const char* name;
  std::vector<std::string> commands;
  // Both passes of parseOptions depend on this flag to step over the value; a wrong setting would
  // make the value look like a command or an argument.
  bool takesValue;
  // Returns false after putting the complete message in the last parameter. It may already have
  // changed the Options by then, which does no harm because parseOptions drops them on a refusal.
  std::function<bool(Options&, const std::string&, std::string&)> set;
};

bool callOption(std::string& into, const std::string& name, const std::string& v,
                std::string& error) {
  // Folding comes before the check because validCallsign accepts upper case only. The error quotes
  // v, the spelling the operator typed.
  into = upper(v);
  if (validCallsign(into)) return true;
  error = name + " " + v + " is not a callsign (" + kCallRule + ")";
  return false;
}

const std::vector<OptionRule>& rules() {
  // Built on the first call and constant afterwards, so the pointer parseOptions keeps to an entry
  // stays valid.
  static const std::vector<OptionRule> table = {
      {"--port",
       {},
       true,
       [](Options& o, const std::string& v, std::string& e) {
         char* end = nullptr;
         const long n = std::strtol(v.c_str(), &end, 10);
         // A number too large for long comes back from strtol as its limit and fails the range
         // test like any other. "1x" fails on *end, and an empty value needs its own test because
         // *end is zero there too.
         if (v.empty() || *end || n < 1 || n > 10) {
           e = "--port takes a radio port from 1 to 10, not " + v;
           return false;
         }
         o.port = int(n);
         // Lets a later reader tell an explicit "--port 1" from the default of 1.
         o.portGiven = true;
         return true;
       }},
      {"--dir",
       {},
       true,
       [](Options& o, const std::string& v, std::string&) {
         o.dir = v;
         return true;
       }},
      {"--service",
       {},
       true,
       [](Options& o, const std::string& v, std::string&) {
         o.service = v;
         return true;
       }},
      {"--timeout",
       {},
       true,
       [](Options& o, const std::string& v, std::string& e) {
         // The lower bound keeps a timeout of zero out, whereas --quiet accepts 0.
         if (readSeconds(v, 0.1, o.timeoutMs)) return true;
         e = "--timeout takes seconds from 0.1 to 3600, not " + v;
         return false;
       }},
      {"--kiss",
       {"monitor"},
       false,
       [](Options& o, const std::string&, std::string&) {
         o.kiss = true;
         return true;
       }},
      {"--from",
       {"unproto"},
       true,
       [](Options& o, const std::string& v, std::string& e) {
         return callOption(o.from, "--from", v, e);
       }},
      {"--to",
       {"unproto"},
       true,
       [](Options& o, const std::string& v, std::string& e) {
         return callOption(o.to, "--to", v, e);
       }},
      {"--call",
       {"connect", "heard"},
       true,
       [](Options& o, const std::string& v, std::string& e) {
         return callOption(o.call, "--call", v, e);
       }},
      {"--via",
       {"unproto", "connect"},
       true,
       [](Options& o, const std::string& v, std::string& e) {
         // Assigns rather than appends, so a repeated --via keeps only the last list. A value of
         // "," splits into nothing and is refused by the size test below.
         o.via = splitCalls(v);
         if (o.via.empty() || o.via.size() > 8) {
           e = "--via takes one to eight digipeaters, separated by commas";
           return false;
         }
         for (const std::string& d : o.via)
           if (!validCallsign(d)) {
             e = "--via: " + d + " is not a callsign (" + kCallRule + ")";
             return false;
           }
         return true;
       }},
      {"--quiet",
       {"connect"},
       true,
       [](Options& o, const std::string& v, std::string& e) {
         if (readSeconds(v, 0, o.quietMs)) return true;
         e = "--quiet takes seconds from 0 to 3600, not " + v;
         return false;
       }},
  };
  return table;
}

// The command names in the option table are compared with these as plain strings, so both places
// must be spelled alike when a command is added or renamed.
const std::vector<std::string> kCommands = {"ports", "monitor", "unproto", "connect", "heard"};

bool known(const std::string& command) {
  for (const std::string& c : kCommands)
    if (c == command) return true;
  return false;
}

}  // namespace

bool validCallsign(const std::string& call) {
  const size_t dash = call.find('-');
  // Without a dash, find gives npos and substr takes the whole string. With "-1" the base is empty
  // and is refused.
  const std::string base = call.substr(0, dash);
  if (base.empty() || base.size() > 6) return false;
  for (char c : base)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  if (dash == std::string::npos) return true;
  const std::string ssid = call.substr(dash + 1);
  // "-0" is not written: the engine shows SSID 0 as the bare callsign.
  if (ssid.empty() || ssid.size() > 2 || ssid[0] == '0') return false;
  // The digit check must precede atoi, which would read "1A" as 1. With at most two digits left,
  // atoi cannot overflow.
  for (char c : ssid)
    if (c < '0' || c > '9') return false;
  return std::atoi(ssid.c_str()) <= 15;
}

// Expects the arguments without the program name, since the first word that is neither an option
// nor an option's value is taken as the command.
ParseResult parseOptions(const std::vector<std::string>& args) {
  ParseResult r;
  Options o;
  // Records the message in r and returns a copy of it, with options still empty, so a refusal is a
  // single return statement.
  auto refuse = [&r](std::string why) {
    r.error = std::move(why);
    return r;
  };
  // The command first, so that each option can be checked against it
  // wherever it stands.
  bool optionsEnd = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      r.help = true;
      return r;
    }
    if (a == "--") break;
    if (!a.empty() && a[0] == '-') {
      bool found = false;
      for (const OptionRule& rule : rules())
        if (a == rule.name) {
          found = true;
          // Steps over the value so that in "--port 2 ports" the 2 is not taken for the command.
          // This may run past the end, as with a lone "--port"; the loop then ends and the missing
          // command is reported.
          if (rule.takesValue) ++i;
        }
      if (!found) return refuse("unknown option " + a + " (see --help)");
      continue;
    }
    if (!known(a)) return refuse("unknown command " + a + " (see --help)");
    o.command = a;
    break;
  }
  if (o.command.empty()) return refuse("a command is needed (see --help)");

  bool commandSeen = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!optionsEnd && a == "--") {
      optionsEnd = true;
      continue;
    }
    // A lone "-" counts as an argument here, as does anything after "--". The empty test guards
    // the look at the first character.
    if (optionsEnd || a.empty() || a[0] != '-' || a == "-") {
      // Only the first occurrence is consumed as the command. In "unproto --from QQ1AB unproto"
      // the second "unproto" stays as text to send.
      if (!commandSeen && a == o.command) {
        commandSeen = true;
        continue;
      }
      o.args.push_back(a);
      continue;
    }
    if (a == "--help" || a == "-h") {
      r.help = true;
      return r;
    }
    const OptionRule* rule = nullptr;
    for (const OptionRule& candidate : rules())
      if (a == candidate.name) rule = &candidate;
    if (!rule) return refuse("unknown option " + a + " (see --help)");
    // An empty command list means the option suits every command, so the loop below has nothing to
    // add.
    bool applies = rule->commands.empty();
    for (const std::string& c : rule->commands) applies = applies || c == o.command;
    if (!applies) return refuse(a + " is not an option of " + o.command + " (see --help)");
    std::string value;
    if (rule->takesValue) {
      if (i + 1 >= args.size()) return refuse(a + " needs a value (see --help)");
      // The next word is taken whatever it looks like, so "--quiet -1" reaches the range check
      // instead of being reported as an unknown option -1.
      value = args[++i];
    }
    std::string why;
    if (!rule->set(o, value, why)) return refuse(why);
  }

  // What each command needs besides its options.
  if ((o.command == "ports" || o.command == "monitor" || o.command == "heard") && !o.args.empty())
    return refuse(o.command + " takes no argument " + o.args.front() + " (see --help)");
  // An empty call can only mean that --call was not given, because callOption refuses an empty
  // value.
  if ((o.command == "connect" || o.command == "heard") && o.call.empty())
    return refuse(o.command + " needs --call with the callsign to use");
  if (o.command == "unproto" && o.from.empty())
    return refuse("unproto needs --from with the sending callsign");
  if (o.command == "connect") {
    if (o.args.size() != 1) return refuse("connect needs one station callsign");
    o.args[0] = upper(o.args[0]);
    if (!validCallsign(o.args[0]))
      return refuse(o.args[0] + " is not a callsign (" + std::string(kCallRule) + ")");
    // Comparing strings is enough: both sides are in upper case, and "-0" is refused, so a
    // callsign has one spelling. QQ1AB and QQ1AB-1 differ and are allowed.
    if (o.args[0] == o.call) return refuse("connect: the station is the own callsign");
  }
  r.options = std::move(o);
  return r;
}

// The defaults in this text are written by hand and must follow the initial values in Options, for
// example 2000 ms for --quiet shown as 2 and 5000 ms for --timeout shown as 5.
void printUsage(std::FILE* out) {
  std::fprintf(out,
               "Usage: kvxdde [options] COMMAND [arguments]\n"
               "A client of the running packet engine (kvxpe) over its local interface.\n"
               "\n"
               "Commands:\n"
               "  ports                    print the radio ports and the device of each\n"
               "                           (with --port only that one)\n"
               "  monitor [--kiss]         print every monitor line until interrupted (with\n"
               "                           --port only that port's); --kiss also prints each\n"
               "                           raw frame in hex\n"
               "  unproto --from CALL [--to DEST] [--via D1,D2] [TEXT...]\n"
               "                           send TEXT as one unproto frame, or without TEXT\n"
               "                           each line of standard input (DEST default CQ)\n"
               "  connect --call CALL [--via D1,D2] [--quiet SECONDS] STATION\n"
               "                           connect to STATION as CALL and send each line of\n"
               "                           standard input; what the station sends goes to\n"
               "                           standard output. At the end of the input kvxdde\n"
               "                           waits until the station has acknowledged every\n"
               "                           line, then until it has been quiet for SECONDS\n"
               "                           (default 2), and disconnects\n"
               "  heard --call CALL        print the port's heard list (CALL is registered\n"
               "                           for the request and must be free)\n"
               "\n"
               "Options:\n"
               "  --port N                 the radio port, 1 for the first (default 1)\n"
               "  --dir DIR                the directory of the engine's service socket\n"
               "                           (default $XDG_RUNTIME_DIR/kvx or /tmp/kvx-<uid>)\n"
               "  --service NAME           the engine's service name\n"
               "  --timeout SECONDS        the longest wait for an answer of the engine\n"
               "                           (default 5)\n"
               "  --help                   show this text\n"
               "\n"
               "In connect mode on a terminal, a line of its own holding ~. disconnects,\n"
               "~? lists these escapes, and ~~ at the start of a line sends one ~.\n"
               "Callsigns are one to six letters and digits, and -SSID (1 to 15).\n"
               "\n"
               "Exit status: 0 done (connect: every line was acknowledged), 1 the engine\n"
               "refused, could not be reached or went away, or the link ended before every\n"
               "line was acknowledged, 2 bad usage.\n");
}

}  // namespace kvx::kvxdde
