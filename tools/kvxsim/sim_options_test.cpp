/*
 * Checks what parseOptions and parseCommand take, which defaults they fill in and what they
 * refuse. Options such as --param or --status belong to the station or card named last before
 * them, so the order of the arguments in these cases matters. Accepted input is compared field by
 * field, while refused input must return false and leave a message.
 */
#include "tools/kvxsim/sim_options.h"

#include <gtest/gtest.h>

#include "tools/kvxsim/sim_commands.h"

namespace kvx::sim {
namespace {

TEST(SimOptions, ReadsAFullCommandLine) {
  SimOptions o;
  std::string err;
  ASSERT_TRUE(parseOptions({"--ptys",      "2",
                            "--tcp",       "0",
                            "--tcp",       "8101",
                            "--bitrate",   "9600",
                            "--loss",      "12.5",
                            "--seed",      "18446744073709551615",
                            "--dcd-delay", "0",
                            "--timer",     "20",
                            "--framing",   "SMACK",
                            "--paths",     "p.txt",
                            "--monitor",   "--station",
                            "qq9sim",      "--beacon",
                            "60",          "--param",
                            "txdelay=3",   "--param",
                            "SLOTTIME=1",  "--station",
                            "QQ8SIM-15",   "--no-echo",
                            "--welcome",   "",
                            "--beacon-to", "id",
                            "--kind",      "Independent",
                            "--param",     "PACLEN=128",
                            "--commands"},
                           o, err))
      << err;
  // --ptys 2 makes two entries and each --tcp one more, in command line order: indexes 0 and 1 are
  // ptys, 2 is the TCP port 0 and 3 is port 8101.
  ASSERT_EQ(o.tncs.size(), 4u);
  EXPECT_EQ(o.tncs[1].kind, TncOptions::Pty);
  EXPECT_EQ(o.tncs[2].kind, TncOptions::Tcp);
  EXPECT_EQ(o.tncs[3].tcpPort, 8101);
  EXPECT_EQ(o.channel.bitRate, 9600);
  EXPECT_DOUBLE_EQ(o.channel.lossPercent, 12.5);
  // The seed given is 2^64 - 1, so the whole unsigned 64-bit range has to survive parsing; going
  // through a signed integer or a double would change it.
  EXPECT_EQ(o.channel.seed, UINT64_MAX);
  // Zero is a valid delay here, whereas --timer 0 is refused in the table further down.
  EXPECT_EQ(o.channel.dcdDelay, 0);
  // --timer counts milliseconds, so 20 becomes 20 * kMillis of simulated time.
  EXPECT_EQ(o.tick, 20 * kMillis);
  EXPECT_EQ(o.framing, kiss::SMACK);
  EXPECT_EQ(o.pathsFile, "p.txt");
  EXPECT_TRUE(o.monitor);
  EXPECT_TRUE(o.commands);
  ASSERT_EQ(o.stations.size(), 2u);
  // These references point into o.stations and must not be used after o is parsed into again
  // below.
  const StationOptions& a = o.stations[0];
  // The callsign was typed as qq9sim; it is stored in upper case, and the default welcome and
  // beacon text are built from that form.
  EXPECT_EQ(a.call, "QQ9SIM");
  EXPECT_TRUE(a.echo);
  EXPECT_EQ(a.welcome, defaultWelcome("QQ9SIM"));
  EXPECT_EQ(a.beaconSeconds, 60);
  EXPECT_EQ(a.beaconText, "QQ9SIM simulated station");
  EXPECT_EQ(a.params.TXDELAY, 3);
  EXPECT_EQ(a.params.SLOTIME, 1);
  // A key that no --param names keeps its default from StationParams.
  EXPECT_EQ(a.params.PERSIST, 128);
  EXPECT_EQ(a.kind, StationOptions::Kind::Engine);
  EXPECT_EQ(a.params.PACLEN, 256);
  const StationOptions& b = o.stations[1];
  EXPECT_FALSE(b.echo);
  EXPECT_EQ(b.welcome, "");
  EXPECT_EQ(b.beaconTo, "ID");
  EXPECT_EQ(b.params.TXDELAY, 25);  // options stay with their station
  EXPECT_EQ(b.kind, StationOptions::Kind::Independent);
  EXPECT_EQ(b.params.PACLEN, 128);

  // o still holds four TNCs from the first call, so finding a single one afterwards also shows
  // that a second parse does not append to old results.
  ASSERT_TRUE(parseOptions({}, o, err));
  ASSERT_EQ(o.tncs.size(), 1u);  // one pty TNC when none is asked for
  EXPECT_EQ(o.tncs[0].kind, TncOptions::Pty);
}

TEST(SimOptions, ReadsCardDriversWithTheirStatusAndChannels) {
  SimOptions o;
  std::string err;
  // --status 3 follows the first card and --channels 8 the second, so each card keeps its default
  // for the other option: one channel for the first, -1 for the second.
  ASSERT_TRUE(parseOptions({"--card", "BayCom=/run/bay.sock", "--status", "3", "--card",
                            "drsi=d.sock", "--channels", "8"},
                           o, err))
      << err;
  ASSERT_EQ(o.cards.size(), 2u);
  // The family keeps the letter case it was typed in, unlike a callsign, so code that compares it
  // has to allow for that.
  EXPECT_EQ(o.cards[0].family, "BayCom");
  EXPECT_EQ(o.cards[0].socket, "/run/bay.sock");
  EXPECT_EQ(o.cards[0].status, 3);
  EXPECT_EQ(o.cards[0].channels, 1);
  EXPECT_EQ(o.cards[1].status, -1);
  EXPECT_EQ(o.cards[1].channels, 8);
  EXPECT_TRUE(o.tncs.empty()) << "card drivers alone make no TNC";
}

TEST(SimOptions, RefusesWhatItCannotTake) {
  // Many rows sit just past a limit, such as port 65536 or SSID 16. Rows that test a station or
  // card option name a valid one first, so that the refusal comes from the option itself. The
  // repeated station differs only in letter case, which makes it the same callsign, and the
  // channel limit depends on the family: yam refuses 2 where drsi took 8 above.
  const std::vector<std::vector<std::string>> bad = {
      {"--ptys"},
      {"--ptys", "-1"},
      {"--ptys", "65"},
      {"--ptys", "2x"},
      {"--tcp", "65536"},
      {"--bitrate", "0"},
      {"--loss", "101"},
      {"--loss", "nan"},
      {"--seed", "-3"},
      {"--timer", "0"},
      {"--framing", "hdlc"},
      {"--welcome", "hello"},  // no station yet
      {"--station", "TOOLONG1"},
      {"--station", "QQ9SIM-16"},
      {"--station", "QQ9-"},
      {"--station", "Q*9"},
      {"--station", "QQ9SIM", "--station", "qq9sim"},
      {"--station", "QQ9SIM", "--param", "TXDELAY"},
      {"--station", "QQ9SIM", "--param", "TXDELAY=256"},
      {"--station", "QQ9SIM", "--param", "MAXFRAME=8"},
      {"--station", "QQ9SIM", "--param", "COLOUR=1"},
      {"--station", "QQ9SIM", "--beacon", "0"},
      {"--kind", "engine"},  // no station yet
      {"--station", "QQ9SIM", "--kind", "other"},
      {"--station", "QQ9SIM", "--param", "PACLEN=0"},
      {"--station", "QQ9SIM", "--param", "PACLEN=2924"},
      {"--frobnicate"},
      {"--status", "1"},  // no card yet
      {"--card", "drsi"},
      {"--card", "drsi="},
      {"--card", "scc=/tmp/x.sock"},
      {"--card", "drsi=/tmp/x.sock", "--status", "256"},
      {"--card", "drsi=/tmp/x.sock", "--channels", "9"},
      {"--card", "yam=/tmp/x.sock", "--channels", "2"},
  };
  for (const auto& args : bad) {
    // Fresh objects for each row keep a message left by one refusal from passing for the next
    // one's.
    SimOptions o;
    std::string err;
    EXPECT_FALSE(parseOptions(args, o, err)) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_FALSE(err.empty());
  }
}

TEST(SimOptions, HelpNamesEveryOption) {
  const std::string help = helpText();
  // The list is kept by hand, so a new option is covered only once it is added here.
  for (const char* opt :
       {"--ptys",     "--tcp",     "--bind",        "--framing",   "--paths",   "--bitrate",
        "--loss",     "--seed",    "--dcd-delay",   "--timer",     "--station", "--welcome",
        "--no-echo",  "--beacon",  "--beacon-text", "--beacon-to", "--param",   "--kind",
        "--commands", "--monitor", "--help",        "--card",      "--status",  "--channels"})
    EXPECT_NE(help.find(opt), std::string::npos) << opt;
  SimOptions o;
  std::string err;
  // Asking for help counts as a successful parse; the caller has to look at the help flag.
  ASSERT_TRUE(parseOptions({"--help"}, o, err));
  EXPECT_TRUE(o.help);
}

TEST(SimCommands, ReadsTheThreeCommandsAndRefusesTheRest) {
  // For refused lines only line and ok matter, since the loop stops before comparing the rest. In
  // the accepted ones, extra blanks around callsigns and a trailing carriage return are dropped,
  // but the text of send starts right after one separating blank: two blanks before "two" leave
  // one in the text.
  struct Case {
    std::string line;
    bool ok;
    SimCommand::Verb verb;
    std::string call, remote, text;
  } cases[] = {
      {"connect qq9sim QQ1AA", true, SimCommand::Verb::Connect, "QQ9SIM", "QQ1AA", ""},
      {"  disconnect QQ9SIM  qq1aa-7 \r", true, SimCommand::Verb::Disconnect, "QQ9SIM", "QQ1AA-7",
       ""},
      {"send QQ9SIM QQ1AA  two  blanks", true, SimCommand::Verb::Send, "QQ9SIM", "QQ1AA",
       " two  blanks"},
      {"send QQ9SIM QQ1AA", true, SimCommand::Verb::Send, "QQ9SIM", "QQ1AA", ""},
      {"", false, {}, "", "", ""},
      {"hello QQ9SIM QQ1AA", false, {}, "", "", ""},
      {"connect QQ9SIM", false, {}, "", "", ""},
      {"connect QQ9SIM QQ1AA QQ2BB", false, {}, "", "", ""},
      {"connect TOOLONG1 QQ1AA", false, {}, "", "", ""},
      {"send QQ9SIM " + std::string(kMaxCommandLength, 'x'), false, {}, "", "", ""},
  };
  for (const Case& c : cases) {
    SimCommand cmd;
    std::string err;
    // A wrong result ends the test here, because the comparisons below make sense only for a
    // command that was really parsed.
    ASSERT_EQ(parseCommand(c.line, cmd, err), c.ok) << c.line;
    if (!c.ok) {
      EXPECT_FALSE(err.empty()) << c.line;
      continue;
    }
    EXPECT_EQ(cmd.verb, c.verb) << c.line;
    EXPECT_EQ(cmd.call, c.call) << c.line;
    EXPECT_EQ(cmd.remote, c.remote) << c.line;
    EXPECT_EQ(cmd.text, c.text) << c.line;
  }
}

}  // namespace
}  // namespace kvx::sim
