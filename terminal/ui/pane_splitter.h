// The two panes of a connection or monitor window: the receive pane above
// taking the fraction [PANE] SPLITER of the height, the send pane below.
#pragma once

#include <QSplitter>

#include "terminal/core/pane_text.h"
#include "terminal/core/settings.h"
#include "terminal/ui/receive_pane.h"
#include "terminal/ui/send_pane.h"

namespace kvx::term {

struct PaneColours {
  ColorRef own = kRed;
  ColorRef header = kBlue;
};

class PaneSplitter : public QSplitter {
 public:
  PaneSplitter(PaneText& model, bool monitor, const PaneColours& colours, double fraction,
               QWidget* parent = nullptr);
  TTerm* receivePane() const { return receive_; }
  TrWin* sendPane() const { return send_; }
  // The receive pane's share of the height.
  double fraction() const;
  void setPaneFont(const QFont& f);

 private:
  TTerm* receive_;
  TrWin* send_;
};

}  // namespace kvx::term
