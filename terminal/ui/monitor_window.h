// The monitor window (TMONITOR): the traffic the engine reports and the
// unproto channel, as the MDI child "Unproto Channel". It refuses to
// close while the program runs, and at the end writes its split back to
// [PANE] SPLITER, so every window opens with the monitor's last split.
#pragma once

#include <functional>
#include <string>

#include "terminal/core/monitor_session.h"
#include "terminal/ui/pane_splitter.h"

namespace kvx::term {

class TMONITOR : public PaneSplitter {
 public:
  TMONITOR(MonitorSession& m, const PaneColours& colours, double fraction,
           QWidget* parent = nullptr);
  MonitorSession& session() { return m_; }

  void saveBuffer();
  void saveRichText();
  void print();
  // The clean-up: the split written to the settings file.
  void cleanUp(const std::string& settingsPath);

  // True once the program is closing: the window then closes.
  std::function<bool()> appClosing;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  MonitorSession& m_;
};

}  // namespace kvx::term
