/*
 * Checks parseScript from text to command list, with no file or window involved. Two tests walk
 * tables, one of accepted lines and one of refused files; the third follows line numbers and the
 * length limit.
 */
#include "terminal/core/script/script_file.h"

#include <gtest/gtest.h>

namespace kvx::term::script {
namespace {

TEST(ScriptFile, CommandsAreKnownByTheirLeadingCharactersAndTakeTheRestOfTheLine) {
  struct Case {
    const char* line;
    Op op;
    const char* text;
    const char* other;
  };
  // The rows pin how arguments are cut: WAITFOR loses one blank and keeps a second, DISCCONTINUE
  // splits at its first comma ("a b,c,d" gives "a b" and "c,d"), and PASSWORD skips blanks and
  // takes one word.
  const Case cases[] = {
      {"WAITFOR *** CONNECTED", Op::WaitFor, "*** CONNECTED", ""},
      {"waitfo Welcome", Op::WaitFor, "Welcome", ""},
      {"WAITFOR  two blanks", Op::WaitFor, " two blanks", ""},
      {"WaitSearc login:", Op::WaitSearch, "login:", ""},
      {"DISCCONTINUE BUSY,Welcome", Op::DiscContinue, "Welcome", "BUSY"},
      {"DISCCONTINU a b,c,d", Op::DiscContinue, "c,d", "a b"},
      {"SEND", Op::Send, "", ""},
      {"sen BBS", Op::Send, "BBS", ""},
      {"SENDING it all ", Op::Send, "it all ", ""},
      {"  \tSEND indented", Op::Send, "indented", ""},
      {"PASSWORD  secret trailing words", Op::Password, "secret", ""},
      {"PASSWOR x", Op::Password, "x", ""},
      {"WAITPROMPT", Op::WaitPrompt, "", ""},
      {"WAITPROMP ignored", Op::WaitPrompt, "", ""},
  };
  for (const Case& c : cases) {
    const ParsedScript p = parseScript(c.line);
    ASSERT_TRUE(p.ok()) << c.line << ": " << p.error;
    // Asserted, not expected, because the checks below index commands[0].
    ASSERT_EQ(p.commands.size(), 1u) << c.line;
    EXPECT_EQ(p.commands[0].op, c.op) << c.line;
    EXPECT_EQ(p.commands[0].text, c.text) << c.line;
    EXPECT_EQ(p.commands[0].other, c.other) << c.line;
  }
}

TEST(ScriptFile, LineEndsEmptyLinesAndCommentsCountAsTheFileShowsThem) {
  // CR LF, CR and LF each end one line; empty and comment lines are
  // skipped but counted.
  const ParsedScript p =
      parseScript("; log in\r\nSEND a\r\rSEND b\n# next\nWAITFOR x\r\n\r\n   \nWAITPROMPT");
  ASSERT_TRUE(p.ok()) << p.error;
  ASSERT_EQ(p.commands.size(), 4u);
  const int lines[] = {2, 4, 6, 9};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(p.commands[i].line, lines[i]) << i;
  EXPECT_TRUE(parseScript("").ok());
  // Exactly 100 characters pass the length check, so the refusal comes from the command lookup.
  EXPECT_EQ(parseScript(std::string(100, 'S')).ok(), false);      // one word, unknown
  EXPECT_TRUE(parseScript("SEND " + std::string(95, 'x')).ok());  // 100 characters
}

TEST(ScriptFile, AFaultyLineRefusesTheWholeScriptNamingTheLine) {
  struct Case {
    std::string file;
    int line;
    const char* why;
  };
  const Case cases[] = {
      {"SEND a\r\nWIATFOR x\r\nSEND b", 2, "unknown command \"WIATFOR\""},
      {"SEND a\nWAIT x", 2, "unknown command \"WAIT\""},
      {"SEND a\r\rSEND " + std::string(96, 'x'), 3, "longer than 100 characters"},
      {"SEND ok\nSEND a\x01z", 2, "control character 1"},
      {std::string("SEND a\nSE\0ND b", 14), 2, "control character 0"},
      {"\x7f"
       "ELF",
       1, "control character 127"},
      {"WAITFOR", 1, "WAITFOR needs the text"},
      {"WAITSEARCH ", 1, "WAITSEARCH needs the text"},
      {"DISCCONTINUE BUSY", 1, "two texts separated by a comma"},
      {"DISCCONTINUE ,Welcome", 1, "two texts separated by a comma"},
      {"DISCCONTINUE BUSY,", 1, "two texts separated by a comma"},
      {"PASSWORD   ", 1, "PASSWORD needs the password"},
      {std::string(kMaxScriptFile + 1, '\n'), 0, "larger than 64 KiB"},
  };
  for (const Case& c : cases) {
    const ParsedScript p = parseScript(c.file);
    EXPECT_FALSE(p.ok()) << c.why;
    EXPECT_TRUE(p.commands.empty()) << c.why;
    EXPECT_EQ(p.errorLine, c.line) << c.why;
    EXPECT_NE(p.error.find(c.why), std::string::npos) << p.error;
  }
}

}  // namespace
}  // namespace kvx::term::script
