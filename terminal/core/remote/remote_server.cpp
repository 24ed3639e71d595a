#include "terminal/core/remote/remote_server.h"

#include <algorithm>
#include <cstdio>

#include "common/platform/text.h"

namespace kvx::remote {
namespace {

constexpr const char* kDenied = "KVXWIN 95.16 Remote Server\r[KVXWIN-95.16]> ACCESS DENIED\r";
constexpr const char* kWelcome =
    "KVXWIN 95.16 Remote Server\rAccess Permision OK \rType Help for Help\r";
constexpr const char* kHelp[] = {
    "KVXWIN-95.16 Remote Server Commands\rHELP :For Help\rYGET :Get File With Yapp\r",
    "DIR  :For Directory List\rCD   :Change Directory\rBYE  :DISCONNECT\r",
    "TYPE :MSDOS TYPE        \rZIP  :PKZIP Compress The files and stores the Zip in Yapp Dir\r",
    "RING :Call Sysop\r",
};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

enum class Command { Help, Yget, Cd, Dir, Bye, Ring, Type };
// Command words are compared on their leading characters, in this order:
// "HELLO" is HELP and "DIRECTORY" is DIR.
struct Word {
  const char* word;
  size_t length;
  Command command;
};
constexpr Word kWords[] = {
    {"HEL", 3, Command::Help},  {"YGET", 4, Command::Yget}, {"CD", 2, Command::Cd},
    {"DIR", 3, Command::Dir},   {"BYE", 3, Command::Bye},   {"RING", 4, Command::Ring},
    {"TYPE", 4, Command::Type},
};

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = text::upper(c);
  return u;
}

// A name as a listing line may show it: control characters would break the
// station's screen.
std::string printable(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

// "17Mar24 3:07P": the listing's date and time.
std::string stamp(const yapp::DosDateTime& t) {
  const int month = std::clamp(t.month, 1, 12);
  const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02d%s%02d %d:%02d%c", t.day % 100, kMonths[month - 1],
                t.year % 100, hour12, t.minute % 100, t.hour < 12 ? 'A' : 'P');
  return buf;
}

}  // namespace

