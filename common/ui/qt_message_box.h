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
  // The program is stopping: the boxes that are open close with their
  // default answers, and every later box is said on stderr and answered
  // with its default at once, as on a console. Runs on the user-interface
  // thread.
  void stopShowing();

 private:
  bool stopped_ = false;  // read and written on the user-interface thread only
};

}  // namespace kvx
