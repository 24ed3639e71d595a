// What the terminal's fuzz targets share: message boxes answered with
// their default button and never shown, and a settings file of the
// target's own in a directory made for the run.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <string>

#include "common/platform/message_box.h"

namespace kvx::fuzz {

struct SilentBoxes : MessageBoxPresenter {
  int present(const std::string&, const std::string&, unsigned type) override {
    return defaultButton(type);
  }
};

struct TerminalFuzzWorld {
  SilentBoxes silent;
  std::string path;  // the settings file
  explicit TerminalFuzzWorld(const char* settings) {
    setMessageBoxPresenter(&silent);
    char tmpl[] = "/tmp/kvxtermfuzz-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    path = std::string(dir ? dir : "/tmp") + "/KVXTERM.INI";
    if (FILE* f = std::fopen(path.c_str(), "w")) {
      std::fputs(settings, f);
      std::fclose(f);
    }
  }
};

}  // namespace kvx::fuzz
