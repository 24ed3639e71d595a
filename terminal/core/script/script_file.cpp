#include "terminal/core/script/script_file.h"

#include "common/platform/text.h"

namespace kvx::term::script {

namespace {

// The commands, and how many of their leading characters must be given.
struct Keyword {
  const char* name;
  size_t compared;
  Op op;
};
constexpr Keyword kKeywords[] = {
    {"WAITFOR", 6, Op::WaitFor},
    {"WAITSEARCH", 9, Op::WaitSearch},
    {"DISCCONTINUE", 11, Op::DiscContinue},
    {"SEND", 3, Op::Send},
    {"PASSWORD", 7, Op::Password},
    {"WAITPROMPT", 9, Op::WaitPrompt},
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
  switch (k->op) {
    case Op::WaitFor:
    case Op::WaitSearch:
      if (arg.empty()) return refuse(std::string(k->name) + " needs the text to wait for");
      c.text = arg;
      break;
    case Op::DiscContinue: {
      const size_t comma = arg.find(',');
      if (comma == std::string_view::npos || comma == 0 || comma + 1 == arg.size())
        return refuse("DISCCONTINUE needs two texts separated by a comma");
      c.other = arg.substr(0, comma);
      c.text = arg.substr(comma + 1);
      break;
    }
    case Op::Send:
      c.text = arg;
      break;
    case Op::Password: {
      size_t p = 0;
      while (p < arg.size() && isBlank(arg[p])) ++p;
      size_t q = p;
      while (q < arg.size() && !isBlank(arg[q])) ++q;
      if (q == p) return refuse("PASSWORD needs the password string");
      c.text = arg.substr(p, q - p);
      break;
    }
    case Op::WaitPrompt:
      break;
  }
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
