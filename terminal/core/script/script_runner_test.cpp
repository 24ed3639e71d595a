/*
 * Runs connection scripts on a desktop made of fakes and checks what reaches the station, the pane
 * and the script's state. A test puts a script in the in-memory files, connects, and feeds link
 * notices and data blocks in through the fake engine. The window passes them to its ScriptRunner,
 * whose output comes back as records the engine has kept. Those records pile up until clearPokes,
 * so a test that connects more than once has to clear them or allow for the earlier ones. The file
 * has to be stored before connect, because the script is opened during that call.
 */
#include "terminal/core/script/script_runner.h"

#include <gtest/gtest.h>

#include "terminal/core/connection_session.h"
#include "terminal/core/desktop.h"
#include "tests/support/desktop_fixture.h"

namespace kvx::term {
namespace {

using Mode = ScriptRunner::Mode;

using test::paneText;

// A desktop on fakes whose connect dialog path attaches scripts from
// files in memory; the station is QQ9SIM on port 0.
struct ScriptFixture : test::DesktopOnFakes {
  // The window of the latest connect, null until a test connects. Tests that connect again simply
  // overwrite it.
  ConnectionSession* s = nullptr;
  void SetUp() override {
    ASSERT_TRUE(start("[PACKET]\nMYCALL=QQ1AB\n"));
    // connect calls this hook with the new window and the file name. Start::Now makes the script
    // run as soon as the link is up, while Start::NextBlock, used further down, holds it until
    // data arrives.
    t.desktop->dataPlugins.script = [this](ConnectionSession& w, const std::string& file) {
      return ScriptRunner::open(w, t.clock, t.files, file, ScriptRunner::Start::Now);
    };
  }
  // Connects with the script attached, and the engine reports the link.
  void connectWith(const std::string& script) {
    t.files.put("login.hdr", script);
    s = d().connect({"QQ9SIM", 0, "", "login.hdr"});
    ASSERT_NE(s, nullptr);
    // This notice, not connect itself, brings the window to Connected. Leading SEND lines are held
    // until then, so they have already gone out when connectWith returns.
    t.notice(0, "*** CONNECTED With Station QQ9SIM\r");
    ASSERT_EQ(s->state(), WindowState::Connected);
  }
  void block(const std::string& b) { t.advise(test::dataRecord(0, "QQ9SIM", b)); }
  // Gives null without a window, without a script, or for a script of another type, so tests
  // assert on it before using a runner that may have been dropped.
  ScriptRunner* runner() { return s ? dynamic_cast<ScriptRunner*>(s->script()) : nullptr; }
  // The data sent to the station so far, and whether the link was asked
  // to end.
  std::string sent() {
    // Joins the data of the 'D' records kept since the last clearPokes. Expectations are therefore
    // cumulative: after "hi" and then "end" the text is "hi\rend\r".
    std::string all;
    for (const test::Poked& p : t.engine.records())
      if (p.kind() == 'D') all += p.data();
    return all;
  }
  // Only an 'S' record whose data is exactly "D" counts as a request to disconnect; other 'S'
  // records are passed over.
  bool disconnectAsked() {
    for (const test::Poked& p : t.engine.records())
      if (p.kind() == 'S' && p.data() == "D") return true;
    return false;
  }
};

// Each case: a script, then blocks from the station, each with what has
// been sent after it.
TEST_F(ScriptFixture, CommandsAgainstWhatTheStationSends) {
  struct Step {
    std::string block;
    std::string sentSoFar;
  };
  struct Case {
    const char* name;
    std::string script;
    // What the leading SEND lines have sent before any block arrives; empty when the script opens
    // with a wait.
    std::string sentAtConnect;
    std::vector<Step> steps;
    bool disconnects = false;
  };
  // WAITFOR CONNECTED compares "CONNECTE" with the start of the block: "Connect" is one character
  // short, "xCONNECTED" has the text in the wrong place, and "connectex here" matches. WAITFOR xy
  // likewise compares just "x", so "yx" fails and "xz" passes. WAITSEARCH Bye is met by "B" at the
  // end of one block and "ye" at the start of the next. WAITPROMPT refuses "node>" because the '>'
  // is last, and takes "node>\r" where it is second to last.
  const std::vector<Case> cases = {
      {"WAITFOR compares all but the text's last character, in any case",
       "WAITFOR CONNECTED\nSEND ok",
       "",
       {{"Connect", ""}, {"xCONNECTED", ""}, {"connectex here", "ok\r"}}},
      {"WAITFOR with one character compares it",
       "WAITFOR >\nSEND ok",
       "",
       {{"node", ""}, {"> ", "ok\r"}}},
      {"WAITSEARCH finds the exact text anywhere, also split between blocks",
       "WAITSEARCH Welcome\nSEND hi\nWAITSEARCH Bye\nSEND end",
       "",
       {{"say welcome", ""}, {"a Welcome b", "hi\r"}, {"see you. B", "hi\r"}, {"ye", "hi\rend\r"}}},
      {"WAITPROMPT takes a block whose second-to-last character is '>'",
       "WAITPROMPT\nSEND BBS\nWAITPROMPT\nSEND B",
       "",
       {{"node>", ""}, {"node>\r", "BBS\r"}, {">", "BBS\r"}, {"BBS >x", "BBS\rB\r"}}},
      {"SEND lines in a row go out at once, a bare SEND as a lone CR",
       "SEND a\nSEND\nSEND c\nWAITFOR xy\nSEND d\nSEND e",
       "a\r\rc\r",
       {{"yx", "a\r\rc\r"}, {"xz", "a\r\rc\rd\re\r"}, {"x", "a\r\rc\rd\re\r"}}},
      {"DISCCONTINUE goes on when the second text comes",
       "DISCCONTINUE BUSY,Welcome\nSEND in",
       "",
       {{"hello", ""}, {"Welcome to the node", "in\r"}}},
      {"DISCCONTINUE disconnects when the first text comes instead",
       "DISCCONTINUE BUSY,Welcome\nSEND in",
       "",
       {{"all BUSY, try later", ""}, {"still BUSY", ""}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases run on one desktop, so without this sent() and disconnectAsked() would still see
    // the records of the case before.
    t.engine.clearPokes();
    connectWith(c.script);
    EXPECT_EQ(sent(), c.sentAtConnect);
    for (const Step& st : c.steps) {
      block(st.block);
      EXPECT_EQ(sent(), st.sentSoFar) << "after " << st.block;
    }
    EXPECT_EQ(disconnectAsked(), c.disconnects);
    // Each line sent is echoed in the pane after ":>".
    const std::string all = sent(), pane = paneText(s->pane());
    // Splits the sent text at each CR and looks for that line in the pane. For "a\r\rc\r" it looks
    // for ":>a", ":>" and ":>c", so a bare SEND must be echoed as an empty line too.
    for (size_t at = 0, cr; (cr = all.find('\r', at)) != std::string::npos; at = cr + 1)
      EXPECT_NE(pane.find(":>" + all.substr(at, cr - at) + "\n"), std::string::npos) << pane;
    // The disconnect returns the window to Idle and drops the script, finished or not, so the next
    // case starts without one.
    t.notice(0, "*** DISCONNECTED From Station QQ9SIM\r");
    ASSERT_EQ(s->state(), WindowState::Idle);
    EXPECT_EQ(s->script(), nullptr);
  }
}

// Each number is a place in the password, counted from 1: in ABCDEFGH the challenge 3 1 4 1 5
// gives C, A, D, A, E. A run must hold exactly five numbers, so four or six leave the script
// waiting. Anything that is not a usable number ends a run: "x4" leaves 3 1 and 1 5, and the 0 in
// "1 2 0 3 4 5 6 7" leaves 3 to 7, answered with CDEFG.
TEST_F(ScriptFixture, ThePasswordChallengeIsAnsweredOnlyWhenFiveNumbersFollowTheFirstWord) {
  struct Case {
    const char* challenge;
    const char* answer;  // nullptr: not a challenge, the script waits on
  };
  const Case cases[] = {
      {"QQ0NOD> 3 1 4 1 5\r", "CADAE\r"},
      {"QQ0NOD>\r8 7 6 5 4\r\n", "HGFED\r"},
      {"QQ0NOD> 3 1 4 1\r", nullptr},
      {"QQ0NOD> 3 1 4 1 5 2\r", nullptr},
      {"QQ0NOD> 3 1 x4 1 5\r", nullptr},
      {"3 1 4 1 5\r", nullptr},               // the first word is never a number of the challenge
      {"Node 1 2 0 3 4 5 6 7\r", "CDEFG\r"},  // 0 breaks a run: the second is the one
      {"Node 1 2 3 0 4 5 6 7 8\r", "DEFGH\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.challenge);
    t.engine.clearPokes();
    // The SEND after PASSWORD shows whether the script moved on: an answered challenge must be
    // followed by "done" within the same block, and a refused one by nothing.
    connectWith("PASSWORD ABCDEFGH\nSEND done");
    EXPECT_EQ(runner()->mode(), Mode::Challenge);
    block(c.challenge);
    if (c.answer) {
      EXPECT_EQ(sent(), std::string(c.answer) + "done\r");
      ASSERT_NE(runner(), nullptr);
      EXPECT_TRUE(runner()->finished());
    } else {
      EXPECT_EQ(sent(), "");
      ASSERT_NE(runner(), nullptr);
      EXPECT_EQ(runner()->mode(), Mode::Challenge);
      // The state text describes what the script is waiting for, so here it must do so without
      // quoting the password.
      EXPECT_EQ(runner()->stateText().find("ABCDEFGH"), std::string::npos);
    }
    // The password is never shown, nor the answer echoed.
    EXPECT_EQ(paneText(s->pane()).find("ABCDEFGH"), std::string::npos);
    if (c.answer) {
      // Takes the five letters without their CR. An echoed line ends with a newline in the pane,
      // so a search that included the CR could miss an echo.
      EXPECT_EQ(paneText(s->pane()).find(std::string(c.answer, 5)), std::string::npos);
    }
    t.notice(0, "*** DISCONNECTED From Station QQ9SIM\r");
  }
}

TEST_F(ScriptFixture, AChallengeForAPlaceBeyondThePasswordStopsTheScriptSendingNothing) {
  connectWith("PASSWORD abc\nSEND done");
  // The password has places 1 to 3 and the fourth number asks for place 4. The answer is given up
  // as a whole: not even the three letters that exist are sent, and the SEND after it does not
  // run.
  block("QQ0NOD> 1 2 3 4 2\r");
  EXPECT_EQ(sent(), "");
  ASSERT_NE(runner(), nullptr);
  EXPECT_TRUE(runner()->finished());
  const std::string pane = paneText(s->pane());
  EXPECT_NE(pane.find("*** Script login.hdr stopped: line 1: the challenge asks for a character "
                      "the password does not have."),
            std::string::npos)
      << pane;
  EXPECT_EQ(pane.find("abc"), std::string::npos);
  // The window drops the finished script at its next step; the connection
  // stays.
  s->step();
  EXPECT_EQ(s->script(), nullptr);
  EXPECT_EQ(s->state(), WindowState::Connected);
}

TEST_F(ScriptFixture, LinesToSendWaitForTheConnectionAndTheStateSaysSo) {
  // connectWith is not used here because it would deliver the connected notice at once, and this
  // test looks at the time before it.
  t.files.put("login.hdr", "SEND hello\nWAITSEARCH Welcome\nSEND BBS");
  s = d().connect({"QQ9SIM", 0, "", "login.hdr"});
  ASSERT_NE(s, nullptr);
  ASSERT_NE(runner(), nullptr);
  EXPECT_TRUE(runner()->waitingForConnection());
  t.clock.t += 12;
  EXPECT_EQ(runner()->stateText(), "Script login.hdr, line 1: waiting for the connection (12 s)");
  EXPECT_EQ(sent(), "");
  t.notice(0, "*** CONNECTED With Station QQ9SIM\r");
  EXPECT_EQ(sent(), "hello\r");
  EXPECT_EQ(runner()->stateText(), "Script login.hdr, line 2: waiting for \"Welcome\" (0 s)");
  block("Welcome!");
  EXPECT_EQ(sent(), "hello\rBBS\r");
  EXPECT_TRUE(runner()->finished());
  EXPECT_NE(paneText(s->pane()).find("*** Script login.hdr finished."), std::string::npos);
  // A finished script stays attached until the window steps, so its state can still be asked for
  // above.
  s->step();
  EXPECT_EQ(s->script(), nullptr);
}

TEST_F(ScriptFixture, AScriptStartedInAConnectedWindowRunsWithTheNextBlock) {
  // The empty script serves to get a connected window; the script under test is set by hand
  // afterwards.
  connectWith("");
  t.engine.clearPokes();
  t.files.put("dir/later.hdr", "SEND one\nWAITPROMPT");
  s->setScript(
      ScriptRunner::open(*s, t.clock, t.files, "dir/later.hdr", ScriptRunner::Start::NextBlock));
  ASSERT_NE(runner(), nullptr);
  // The state names the file without its folder: "dir/later.hdr" is shown as "later.hdr".
  EXPECT_EQ(runner()->stateText(), "Script later.hdr: runs with the next block received");
  EXPECT_EQ(sent(), "");
  // Text that fits no wait is enough to start the script. It then sends its first line and stops
  // at WAITPROMPT.
  block("anything");
  EXPECT_EQ(sent(), "one\r");
  EXPECT_EQ(runner()->mode(), Mode::Prompt);
}

TEST_F(ScriptFixture, TheScriptEndsWithTheConnectionOrWhenTheOperatorStopsIt) {
  connectWith("WAITFOR Welcome\nSEND in");
  ASSERT_NE(runner(), nullptr);
  runner()->stop();
  EXPECT_NE(paneText(s->pane()).find("*** Script login.hdr stopped by the operator."),
            std::string::npos);
  // This block would have satisfied the WAITFOR, so sending nothing proves that stop() takes
  // effect before the window drops the script at its next step.
  block("Welcome");
  EXPECT_EQ(sent(), "");
  s->step();
  EXPECT_EQ(s->script(), nullptr);
  t.notice(0, "*** DISCONNECTED From Station QQ9SIM\r");

  connectWith("WAITFOR Welcome\nSEND in");
  // Here the script goes with the link itself, without a step in between.
  t.notice(0, "*** DISCONNECTED From Station QQ9SIM\r");
  EXPECT_EQ(s->script(), nullptr);
  // The next conversation in the window has no script.
  t.notice(0, "*** CONNECTED To Station QQ9SIM\r");
  block("Welcome");
  // Looks for the script's own line and not for an empty record, so other data sent in the new
  // conversation would not matter.
  EXPECT_EQ(sent().find("in\r"), std::string::npos);
}

TEST_F(ScriptFixture, AFaultyOrMissingScriptIsRefusedInThePaneAndTheConnectionStays) {
  // The first line is valid and would go out at once, yet nothing is sent: the whole script is
  // checked before any of it runs.
  connectWith("SEND hello\nWIATFOR Welcome\nSEND secret");
  EXPECT_EQ(sent(), "");
  EXPECT_NE(
      paneText(s->pane()).find("*** Script login.hdr not run: line 2: unknown command \"WIATFOR\""),
      std::string::npos)
      << paneText(s->pane());
  s->step();
  EXPECT_EQ(s->script(), nullptr);
  EXPECT_EQ(s->state(), WindowState::Connected);
  t.notice(0, "*** DISCONNECTED From Station QQ9SIM\r");

  s = d().connect({"QQ9SIM", 0, "", "nothere.hdr"});
  ASSERT_NE(s, nullptr);
  EXPECT_NE(paneText(s->pane()).find(
                "*** Script nothere.hdr not run: the file is missing or cannot be read"),
            std::string::npos);
  EXPECT_EQ(s->state(), WindowState::Trying);
  // The refusal is told in the pane alone; no message box interrupts the operator.
  EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(ScriptFixture, RunScriptFileAsksBeforeItStopsARunningScript) {
  connectWith("WAITFOR Welcome\nSEND first");
  t.files.put("second.hdr", "SEND second");
  int asked = 0;
  // Stands in for the file dialog and counts its calls, which shows whether the question about the
  // running script came first.
  auto choose = [&] {
    ++asked;
    return std::string("second.hdr");
  };
  // No: the running script stays, and no file is asked for.
  boxes.answerNext(IDNO);
  // The answer is queued beforehand because the box is raised and answered inside this call.
  EXPECT_FALSE(runScriptFile(*s, t.clock, t.files, choose));
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "I already Run a Script File.Do you Wish to Stop??");
  EXPECT_EQ(boxes.boxes()[0].caption, "Run New ScriptFile");
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(runner()->mode(), Mode::LeadingText);
  // Yes: it stops, and the chosen one runs with the next block.
  boxes.answerNext(IDYES);
  EXPECT_TRUE(runScriptFile(*s, t.clock, t.files, choose));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(runner()->name(), "second.hdr");
  EXPECT_NE(paneText(s->pane()).find("*** Script login.hdr stopped by the operator."),
            std::string::npos);
  block("Welcome");
  // The same block would have met the first script's WAITFOR. Seeing just "second" shows that the
  // old script is gone and that the new one was started by this block.
  EXPECT_EQ(sent(), "second\r");
  // Not connected: nothing happens.
  t.notice(0, "*** DISCONNECTED From Station QQ9SIM\r");
  EXPECT_FALSE(runScriptFile(*s, t.clock, t.files, choose));
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace kvx::term
