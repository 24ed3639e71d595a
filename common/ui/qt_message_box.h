// The Qt presenter of message boxes for the desktop programs. A box asked
// for by another thread (a port thread) is shown on the user-interface
// thread while the asking thread waits, letting go of the application mutex
// meanwhile so that the user-interface thread can run.
#pragma once

#include "common/platform/message_box.h"

namespace kvx {

class QtMessageBoxes : public MessageBoxPresenter {
 public:
  int present(const std::string& text, const std::string& caption, unsigned type) override;
};

}  // namespace kvx
