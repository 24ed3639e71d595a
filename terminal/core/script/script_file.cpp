#include "terminal/core/script/script_file.h"

#include "common/platform/text.h"

namespace kvx::term::script {

namespace {

// What a command takes after its name.
enum class Argument {
  None,      // nothing; what stands there is ignored
  Optional,  // the rest of the line, which may be empty
  Text,      // the rest of the line, not empty
  TwoTexts,  // the rest of the line as two texts separated by a comma
  Word,      // the first word of the rest of the line
};

// The commands, how many of their leading characters must be given, what
// they take, and what a refusal says they need.
struct Keyword {
  const char* name;
  size_t compared;
  Op op;
  Argument argument;
  const char* needs;
};
constexpr Keyword kKeywords[] = {
    {"WAITFOR", 6, Op::WaitFor, Argument::Text, "the text to wait for"},
    {"WAITSEARCH", 9, Op::WaitSearch, Argument::Text, "the text to wait for"},
    {"DISCCONTINUE", 11, Op::DiscContinue, Argument::TwoTexts, "two texts separated by a comma"},
    {"SEND", 3, Op::Send, Argument::Optional, ""},
    {"PASSWORD", 7, Op::Password, Argument::Word, "the password string"},
    {"WAITPROMPT", 9, Op::WaitPrompt, Argument::None, ""},
};

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

const Keyword* keyword(std::string_view word) {
  for (const Keyword& k : kKeywords) {
    if (word.size() < k.compared) continue;
    if (text::equalsNoCase(word.substr(0, k.compared), std::string_view(k.name, k.compared)))
      return &k;
  }
  return nullptr;
}

// A word as a message may quote it: at most 20 characters.
std::string quoted(std::string_view word) {
  std::string s(word.substr(0, 20));
  if (word.size() > 20) s += "...";
  return "\"" + s + "\"";
}

// Takes the argument a command needs into c: the text (for PASSWORD the
// password, for DISCCONTINUE the text after the comma) and, for
// DISCCONTINUE, the text before it. False when the argument is not there.
bool takeArgument(Argument kind, std::string_view arg, Command& c) {
  switch (kind) {
    case Argument::None:
      return true;
    case Argument::Optional:
      c.text = arg;
      return true;
    case Argument::Text:
      c.text = arg;
      return !arg.empty();
    case Argument::TwoTexts: {
      const size_t comma = arg.find(',');
      if (comma == std::string_view::npos || comma == 0 || comma + 1 == arg.size()) return false;
      c.other = arg.substr(0, comma);
      c.text = arg.substr(comma + 1);
      return true;
    }
    case Argument::Word: {
      size_t p = 0;
      while (p < arg.size() && isBlank(arg[p])) ++p;
      size_t q = p;
      while (q < arg.size() && !isBlank(arg[q])) ++q;
      c.text = arg.substr(p, q - p);
      return q > p;
    }
  }
  return false;
}

// One line, without its line end. False (and the reason in r) when it is
// refused.
bool parseLine(std::string_view line, int number, ParsedScript& r) {
  auto refuse = [&](std::string why) {
    r.errorLine = number;
    r.error = std::move(why);
    return false;
  };
  if (line.size() > kMaxScriptLine)
    return refuse("the line is longer than " + std::to_string(kMaxScriptLine) + " characters");
  for (char c : line) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F)
      return refuse("the line holds the control character " + std::to_string(int(u)) +
                    " (is this a script file?)");
  }
  size_t at = 0;
  while (at < line.size() && isBlank(line[at])) ++at;
  if (at == line.size() || line[at] == ';' || line[at] == '#') return true;
  size_t end = at;
  while (end < line.size() && !isBlank(line[end])) ++end;
  const std::string_view word = line.substr(at, end - at);
  // The argument is everything after the one blank that ends the word.
  const std::string_view arg = end < line.size() ? line.substr(end + 1) : std::string_view();
  const Keyword* k = keyword(word);
  if (!k) return refuse("unknown command " + quoted(word));
  Command c{k->op, number, {}, {}};
  if (!takeArgument(k->argument, arg, c))
    return refuse(std::string(k->name) + " needs " + k->needs);
  r.commands.push_back(std::move(c));
  return true;
}

}  // namespace

const char* opName(Op op) {
  for (const Keyword& k : kKeywords)
    if (k.op == op) return k.name;
  return "?";
}

ParsedScript parseScript(std::string_view bytes) {
  ParsedScript r;
  if (bytes.size() > kMaxScriptFile) {
    r.error = "the file is larger than " + std::to_string(kMaxScriptFile / 1024) + " KiB";
    return r;
  }
  int number = 0;
  size_t at = 0;
  while (at < bytes.size()) {
    ++number;
    size_t end = at;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    if (!parseLine(bytes.substr(at, end - at), number, r)) {
      r.commands.clear();
      return r;
    }
    // CR LF is one line end; a lone CR or LF is one too.
    at = end;
    if (at < bytes.size() && bytes[at] == '\r') ++at;
    if (at < bytes.size() && bytes[at] == '\n' && (at == end || bytes[end] == '\r')) ++at;
  }
  return r;
}

}  // namespace kvx::term::script
