// The radio port list (the "RadioPort Selection" dialog) as a form: one line
// per configured port, "New Port" and "Delete". Deleting a port renumbers
// the later ports' files so that the numbers stay contiguous.
//
// Renumbering only renames files, one at a time, each into a name that was
// vacated by the step before: the deleted port's file becomes port<i>.old
// first, then port<i+1> moves to port<i>, and so on. No file is ever
// overwritten before it has been moved, so a crash between two steps leaves
// every port's settings in some file of the directory.
#pragma once

#include <string>
#include <vector>

#include "engine/setup/settings_writer.h"

namespace kvx::setup {

// What the engine runs: the number of radio ports it started with and, for
// each, whether its line or driver opened.
struct RunningPorts {
  int count = 0;
  std::vector<bool> active;
  bool isActive(int i) const { return i >= 0 && size_t(i) < active.size() && active[size_t(i)]; }
};

// The selection dialogs' "nothing chosen".
constexpr int kNothingChosen = 1000;

class PortListForm {
 public:
  PortListForm(std::string workDir, std::string mainSettingsPath, RunningPorts running);

  enum Id { kList = 900, kFrame = 101, kNew = 912, kDelete = 105 };

  struct Line {
    std::string text;
    int port;
  };
  void load();
  const std::vector<Line>& lines() const { return lines_; }
  int selected = -1;  // index into lines(), -1 none

  // OK: the selected line's port, or kNothingChosen.
  int chosenPort() const;
  // "New Port": counts one more port in the main settings file and gives
  // its number; createdNotice tells whether the operator must be told that
  // the new port's file is still to be configured. A refusal when all ten
  // port numbers are taken or the settings file cannot be written.
  struct NewPort {
    Outcome outcome;
    int port = kNothingChosen;
    bool createdNotice = false;
  };
  NewPort newPort();
  // "Delete" on the selected line (nothing without a selection).
  Outcome deleteSelected();

 private:
  std::string dir_, mainIni_;
  RunningPorts running_;
  std::vector<Line> lines_;
};

// The line of the port list and the IP setup's port lists for port i:
// "Port%d with %s On %s %s;" for an active port, "Port%d %s>%s IDLE;" for
// an inactive one (the port settings file's own description).
std::string runningPortLine(const std::string& workDir, int i, bool active);

}  // namespace kvx::setup
