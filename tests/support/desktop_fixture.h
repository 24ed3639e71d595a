// The terminal's desktop for logic tests: on the fakes of terminal_fakes.h,
// with its settings file in a directory of its own and scripted message
// boxes. A test's fixture derives from it, writes the settings it wants
// and starts the desktop in its SetUp, then adds what it tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/platform/message_box.h"
#include "terminal/core/desktop.h"
#include "terminal/core/pane_text.h"
#include "terminal/core/settings.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_fakes.h"

namespace kvx::test {

// A pane's text with everything past ASCII as '?', to compare with
// expected lines.
inline std::string paneText(const term::PaneText& p) {
  std::string s;
  for (char16_t c : p.text()) s.push_back(c < 0x80 ? char(c) : '?');
  return s;
}

struct DesktopOnFakes : testing::Test {
  TempDir dir;
  FakeTerminal t{dir.file(term::kSettingsFileName)};
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxPresenter presenter{&boxes};

  // Writes the settings file and sets the desktop up on it; false when
  // the desktop refused to start.
  bool start(const std::string& settings) {
    dir.write(term::kSettingsFileName, settings);
    return t.start();
  }
  term::Desktop& d() { return *t.desktop; }
};

}  // namespace kvx::test
