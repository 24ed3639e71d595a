/*
 * Exercises callsign checking and command-line parsing without an engine. Two tests run tables of
 * inputs against validCallsign and parseOptions; the third looks at the stored values after
 * folding and unit conversion. Command lines are written as single strings and cut up by words().
 */
#include "tools/kvxdde/options.h"

#include <gtest/gtest.h>

namespace kvx::kvxdde {
namespace {

// Splits at blanks only, with no quoting, so a table line cannot express an empty argument or one
// containing a blank. An empty line gives no arguments at all.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s + " ") {
    if (c == ' ') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

// The cases sit on both sides of the limits: six characters against seven, SSID 15 against 16. A
// refused callsign is reported as invalid rather than shortened to fit.
TEST(KvxddeOptions, CallsignsAreCheckedNotCut) {
  const struct {
    const char* call;
    bool valid;
  } cases[] = {
      {"QQ1AB", true},   {"Q", true},         {"QQ1ABC", true},     {"QQ1ABC-15", true},
      {"QQ1AB-1", true}, {"QQ1ABCD", false},  {"QQ1AB-16", false},  {"QQ1AB-0", false},
      {"QQ1AB-", false}, {"QQ1AB-01", false}, {"qq1ab", false},     {"", false},
      {"QQ 1A", false},  {"-1", false},       {"QQ1AB-1-2", false}, {"QQ1AB-123", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validCallsign(c.call), c.valid) << c.call;
}

// Messages are compared in full, so rewording one in the parser means changing it here too.
// "--bogus" alone is refused while the command is being sought and "ports --bogus" while options
// are applied, yet both must read the same.
TEST(KvxddeOptions, EachCommandTakesItsOwnOptionsAndNothingElse) {
  const struct {
    const char* line;
    const char* error;  // "" when the line is good
  } cases[] = {
      {"ports", ""},
      {"--port 2 ports", ""},
      {"ports --port 10", ""},
      {"ports --port 11", "--port takes a radio port from 1 to 10, not 11"},
      {"ports --port 1x", "--port takes a radio port from 1 to 10, not 1x"},
      {"ports extra", "ports takes no argument extra (see --help)"},
      {"ports --kiss", "--kiss is not an option of ports (see --help)"},
      {"ports --bogus", "unknown option --bogus (see --help)"},
      {"monitor --kiss --port 3", ""},
      {"", "a command is needed (see --help)"},
      {"--port 1", "a command is needed (see --help)"},
      {"--bogus", "unknown option --bogus (see --help)"},
      {"frobnicate", "unknown command frobnicate (see --help)"},
      {"connect --call qq1ab qq9sim", ""},
      {"connect --call QQ1AB --via qq2x,QQ3Y --quiet 0.5 QQ9SIM", ""},
      {"connect --call QQ1ABCD QQ9SIM",
       "--call QQ1ABCD is not a callsign (one to six letters and digits, then -SSID 1 to 15 "
       "when not 0)"},
      {"connect QQ9SIM", "connect needs --call with the callsign to use"},
      {"connect --call QQ1AB", "connect needs one station callsign"},
      {"connect --call QQ1AB QQ9SIM QQ9SIX", "connect needs one station callsign"},
      {"connect --call QQ1AB QQ1AB", "connect: the station is the own callsign"},
      {"connect --call QQ1AB --quiet -1 QQ9SIM", "--quiet takes seconds from 0 to 3600, not -1"},
      {"connect --call QQ1AB --via A,B,C,D,E,F,G,H,I QQ9SIM",
       "--via takes one to eight digipeaters, separated by commas"},
      {"connect --call QQ1AB --from QQ2AB QQ9SIM",
       "--from is not an option of connect (see --help)"},
      {"connect --call", "--call needs a value (see --help)"},
      {"unproto --from QQ1AB hello -- --world", ""},
      {"unproto hello", "unproto needs --from with the sending callsign"},
      {"heard --call QQ1AB --timeout 0.05", "--timeout takes seconds from 0.1 to 3600, not 0.05"},
      {"heard --call QQ1AB --timeout 2", ""},
  };
  for (const auto& c : cases) {
    const ParseResult r = parseOptions(words(c.line));
    EXPECT_FALSE(r.help) << c.line;
    EXPECT_EQ(r.error, c.error) << c.line;
    // Ties the two results together: options are present exactly when the expected error is empty.
    EXPECT_EQ(r.options.has_value(), !*c.error) << c.line;
  }
}

TEST(KvxddeOptions, ValuesArriveFolded) {
  ParseResult r =
      parseOptions(words("connect --port 3 --call qq1ab-2 --via qq2x,qq3y --quiet 0.5 "
                         "--timeout 7 qq9sim"));
  // Stops the test here on a refusal, since the next line dereferences the optional.
  ASSERT_TRUE(r.options) << r.error;
  const Options& o = *r.options;
  EXPECT_EQ(o.port, 3);
  EXPECT_TRUE(o.portGiven);
  EXPECT_EQ(o.call, "QQ1AB-2");
  EXPECT_EQ(o.via, (std::vector<std::string>{"QQ2X", "QQ3Y"}));
  // Half a second arrives as 500 ms, showing that fractions survive the conversion.
  EXPECT_EQ(o.quietMs, 500);
  EXPECT_EQ(o.timeoutMs, 7000);
  EXPECT_EQ(o.args, std::vector<std::string>{"QQ9SIM"});

  // After "--" a leading dash no longer marks an option, and "connect" is plain text because the
  // command was already found. No --to is given, so the default destination must remain.
  r = parseOptions(words("unproto --from QQ1AB -- -hello connect"));
  ASSERT_TRUE(r.options) << r.error;
  EXPECT_EQ(r.options->args, (std::vector<std::string>{"-hello", "connect"}));
  EXPECT_EQ(r.options->to, "CQ");

  // Covers help without a command, after one, and before one, which takes in both passes of the
  // parser.
  for (const char* line : {"--help", "connect --call QQ1AB --help", "-h ports"})
    EXPECT_TRUE(parseOptions(words(line)).help) << line;
}

}  // namespace
}  // namespace kvx::kvxdde
