#include "engine/setup/port_list_form.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/platform/profile.h"
#include "engine/ports/port_settings.h"

namespace kvx::setup {

namespace {

bool readable(const std::string& path) {
  return ::access(path.c_str(), R_OK) == 0;
}
bool exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

// "portN.ini" -> "portN.old"; a name without ".ini" gets ".old" appended.
std::string oldName(const std::string& path) {
  size_t dot = path.find_last_of('.');
  size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".old";
  return path.substr(0, dot) + ".old";
}

Outcome renameFailure(const std::string& from, const std::string& to) {
  return Outcome::refuse("Cannot rename " + from + " to " + to + ": " + std::strerror(errno));
}

}  // namespace

std::string runningPortLine(const std::string& workDir, int i, bool active) {
  return portListItem(portFilePath(workDir, i), i, active);
}

PortListForm::PortListForm(std::string workDir, std::string mainSettingsPath, RunningPorts running)
    : dir_(std::move(workDir)),
      mainIni_(std::move(mainSettingsPath)),
      running_(std::move(running)) {}

void PortListForm::load() {
  lines_.clear();
  int ports = profile::getInt("MAIN", "PORTS", 0, mainIni_);
  if (ports > kMaxPorts) ports = kMaxPorts;
  for (int i = 0; i < ports; ++i) {
    std::string f = portFilePath(dir_, i);
    if (!readable(f)) continue;
    std::string port = profile::getString("COMMUNICATION", "PORT", "NOTHING", 10, f);
    std::string type = profile::getString("TNC", "TYPE", "?", 19, f);
    PortKind kind = portKindOf(type);
    if (kind == PortKind::Drsi || kind == PortKind::Uscc)
      port = profile::getString("COMMUNICATION", "COMBASE", " ", 10, f);
    char buf[128];
    if (i >= running_.count)
      std::snprintf(buf, sizeof buf, "Port%d %s>%s (New Idle)", i + 1, type.c_str(), port.c_str());
    else if (!running_.isActive(i))
      std::snprintf(buf, sizeof buf, "Port%d %s>%s IDLE", i + 1, type.c_str(), port.c_str());
    else
      std::snprintf(buf, sizeof buf, "Port%d with %s On %s", i + 1, type.c_str(), port.c_str());
    lines_.push_back({buf, i});
  }
  selected = lines_.empty() ? -1 : 0;
}

int PortListForm::chosenPort() const {
  if (selected < 0 || size_t(selected) >= lines_.size()) return kNothingChosen;
  return lines_[size_t(selected)].port;
}

PortListForm::NewPort PortListForm::newPort() {
  NewPort r;
  int c = profile::getInt("MAIN", "PORTS", 0, mainIni_);
  if (c < 0) c = 0;
  if (c >= kMaxPorts) {
    r.outcome = Outcome::refuse("The engine runs at most " + std::to_string(kMaxPorts) +
                                " radio ports; delete one before adding another.");
    return r;
  }
  SettingsWriter w;
  if (!w.writeInt("MAIN", "PORTS", c + 1, mainIni_)) {
    r.outcome = w.outcome();
    return r;
  }
  r.port = c;
  r.createdNotice = !exists(portFilePath(dir_, c));
  return r;
}

Outcome PortListForm::deleteSelected() {
  if (selected < 0 || size_t(selected) >= lines_.size()) return Outcome::success();
  int i = lines_[size_t(selected)].port;
  int c = profile::getInt("MAIN", "PORTS", 0, mainIni_);
  if (c > kMaxPorts) c = kMaxPorts;

  // The deleted port's file is kept as port<i>.old. Deviation: an older
  // port<i>.old is moved aside to port<i>.old.<k> instead of being lost.
  std::string f = portFilePath(dir_, i);
  std::string old = oldName(f);
  if (exists(old)) {
    int k = 1;
    while (exists(old + "." + std::to_string(k))) ++k;
    if (::rename(old.c_str(), (old + "." + std::to_string(k)).c_str()) != 0)
      return renameFailure(old, old + "." + std::to_string(k));
  }
  if (exists(f) && ::rename(f.c_str(), old.c_str()) != 0) return renameFailure(f, old);

  SettingsWriter w;
  if (!w.writeInt("MAIN", "PORTS", c > 0 ? c - 1 : 0, mainIni_)) return w.outcome();

  // Deviation: every remaining port's references to later ports move
  // with them (owning ports' SECONDPORT, THIRDPORT, FORTHPORT and the
  // secondary ports' MAINPORT, in two- and four-port devices alike), and a
  // reference to an earlier port is left alone, so no device ends up
  // pointing at another device's file.
  for (int j = 0; j < c; ++j) {
    if (j == i) continue;
    std::string file = portFilePath(dir_, j);
    if (!exists(file)) continue;
    for (const char* key : {"SECONDPORT", "THIRDPORT", "FORTHPORT", "MAINPORT"}) {
      if (profile::getString("DUALPORT", key, "", 12, file).empty()) continue;
      int n = profile::getInt("DUALPORT", key, 0, file);
      if (n > i && n < kMaxPorts) w.writeInt("DUALPORT", key, n - 1, file);
    }
    if (!w.ok()) return w.outcome();
  }
  for (int j = i + 1; j < c; ++j) {
    std::string from = portFilePath(dir_, j);
    if (!exists(from)) continue;
    // The target name was vacated by the step before (port i went to .old,
    // port j-1 to j-2). Should a file still be there (a second spelling of
    // the same name), stop rather than overwrite it.
    std::string to = joinPath(dir_, "port" + std::to_string(j - 1) + ".ini");
    if (exists(profile::resolveFileName(to)))
      return Outcome::refuse("Cannot move " + from + " to " + profile::resolveFileName(to) +
                             ": that file is still there. The later ports keep their numbers.");
    if (::rename(from.c_str(), to.c_str()) != 0) return renameFailure(from, to);
  }
  load();
  return Outcome::success();
}

}  // namespace kvx::setup