bool dosMatch(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*") return true;
  // Iterative glob with one point to go back to after the last '*'.
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || text::upper(pattern[p]) == text::upper(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

void RemoteServer::start(std::string_view remoteCall, const std::optional<AccessList>& access) {
  if (active_) return;
  const RemoteRecord* r = access ? access->find(remoteCall) : nullptr;
  if (!r) {
    host_.send(kDenied);
    return;
  }
  active_ = true;
  cwd_.clear();
  pending_.clear();
  host_.send(kWelcome);
  host_.send(host_.toOem(std::string(helloOf(*r)) + "\r" + currentDir() + " " + kPrompt + "\r"));
}

void RemoteServer::reset() {
  active_ = false;
  cwd_.clear();
  pending_.clear();
}

// Deviation: directories show relative to the root ("YAPP\SUB"), never as
// this machine's own paths, which the station has no business knowing.
std::string RemoteServer::shown(const RemotePath& p) const {
  std::string s = kRootName;
  for (const std::string& step : p) s += "\\" + step;
  return s;
}

std::string RemoteServer::currentDir() const {
  return shown(cwd_);
}

void RemoteServer::command(std::string_view data) {
  if (!active_) return;
  pending_.append(data.data(), data.size());
  // Deviation: a block is taken as lines (ended by CR, LF or both) rather
  // than as one command whose last character is dropped, so that two
  // commands in one block both run, a line cut by the link waits for its
  // end, and a station that ends lines with LF is understood.
  size_t start = 0;
  transferStarted_ = false;
  while (active_ && !transferStarted_) {
    const size_t end = pending_.find_first_of("\r\n", start);
    if (end == std::string::npos) break;
    const std::string l = pending_.substr(start, end - start);
    start = end + 1;
    line(l);
  }
  // After BYE nothing more is a command; after a YGET that started, the
  // station's side of the transfer speaks next, and any text of ours would
  // fall into its file.
  if (!active_ || transferStarted_) {
    pending_.clear();
    return;
  }
  pending_.erase(0, start);
  if (pending_.size() > kMaxLine) pending_.clear();
}

void RemoteServer::line(std::string_view l) {
  while (!l.empty() && l.front() == ' ') l.remove_prefix(1);
  if (l.empty()) return;
  if (l.front() == '?') {
    help();
    return;
  }
  const std::string_view token = l.substr(0, l.find(' '));
  const std::string_view arg = trim(l.substr(token.size()));
  for (const Word& w : kWords) {
    if (token.size() < w.length || !text::equalsNoCase(token.substr(0, w.length), w.word)) continue;
    switch (w.command) {
      case Command::Help:
        help();
        break;
      case Command::Yget:
        fetch(arg, true);
        break;
      case Command::Cd:
        cd(l.substr(2));
        break;
      case Command::Dir:
        dir(arg.substr(0, arg.find(' ')));
        break;
      case Command::Bye:
        // The station is done: what it sends until the link is down is
        // no longer taken as commands.
        reset();
        host_.disconnect();
        break;
      case Command::Ring:
        host_.ring();
        break;
      case Command::Type:
        fetch(arg, false);
        break;
    }
    return;
  }
  // Any other word: silence (ZIP is in the help, but no such command exists).
}

void RemoteServer::prompt() {
  host_.send(host_.toOem(currentDir() + " " + kPrompt + "\r"));
}

void RemoteServer::help() {
  for (const char* t : kHelp) host_.send(t);
  prompt();
}

std::optional<RemoteEntry> RemoteServer::find(const RemotePath& dir, std::string_view name) {
  const auto entries = files_.list(dir);
  if (!entries) return std::nullopt;
  for (const RemoteEntry& e : *entries)
    if (e.name == name) return e;
  for (const RemoteEntry& e : *entries)
    if (text::equalsNoCase(e.name, name)) return e;
  return std::nullopt;
}

// Deviation: paths never leave the root. A leading backslash means the
// root (not the drive), ".." stops there, and names are looked up among
// the entries the tree shows, so neither a drive letter, an absolute path
// nor a link leading out gets anywhere else.
std::optional<RemotePath> RemoteServer::resolve(std::string_view typed) {
  if (typed.size() > kMaxPath) return std::nullopt;
  // The top is the root: "\" and "/" lead there, ".." never beyond it.
  RemotePath p = !typed.empty() && isSeparator(typed.front()) ? RemotePath{} : cwd_;
  size_t i = 0;
  while (i <= typed.size()) {
    size_t j = i;
    while (j < typed.size() && !isSeparator(typed[j])) ++j;
    const std::string_view step = trim(typed.substr(i, j - i));
    i = j + 1;
    if (step.empty() || step == ".") continue;
    if (step == "..") {
      if (!p.empty()) p.pop_back();
      continue;
    }
    const auto e = find(p, step);
    if (!e) return std::nullopt;
    p.push_back(e->name);
    if (!e->directory && i <= typed.size()) {
      // Only the last step may be a file.
      size_t k = i;
      while (k < typed.size() && (isSeparator(typed[k]) || typed[k] == ' ')) ++k;
      if (k < typed.size()) return std::nullopt;
    }
  }
  return p;
}

// The characters after the two letters CD decide what it does.
void RemoteServer::cd(std::string_view rest) {
  // Left open: a bare CD shows where the station is (DOS does the same).
  if (trim(rest).empty()) {
    prompt();
    return;
  }
  std::string_view r = rest;
  if (r.front() == ' ') r.remove_prefix(1);
  if (text::startsWith(r, "..") && trim(r.substr(2)).empty()) {
    // Up one; at the top the station stays there.
    if (!cwd_.empty()) cwd_.pop_back();
    prompt();
    return;
  }
  if (r.front() == '.' && (r.size() < 2 || r[1] != '.')) return;  // a lone dot: no reply
  std::string target;
  if (isSeparator(r.front())) {
    if (trim(r.substr(1)).empty()) {
      cwd_.clear();
      prompt();
      return;
    }
    target = "\\" + upper(r.substr(1));
  } else {
    // "CD name", or CD followed by any other character, which is skipped.
    target = upper(rest.substr(1));
  }
  const auto p = resolve(target);
  const auto e = p ? files_.stat(*p) : std::nullopt;
  // Deviation: only a directory can become the current directory; a file
  // of that name is as invalid as a missing one.
  if (!p || !e || !e->directory || shown(*p).size() > kMaxPath) {
    host_.send(std::string("Invalid Directory!\r ") + kPrompt);
    return;
  }
  cwd_ = *p;
  prompt();
}

void RemoteServer::fetch(std::string_view name, bool yapp) {
  const auto p = name.empty() ? std::nullopt : resolve(name);
  const auto e = p ? files_.stat(*p) : std::nullopt;
  // Deviation: only a plain file is sent; a directory would fail to open
  // on the operator's screen instead of answering the station.
  const std::string local = e && !e->directory ? files_.localFile(*p) : "";
  if (!local.empty()) {
    if (!yapp) {
      host_.sendText(local);
      return;
    }
    if (host_.sendYapp(local)) {
      transferStarted_ = true;
      return;
    }
  }
  host_.send("Invalid Filename!!\r" + printable(currentDir() + "\\" + std::string(name)) + kPrompt);
}

void RemoteServer::dir(std::string_view arg) {
  const std::string pattern = arg.empty() ? "*.*" : std::string(arg);
  host_.send(host_.toOem("Directory List Of " + printable(currentDir() + "\\" + pattern) + "\r"));

  // The directory part leads to where the last part is matched.
  const size_t cut = pattern.find_last_of("\\/");
  std::optional<RemotePath> where = cwd_;
  std::string match = pattern;
  if (cut != std::string::npos) {
    where = resolve(cut == 0 ? std::string_view("\\") : std::string_view(pattern).substr(0, cut));
    match = pattern.substr(cut + 1);
    if (match.empty()) match = "*.*";
  }
  std::vector<RemoteEntry> found;
  if (where) {
    if (auto entries = files_.list(*where)) {
      for (RemoteEntry& e : *entries)
        if (dosMatch(match, e.name)) found.push_back(std::move(e));
    }
  }
  if (found.empty()) {
    host_.send("No File(s) Found\r");
    return;
  }
  // Deviation: in name order, as the systems stations run list a
  // directory, where this file system's own order is arbitrary; "." and
  // ".." are left out (at the top ".." would be outside).
  std::sort(found.begin(), found.end(), [](const RemoteEntry& a, const RemoteEntry& b) {
    const std::string ua = upper(a.name), ub = upper(b.name);
    return ua != ub ? ua < ub : a.name < b.name;
  });
  char buf[700];
  for (size_t i = 0; i < found.size(); ++i) {
    const RemoteEntry& e = found[i];
    const std::string name = printable(e.name.substr(0, 255)), when = stamp(e.time);
    if (e.directory)
      std::snprintf(buf, sizeof buf, i == 0 ? "%-13s <DIR>   %s %s\r" : "%-13s <DIR>    %s %s\r",
                    name.c_str(), when.c_str(), name.c_str());
    else
      std::snprintf(buf, sizeof buf, "%-13s % 8.ld %s %s\r", name.c_str(), long(e.size),
                    when.c_str(), name.c_str());
    host_.send(host_.toOem(buf));
  }
  prompt();
}

}  // namespace kvx::remote
