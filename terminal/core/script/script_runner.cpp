#include "terminal/core/script/script_runner.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/platform/message_box.h"
#include "common/platform/text.h"
#include "terminal/core/connection_session.h"
#include "terminal/core/terminal_io.h"

namespace kvx::term {

using script::Command;
using script::Op;

namespace {

// A challenge names five places in the password.
constexpr size_t kChallengeNumbers = 5;

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Overwrites a secret before its memory is given back.
void wipe(std::string& s) {
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

bool isSeparator(char c) {
  return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

// The value of a word of digits; 0 for anything else (and for 0, which
// names no place either). Long numbers stay large instead of wrapping.
size_t numberValue(std::string_view w) {
  if (w.empty()) return 0;
  size_t v = 0;
  for (char c : w) {
    if (c < '0' || c > '9') return 0;
    v = std::min<size_t>(v * 10 + size_t(c - '0'), 1000000);
  }
  return v;
}

// What each waiting command waits in.
ScriptRunner::Mode waitModeOf(Op op) {
  switch (op) {
    case Op::WaitFor:
      return ScriptRunner::Mode::LeadingText;
    case Op::WaitSearch:
      return ScriptRunner::Mode::Anywhere;
    case Op::DiscContinue:
      return ScriptRunner::Mode::AnywhereOrDisconnect;
    case Op::Password:
      return ScriptRunner::Mode::Challenge;
    case Op::WaitPrompt:
      return ScriptRunner::Mode::Prompt;
    case Op::Send:
      break;
  }
  return ScriptRunner::Mode::Running;
}

}  // namespace

std::unique_ptr<ScriptRunner> ScriptRunner::open(ConnectionSession& s, Clock& clock,
                                                 FileSystem& files, const std::string& path,
                                                 Start start) {
  script::ParsedScript parsed;
  if (std::unique_ptr<InputFile> f = files.open(path)) {
    std::string bytes;
    char buf[4096];
    // One byte more than a script may hold tells an oversized file.
    while (bytes.size() <= script::kMaxScriptFile) {
      const size_t got = f->read(buf, sizeof buf);
      if (got == 0) break;
      bytes.append(buf, got);
    }
    parsed = script::parseScript(bytes);
    wipe(bytes);
  } else {
    parsed.error = "the file is missing or cannot be read";
  }
  return std::make_unique<ScriptRunner>(s, clock, baseName(path), std::move(parsed), start);
}

ScriptRunner::ScriptRunner(ConnectionSession& s, Clock& clock, std::string name,
                           script::ParsedScript parsed, Start start)
    : s_(s), clock_(clock), name_(std::move(name)), script_(std::move(parsed)) {
  since_ = clock_.now();
  if (!script_.ok()) {
    std::string where =
        script_.errorLine > 0 ? "line " + std::to_string(script_.errorLine) + ": " : std::string();
    say("*** Script " + name_ + " not run: " + where + script_.error + "\r");
    finished_ = true;
    return;
  }
  if (start == Start::Now) run();
}

ScriptRunner::~ScriptRunner() {
  for (Command& c : script_.commands)
    if (c.op == Op::Password) wipe(c.text);
}

void ScriptRunner::say(const std::string& text) {
  s_.appendText(text);
}

void ScriptRunner::end(const std::string& why) {
  finished_ = true;
  waitingOn_ = nullptr;
  mode_ = Mode::Running;
  say("*** Script " + name_ + " " + why + "\r");
}

void ScriptRunner::stop() {
  if (!finished_) end("stopped by the operator.");
}

void ScriptRunner::connectionEnded() {
  // The window's disconnect line says why.
  finished_ = true;
  waitingOn_ = nullptr;
}

void ScriptRunner::wait(Mode m, const Command& c) {
  mode_ = m;
  waitingOn_ = &c;
  line_ = c.line;
  since_ = clock_.now();
  carry_.clear();
  disconnectAsked_ = false;
}

void ScriptRunner::run() {
  const std::vector<Command>& cmds = script_.commands;
  while (!finished_ && next_ < cmds.size()) {
    const Command& c = cmds[next_];
    if (c.op != Op::Send) {
      // Every other command waits.
      ++next_;
      wait(waitModeOf(c.op), c);
      return;
    }
    // Deviation: a line to send waits until the connection is made; sent
    // while it is being made, it would be lost.
    if (!s_.connected() || s_.state() == WindowState::Trying) {
      if (!waitConnection_) since_ = clock_.now();
      waitConnection_ = true;
      line_ = c.line;
      return;
    }
    waitConnection_ = false;
    ++next_;
    line_ = c.line;
    if (!s_.sendData(c.text + "\r")) {
      end("stopped: line " + std::to_string(c.line) + " could not be sent.");
      return;
    }
    say(":>" + c.text + "\r");
    mode_ = Mode::Running;
  }
  if (!finished_) end("finished.");
}

void ScriptRunner::received(const uint8_t* p, size_t n) {
  if (finished_) return;
  const std::string_view block(reinterpret_cast<const char*>(p), n);
  if (mode_ != Mode::Running && !match(block)) return;
  if (finished_) return;
  mode_ = Mode::Running;
  waitingOn_ = nullptr;
  run();
}

bool ScriptRunner::match(std::string_view block) {
  const Command& c = *waitingOn_;
  switch (mode_) {
    case Mode::LeadingText: {
      // The text's last character is not compared. Deviation: a text of
      // one character is compared, where comparing none would take any
      // block at all.
      const size_t k = std::max<size_t>(c.text.size() - 1, 1);
      return block.size() >= k && text::equalsNoCase(block.substr(0, k), c.text.substr(0, k));
    }
    case Mode::Prompt:
      return block.size() >= 2 && block[block.size() - 2] == '>';
    case Mode::Challenge:
      return answerChallenge(block);
    case Mode::Anywhere:
    case Mode::AnywhereOrDisconnect: {
      // Deviation: the end of the previous blocks is searched with this
      // one, so a text split between two blocks (a long line, a TCP read
      // cut anywhere) is found as well.
      const std::string seen = carry_ + std::string(block);
      const size_t keep = std::max(c.text.size(), c.other.size());
      carry_ = seen.substr(seen.size() - std::min(seen.size(), keep > 0 ? keep - 1 : 0));
      if (seen.find(c.text) != std::string::npos) return true;
      if (mode_ == Mode::AnywhereOrDisconnect && !disconnectAsked_ &&
          seen.find(c.other) != std::string::npos) {
        // The disconnect is asked once; the runner waits on until the
        // connection ends.
        disconnectAsked_ = true;
        s_.disconnectCommand();
      }
      return false;
    }
    case Mode::Running:
      return false;
  }
  return false;
}

bool ScriptRunner::answerChallenge(std::string_view block) {
  // The words after the first one; a run of exactly five numbers is the
  // challenge.
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < block.size()) {
    while (i < block.size() && isSeparator(block[i])) ++i;
    const size_t start = i;
    while (i < block.size() && !isSeparator(block[i])) ++i;
    if (i > start) words.push_back(block.substr(start, i - start));
  }
  std::vector<size_t> run, found;
  for (size_t w = 1; w <= words.size() && found.empty(); ++w) {
    const size_t v = w < words.size() ? numberValue(words[w]) : 0;
    if (v > 0) {
      run.push_back(v);
      continue;
    }
    if (run.size() == kChallengeNumbers) found = run;
    run.clear();
  }
  if (found.empty()) return false;
  const std::string& password = waitingOn_->text;
  std::string answer;
  for (size_t place : found) {
    if (place > password.size()) {
      wipe(answer);
      end("stopped: line " + std::to_string(waitingOn_->line) +
          ": the challenge asks for a character the password does not have.");
      return false;
    }
    answer.push_back(password[place - 1]);
  }
  answer.push_back('\r');
  // The answer goes out but is not echoed: it is part of the secret.
  const bool sent = s_.sendData(answer);
  wipe(answer);
  if (!sent) {
    end("stopped: the answer to the challenge could not be sent.");
    return false;
  }
  return true;
}

std::string ScriptRunner::stateText() const {
  std::string s = "Script " + name_;
  if (finished_) return s + ": ended";
  const std::string at = line_ > 0 ? ", line " + std::to_string(line_) : std::string();
  const int64_t waited = std::max<int64_t>(0, clock_.now() - since_);
  const std::string since = " (" + std::to_string(waited) + " s)";
  if (waitConnection_) return s + at + ": waiting for the connection" + since;
  if (!waitingOn_) return s + at + ": runs with the next block received";
  const Command& c = *waitingOn_;
  switch (mode_) {
    case Mode::LeadingText:
      return s + at + ": waiting for a block beginning with \"" + c.text + "\"" + since;
    case Mode::Anywhere:
      return s + at + ": waiting for \"" + c.text + "\"" + since;
    case Mode::AnywhereOrDisconnect:
      return s + at + ": waiting for \"" + c.text + "\", disconnecting on \"" + c.other + "\"" +
             since;
    case Mode::Prompt:
      return s + at + ": waiting for a prompt" + since;
    case Mode::Challenge:
      return s + at + ": waiting for the password challenge" + since;
    case Mode::Running:
      break;
  }
  return s + at;
}

bool runScriptFile(ConnectionSession& s, Clock& clock, FileSystem& files,
                   const std::function<std::string()>& choose) {
  if (!s.connected()) return false;
  if (auto* running = dynamic_cast<ScriptRunner*>(s.script()); running && !running->finished()) {
    if (messageBox("I already Run a Script File.Do you Wish to Stop??", "Run New ScriptFile",
                   MB_YESNO | MB_ICONQUESTION) != IDYES)
      return false;
    running->stop();
  }
  s.setScript(nullptr);
  const std::string path = choose ? choose() : std::string();
  if (path.empty()) return false;
  s.setScript(ScriptRunner::open(s, clock, files, path, ScriptRunner::Start::NextBlock));
  return true;
}

}  // namespace kvx::term
